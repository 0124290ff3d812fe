// SPDX-License-Identifier: GPL-3.0-or-later
// Port > Find controllers…: the dialog finds a simulated device, with the
// form's port closed (the search opens it at each setting) and open (the
// search uses it at its settings and leaves it open), Stop keeps what was
// found, and "Use" fills the form.
#include <QAction>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTableWidget>
#include <QTest>

#include "app/find/find_dialog.h"
#include "app/main_window.h"
#include "session/line_choice.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

class FindWindow : public ::testing::Test {
 protected:
  // Builds the main window over the fixture's simulated clock and ports, with a message-box hook
  // that ignores every box.
  MainWindow& Make() {
    main = std::make_unique<MainWindow>(
        editions::kFull, TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
    return *main;
  }
  // Opens the find dialog through its menu action and limits the search to station IDs 15 to 20.
  FindDialog& Dialog() {
    main->findAction->trigger();
    FindDialog* d = main->findDialog();
    EXPECT_NE(d, nullptr);
    d->firstId->setValue(15);
    d->lastId->setValue(20);
    return *d;
  }
  // Checks each list item whose text is in on and unchecks all others.
  static void Check(QListWidget* list, const std::vector<QString>& on) {
    for (int k = 0; k < list->count(); ++k) {
      const bool checked = std::find(on.begin(), on.end(), list->item(k)->text()) != on.end();
      list->item(k)->setCheckState(checked ? Qt::Checked : Qt::Unchecked);
    }
  }
  // Reads every column of one result row; each item in that row must exist.
  static std::vector<std::string> Row(const FindDialog& d, int row) {
    std::vector<std::string> cells;
    for (int c = 0; c < d.results->columnCount(); ++c)
      cells.push_back(d.results->item(row, c)->text().toStdString());
    return cells;
  }

  Window w{editions::kFull};
  std::unique_ptr<MainWindow> main;
};

TEST_F(FindWindow, OnlyTheFullEditionHasTheMenuEntry) {
  MainWindow basic(editions::kBasic,
                   TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  EXPECT_EQ(basic.findAction, nullptr);
  EXPECT_NE(Make().findAction, nullptr);
  EXPECT_EQ(main->findAction->text(), "&Find controllers…");
}

// The device answers only at 19200 E_81, as ID 17. MODBUS alone is searched over 9600 and 19200
// with O_81 and E_81. Only one result row may appear: at 9600 O_81 the notes record that something
// answers, but no row is added. Afterwards the port the search opened is closed again.
TEST_F(FindWindow, WithNoPortOpenTheSearchOpensItAtEachSettingAndUseFillsTheForm) {
  SimDevice& d = w.AddDevice("COM1");
  d.controller.set_id(17);
  d.hearsOnly = session::LineFromValues(19200, "E_81");
  TForm1& f = Make().form();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  ui.spID->setValue(2);
  FindDialog& dialog = Dialog();
  EXPECT_TRUE(dialog.rates->isEnabled());
  EXPECT_TRUE(dialog.portLabel->text().contains("opens COM1"))
      << dialog.portLabel->text().toStdString();
  Check(dialog.rates, {"9600", "19200"});
  Check(dialog.formats, {"O_81", "E_81"});
  dialog.sevenByte->setChecked(false);
  dialog.startButton->click();

  EXPECT_FALSE(dialog.running());
  ASSERT_EQ(dialog.results->rowCount(), 1) << dialog.notes->toPlainText().toStdString();
  EXPECT_EQ(Row(dialog, 0),
            (std::vector<std::string>{"COM1", "19200", "E_81", "MODBUS", "17", "0"}));
  EXPECT_EQ(dialog.progress->value(), dialog.progress->maximum());
  EXPECT_TRUE(dialog.notes->toPlainText().contains("COM1 9600 O_81: something answers"));
  EXPECT_FALSE(d.held) << "the port the search opened is closed again";
  EXPECT_FALSE(f.session().IsOpen());
  EXPECT_TRUE(f.isEnabled());

  // cbMB is unchecked first, so the check below shows that Use sets it.
  ui.cbMB->setChecked(false);
  dialog.results->selectRow(0);
  dialog.useButton->click();
  EXPECT_EQ(ui.cbCom->currentText(), "COM1");
  EXPECT_EQ(ui.cbBaud->currentText(), "19200");
  EXPECT_EQ(ui.cbDCB->currentIndex(), 2);  // E_81
  EXPECT_EQ(ui.spID->Value(), 17);
  EXPECT_TRUE(ui.cbMB->isChecked());
  // The form opens at what Use set, and the device answers it.
  ui.btnOpen->click();
  ASSERT_TRUE(f.session().IsOpen());
  EXPECT_EQ(d.state, *session::LineFromValues(19200, "E_81"));
}

// With COM1 already open, the rate list is disabled and the search probes only at the open line's
// settings. ID 17 is found once per protocol, and the seven-byte row reads 250. The port stays
// held with its line state unchanged.
TEST_F(FindWindow, WithThePortOpenTheSearchUsesItAtItsSettingsAndLeavesItOpen) {
  SimDevice& d = w.AddDevice("COM1");
  d.controller.set_id(17);
  TForm1& f = Make().form();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  ASSERT_TRUE(f.session().IsOpen());
  const link::LineState line = d.state;
  FindDialog& dialog = Dialog();
  EXPECT_FALSE(dialog.rates->isEnabled());
  EXPECT_TRUE(dialog.portLabel->text().contains("COM1 is open"))
      << dialog.portLabel->text().toStdString();
  dialog.startButton->click();

  ASSERT_EQ(dialog.results->rowCount(), 2) << dialog.notes->toPlainText().toStdString();
  EXPECT_EQ(Row(dialog, 0),
            (std::vector<std::string>{"COM1", "9600", "O_81", "seven-byte", "17", "250"}));
  EXPECT_EQ(Row(dialog, 1)[3], "MODBUS");
  EXPECT_TRUE(f.session().IsOpen());
  EXPECT_TRUE(d.held);
  EXPECT_EQ(d.state, line);
}

// Stop is pressed 2 s into a search over IDs 15 to 255. The search must end within 200 ms of the
// press and keep the ID 16 row. The form must be disabled while the search runs and enabled again
// afterwards.
TEST_F(FindWindow, StopEndsTheSearchAndKeepsWhatWasFound) {
  SimDevice& d = w.AddDevice("COM1");
  d.controller.set_id(16);
  TForm1& f = Make().form();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  FindDialog& dialog = Dialog();
  dialog.lastId->setValue(255);
  dialog.modbus->setChecked(false);
  Check(dialog.rates, {"9600", "19200", "38400"});
  Check(dialog.formats, {"O_81"});
  // At 100 ms a probe, ID 16 is found at once and the search would take
  // about 70 s; Stop comes after 2 s.
  std::uint64_t stoppedAt = 0;
  // The event runs inside the Start click, because the search advances the simulated clock.
  w.clock.At(w.clock.Now() + 2000, [&] {
    EXPECT_TRUE(dialog.running());
    EXPECT_FALSE(f.isEnabled()) << "the form sends nothing while the search runs";
    EXPECT_TRUE(dialog.stopButton->isEnabled());
    stoppedAt = w.clock.Now();
    dialog.stopButton->click();
  });
  dialog.startButton->click();
  EXPECT_FALSE(dialog.running());
  EXPECT_LE(w.clock.Now() - stoppedAt, 200u) << "within the probe under way";
  ASSERT_EQ(dialog.results->rowCount(), 1);
  EXPECT_EQ(Row(dialog, 0)[4], "16");
  EXPECT_TRUE(dialog.notes->toPlainText().contains("Stopped."));
  EXPECT_FALSE(d.held);
  EXPECT_TRUE(f.isEnabled());
  EXPECT_TRUE(dialog.startButton->isEnabled());
}

// A label's ampersand names its shortcut: it shows only on a label with no
// buddy, and Alt and the letter then go nowhere.
TEST_F(FindWindow, EveryLabelWithAShortcutHasABuddyAndAltIGoesToTheFirstId) {
  // The check removes "&&", a literal ampersand, before looking for a single '&' that marks a
  // shortcut.
  Make();
  FindDialog& dialog = Dialog();
  const QLabel* ids = nullptr;
  for (const QLabel* label : dialog.findChildren<QLabel*>()) {
    const QString text = label->text();
    if (QString(text).remove("&&").contains('&')) {
      EXPECT_NE(label->buddy(), nullptr) << text.toStdString();
    }
    if (text == "Station &IDs:") ids = label;
  }
  ASSERT_NE(ids, nullptr);
  EXPECT_EQ(ids->buddy(), dialog.firstId);

  dialog.lastId->setFocus();
  dialog.activateWindow();
  QCoreApplication::processEvents();
  QTest::keyClick(&dialog, Qt::Key_I, Qt::AltModifier);
  EXPECT_TRUE(dialog.firstId->hasFocus());
}

// The devices found take the room, and what the dialog gains when it grows;
// the notes below keep a few lines.
TEST_F(FindWindow, TheTableOfDevicesTakesTheRoomAndTheNotesAFewLines) {
  // The table must be taller than the notes and show at least 4 rows, while the notes keep at
  // least 3 lines. When the dialog grows by 200 pixels, all of the gain must go to the table.
  Make();
  FindDialog& dialog = Dialog();
  QCoreApplication::processEvents();
  const int rowHeight = dialog.results->verticalHeader()->defaultSectionSize();
  const int table = dialog.results->height();
  const int notes = dialog.notes->height();
  EXPECT_GT(table, notes);
  EXPECT_GE(dialog.results->viewport()->height(), 4 * rowHeight) << table;
  EXPECT_GE(notes, 3 * dialog.notes->fontMetrics().lineSpacing());

  dialog.resize(dialog.width(), dialog.height() + 200);
  QCoreApplication::processEvents();
  EXPECT_EQ(dialog.results->height(), table + 200);
  EXPECT_EQ(dialog.notes->height(), notes);
}

}  // namespace
}  // namespace pelk::testing
