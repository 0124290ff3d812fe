// SPDX-License-Identifier: GPL-3.0-or-later
// Start-up, the port scan, Open and Close, the monitor rows and the waits.
#include <QAccessible>
#include <algorithm>
#include <QApplication>
#include <QFocusEvent>

#include "app/vcl/application.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using editions::kBasic;
using editions::kFull;

// Checks a freshly created form in either edition. Only Open is enabled, the line and station
// boxes hold their defaults, the monitor grid is empty, and the edition decides which extra
// controls exist. The basic edition leaves spRP and Button1 null.
TEST_P(BothEditions, StartUpState) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  EXPECT_EQ(f.windowTitle(), "Form1");
  EXPECT_TRUE(ui.btnOpen->isEnabled());
  // The button's object name goes into the failure message, so a wrong enabled state points at the
  // button responsible.
  for (QPushButton* b : {ui.btnClose, ui.btnRead, ui.btnModify, ui.btnWrite}) {
    EXPECT_FALSE(b->isEnabled()) << b->objectName().toStdString();
  }
  EXPECT_FALSE(ui.cbMB->isChecked());
  EXPECT_FALSE(ui.cbHex->isChecked());
  EXPECT_EQ(ui.cbBaud->currentText(), "9600");
  EXPECT_EQ(ui.cbDCB->currentText(), "O_81");
  EXPECT_EQ(ui.cbCom->currentText(), "Com Port");
  EXPECT_EQ(ui.cbCom->count(), 0);
  EXPECT_EQ(ui.spID->Value(), 2);
  EXPECT_EQ(ui.spNO->Value(), 1);
  EXPECT_EQ(w.Text(ui.EditAddr), "0");
  EXPECT_EQ(w.Text(ui.EditData), "0");
  EXPECT_EQ(w.Text(ui.EditData1), "");
  EXPECT_EQ(w.Text(ui.EditCHK), "0");
  EXPECT_EQ(ui.Memo1->toPlainText(), "Memo1");
  // Column 0 holds the Tx and Rx labels. Columns 1 to 32 hold bytes, as the monitor tests read
  // cells up to Cell(32, 1).
  EXPECT_EQ(ui.sgRT->columnCount(), 33);
  EXPECT_EQ(ui.sgRT->rowCount(), 2);
  EXPECT_EQ(ui.sgRT->Cell(0, 0), "Tx");
  EXPECT_EQ(ui.sgRT->Cell(0, 1), "Rx");
  EXPECT_EQ(w.Row(0), "");
  EXPECT_EQ(w.Row(1), "");
  // EditVal holds the value boxes, and its last entry must be EditData3; the random-press test
  // picks one of EditVal[0..3] to type into.
  EXPECT_EQ(ui.EditVal[3], ui.EditData3);
  if (full()) {
    EXPECT_EQ(ui.btnOpen->text(), "1 -  OPEN");
    EXPECT_EQ(ui.cbBaud->count(), 5);
    EXPECT_EQ(ui.spRP->Value(), 20);
    for (QPushButton* b : {ui.Button1, ui.Button2, ui.Button3}) EXPECT_TRUE(b->isEnabled());
  } else {
    EXPECT_EQ(ui.btnOpen->text(), "OPEN");
    EXPECT_EQ(ui.cbBaud->count(), 8);
    EXPECT_EQ(ui.Label3->text(), "Label3");
    EXPECT_EQ(ui.spRP, nullptr);
    EXPECT_EQ(ui.Button1, nullptr);
  }
}

// Expects the focus chain to visit the named controls in the order of this list. Names absent from
// this edition's form are dropped first, so the basic edition expects a shorter list.
TEST_P(BothEditions, TabOrderFollowsTheStepNumbers) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  std::vector<std::string> full = {"cbBaud", "EditAddr", "EditData", "EditCHK", "btnOpen", "btnRead",
                                   "btnModify", "btnWrite", "btnClose", "cbDCB", "cbCom", "Memo1",
                                   "spID", "spNO", "cbMB", "EditData1", "EditData2", "cbHex",
                                   "EditData3", "sgRT", "Button1", "spRP", "Button2", "Button3"};
  std::vector<std::string> expected;
  for (const std::string& name : full) {
    if (f.findChild<QWidget*>(QString::fromStdString(name))) expected.push_back(name);
  }
  // Walk the focus chain from the first stop, keeping the named controls
  // (compound controls put their inner edit boxes in the chain too).
  std::vector<std::string> seen;
  // The walk starts at cbBaud because that is the first name on the list.
  QWidget* start = ui.cbBaud;
  QWidget* at = start;
  // A name already seen is not added again. The loop stops once it is back at the start or once
  // every expected name has turned up, so it cannot run round the chain for ever.
  do {
    const std::string name = at->objectName().toStdString();
    if (std::find(expected.begin(), expected.end(), name) != expected.end() &&
        std::find(seen.begin(), seen.end(), name) == seen.end()) {
      seen.push_back(name);
    }
    at = at->nextInFocusChain();
  } while (at != start && seen.size() < expected.size());
  EXPECT_EQ(seen, expected);
}

// At creation the form tries each simulated port and lists only those that open. COM7 is held, so
// it fails to open and is left out. The last port listed, COM5 at index 1, becomes the current
// item.
TEST_P(BothEditions, ScanListsThePortsThatOpen) {
  w.AddDevice("COM2");
  w.AddDevice("COM5");
  w.AddDevice("COM7").held = true;  // held by another program
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  ASSERT_EQ(ui.cbCom->count(), 2);
  EXPECT_EQ(ui.cbCom->itemText(0), "COM2");
  EXPECT_EQ(ui.cbCom->itemText(1), "COM5");
  EXPECT_EQ(ui.cbCom->currentIndex(), 1);
  EXPECT_EQ(ui.cbCom->currentText(), "COM5");
  // If the scan left COM2 held, a later Open of COM2 would fail as if another program had it.
  EXPECT_FALSE(w.ports.Find("COM2")->held) << "the scan closes what it opened";
}

// Each case fails Open at a different step. "Com Port" has no device, so the open itself fails.
// COM1 then fails when its line state is set, and then when its timeouts are set. Every case must
// show exactly one box with its own text and caption, leave hComm null and the device free, and
// keep the buttons as they are when closed.
TEST_P(BothEditions, OpenFailuresShowTheirBoxAndStayClosed) {
  struct Case {
    const char* name;
    bool failState, failTimeouts;
    const char* text;
    const char* caption;
  } cases[] = {
      {"Com Port", false, false, "Open com port error!!", "Comm Error"},
      {"COM1", true, false, "com port set error!!", "Set Error"},
      {"COM1", false, true, "com port timeouts error!!", "Timeouts Error"},
  };
  SimDevice& d = w.AddDevice("COM1");
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  for (const Case& c : cases) {
    d.failSetState = c.failState;
    d.failSetTimeouts = c.failTimeouts;
    // The boxes are cleared per case, so the size check counts only this press.
    w.boxes.clear();
    ui.cbCom->setEditText(c.name);
    ui.btnOpen->click();
    ASSERT_EQ(w.boxes.size(), 1u) << c.text;
    EXPECT_EQ(w.boxes[0].first, c.text);
    EXPECT_EQ(w.boxes[0].second, c.caption);
    EXPECT_EQ(f.link().hComm, nullptr);
    EXPECT_FALSE(d.held);
    EXPECT_TRUE(ui.btnOpen->isEnabled());
    EXPECT_FALSE(ui.btnClose->isEnabled());
    EXPECT_FALSE(ui.btnRead->isEnabled());
  }
}

// Open configures the port and then waits on the simulated clock. The event at 45 ms runs inside
// that wait and must still see the closed-state buttons. The switch to the open state therefore
// comes only after the wait, which ends at 50 ms or later.
TEST_P(BothEditions, OpenSetsTheLineAndSwitchesTheButtonsAfterTheWait) {
  SimDevice& d = w.AddDevice("COM1");
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  bool closedDuringWait = false;
  w.clock.At(45, [&] { closedDuringWait = ui.btnOpen->isEnabled() && !ui.btnRead->isEnabled(); });
  ui.btnOpen->click();
  EXPECT_TRUE(closedDuringWait);
  EXPECT_GE(w.clock.Now(), 50u);
  EXPECT_TRUE(d.held);
  EXPECT_TRUE(d.dtr && d.rts);
  // These timeouts and this line state are what Open applies with the default boxes, 9600 and
  // O_81.
  EXPECT_EQ(d.timeouts, (link::Timeouts{2, 0, 0, 2, 3}));
  EXPECT_EQ(d.state, (link::LineState{9600, 8, link::Parity::kOdd, link::StopBits::kOne}));
  EXPECT_FALSE(ui.btnOpen->isEnabled());
  for (QPushButton* b : {ui.btnClose, ui.btnRead, ui.btnModify, ui.btnWrite})
    EXPECT_TRUE(b->isEnabled());

  ui.btnClose->click();
  EXPECT_FALSE(d.held);
  EXPECT_EQ(f.link().hComm, nullptr);
  EXPECT_TRUE(ui.btnOpen->isEnabled());
  for (QPushButton* b : {ui.btnClose, ui.btnRead, ui.btnModify, ui.btnWrite})
    EXPECT_FALSE(b->isEnabled());
}

// The format text sets the parity by its letter and the stop bits by its last digit, with 8 data
// bits throughout. For example, "E_82" gives 8 data bits, even parity and two stop bits.
TEST_P(BothEditions, LineSettingsReachThePort) {
  using link::Parity;
  using link::StopBits;
  struct Case {
    const char* baud;
    const char* format;
    link::LineState expected;
  } cases[] = {
      {"19200", "E_82", {19200, 8, Parity::kEven, StopBits::kTwo}},
      {"38400", "N_81", {38400, 8, Parity::kNone, StopBits::kOne}},
      {"9600", "O_82", {9600, 8, Parity::kOdd, StopBits::kTwo}},
      {"19200", "E_81", {19200, 8, Parity::kEven, StopBits::kOne}},
      {"9600", "N_82", {9600, 8, Parity::kNone, StopBits::kTwo}},
  };
  SimDevice& d = w.AddDevice("COM1");
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  // The port is closed after each case, so every Open applies that case's settings afresh.
  for (const Case& c : cases) {
    ui.cbBaud->setCurrentText(c.baud);
    ui.cbDCB->setCurrentText(c.format);
    ui.btnOpen->click();
    EXPECT_EQ(d.state, c.expected) << c.baud << " " << c.format;
    ui.btnClose->click();
  }
}

// Walks every item of this edition's baud list (5 items in full, 8 in basic). Each item must open
// at the rate its text names and raise no error box.
TEST_P(BothEditions, EveryBaudItemOpensAtTheRateItNames) {
  SimDevice& d = w.AddDevice("COM1");
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  for (int i = 0; i < ui.cbBaud->count(); ++i) {
    ui.cbBaud->setCurrentIndex(i);
    ui.btnOpen->click();
    EXPECT_EQ(d.state.baudRate, ui.cbBaud->itemText(i).toUInt());
    ui.btnClose->click();
  }
  EXPECT_TRUE(w.boxes.empty());
}

// A second Open is pressed at 20 ms, inside the first Open's wait. It finds COM1 held and shows
// the open error. The form keeps the first port handle, still open with Close enabled.
TEST_P(BothEditions, SecondOpenDuringTheWaitFindsThePortHeld) {
  SimDevice& d = w.AddDevice("COM1");
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  link::Port* first = nullptr;
  w.clock.At(20, [&] {
    first = f.link().hComm.get();
    ui.btnOpen->click();
  });
  ui.btnOpen->click();
  ASSERT_EQ(w.boxes.size(), 1u);
  EXPECT_EQ(w.boxes[0].first, "Open com port error!!");
  EXPECT_EQ(f.link().hComm.get(), first);
  EXPECT_TRUE(d.held);
  EXPECT_TRUE(ui.btnClose->isEnabled());
}

TEST_P(BothEditions, MemoDoubleClickClearsIt) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  ui.Memo1->appendPlainText("13> 02 10");
  QMouseEvent dbl(QEvent::MouseButtonDblClick, QPointF(5, 5), QPointF(5, 5), Qt::LeftButton,
                  Qt::LeftButton, Qt::NoModifier);
  // The double click goes to the viewport because the plain-text edit receives mouse events there.
  QApplication::sendEvent(ui.Memo1->viewport(), &dbl);
  EXPECT_EQ(ui.Memo1->toPlainText(), "");
}

// With the device silent, Read writes one frame and then waits for a reply. Closing the window 30
// ms in must end that wait well before 50 ms. A later Write must send nothing once the form is
// closing.
TEST_P(BothEditions, ClosingTheWindowInsideAWaitEndsTheCommand) {
  SimDevice& d = w.Opened();
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  d.controller.faults().silent = true;
  const std::size_t before = d.written.size();
  const std::uint64_t start = w.clock.Now();
  w.clock.After(30, [&] { f.close(); });
  ui.btnRead->click();
  EXPECT_TRUE(f.closing());
  EXPECT_LT(w.clock.Now() - start, 50u) << "no wait lasts once the window closes";
  EXPECT_EQ(d.written.size(), before + 1);
  ui.btnWrite->click();  // whatever is still pressed sends nothing
  EXPECT_EQ(d.written.size(), before + 1);
}

// Runs every BothEditions test, in this file and in the faults file, once for each edition.
INSTANTIATE_TEST_SUITE_P(Editions, BothEditions, ::testing::Values(&kFull, &kBasic), EditionName);

// ---- the monitor rows (full edition: frames of every kind) ----

class MonitorTest : public ::testing::Test {
 protected:
  // Each monitor test starts on a full-edition window whose COM1 is already open.
  MonitorTest() : w(kFull) { d = &w.Opened(); }
  Window w;
  SimDevice* d;
};

// A 17-byte MODBUS write fills columns 1 to 17 of the Tx row. A 7-byte read then replaces those
// cells, clearing columns 8 to 17. Column 20 lies past the empty column 18, so its text stays.
TEST_F(MonitorTest, LongerFramesAreReplacedAndTheGapRuleHolds) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  ui.cbMB->setChecked(true);
  // Four registers written with function 16 give 7 header bytes, 8 data bytes and 2 CRC bytes: 17
  // in all.
  ui.spNO->setValue(4);
  for (auto* e : ui.EditVal) w.Set(e, "1");
  ui.btnWrite->click();  // 17 bytes out
  ASSERT_EQ(d->written.back().bytes.size(), 17u);
  EXPECT_NE(ui.sgRT->Cell(17, 0), "");
  ui.cbMB->setChecked(false);
  ui.sgRT->SetCell(20, 0, "zz");  // a run with a gap at column 18
  ui.btnRead->click();
  EXPECT_EQ(w.Row(0), "52 02 00 00 00 00 54");
  for (int c = 8; c <= 17; ++c) EXPECT_EQ(ui.sgRT->Cell(c, 0), "") << c;
  EXPECT_EQ(ui.sgRT->Cell(20, 0), "zz");
  EXPECT_EQ(w.Row(1), "00 52 02 00 00 00 01 55") << "register 0 holds the 1 just written";
}

TEST_F(MonitorTest, OneReceivePassMissesASlowDevice) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  ui.spRP->setValue(1);
  d->controller.faults().replyDelayMs = 30;
  w.Set(ui.EditAddr, "128");
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "????");
  d->pending.clear();
  d->controller.faults().replyDelayMs = 12;
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "250");
}

// The reply pauses 5 ms after its fourth byte but must still be joined into one 8-byte Rx row. Its
// data bytes 00 fa decode to 250.
TEST_F(MonitorTest, ReplySplitByAPauseIsOneReply) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  d->controller.faults().pauseAfterByte = 4;
  d->controller.faults().pauseMs = 5;
  w.Set(ui.EditAddr, "128");
  ui.btnRead->click();
  EXPECT_EQ(w.Row(1), "00 52 02 00 80 00 fa ce");
  EXPECT_EQ(w.Text(ui.EditData), "250");
}

// Close is pressed 40 ms into a 100 ms reply delay. The read ends with no reply and the device is
// released.
TEST_F(MonitorTest, CloseDuringAPollEndsItWithNoReply) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  d->controller.faults().replyDelayMs = 100;
  w.clock.After(40, [&] { ui.btnClose->click(); });
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "????");
  EXPECT_FALSE(d->held);
}

// A device that never stops sending must not hold the read open. The read ends after its passes at
// exactly 210 ms on the simulated clock and shows "error". The Rx row stops at column 32.
TEST_F(MonitorTest, ADeviceThatKeepsSendingEndsAfterThePasses) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  d->flood = true;
  const std::uint64_t start = w.clock.Now();
  ui.btnRead->click();
  EXPECT_EQ(w.clock.Now() - start, 210u);
  EXPECT_EQ(w.Text(ui.EditData), "error");
  EXPECT_EQ(ui.sgRT->Cell(32, 1), "55");
}

// ---- the class-library layer ----

TEST(SpinEditTest, ValueParsesWithoutClampingAndResetsNonNumbers) {
  // Value reads the typed text without clamping. Text that is not a number resets both the value
  // and the text to the minimum. Arrows and leaving the box apply the 1 to 4 limits.
  TCSpinEdit s;
  s.setMinValue(1);
  s.setMaxValue(4);
  s.setValue(9);
  EXPECT_EQ(s.Value(), 9) << "typed text is not clamped";
  s.setText("abc");
  EXPECT_EQ(s.Value(), 1);
  EXPECT_EQ(s.text(), "1");
  s.setValue(4);
  s.stepBy(1);
  EXPECT_EQ(s.Value(), 4) << "arrows stop at the limits";
  s.stepBy(-10);
  EXPECT_EQ(s.Value(), 1);
  s.setValue(7);
  QFocusEvent out(QEvent::FocusOut);
  QApplication::sendEvent(&s, &out);
  EXPECT_EQ(s.Value(), 4) << "leaving the box applies the limits";
}

TEST(SpinEditTest, UpAndDownKeysStep) {
  // Three Up presses from 254 stop at the 255 maximum, and one Down press goes back to 254.
  TCSpinEdit s;
  s.setMinValue(0);
  s.setMaxValue(255);
  s.setValue(254);
  for (int i = 0; i < 3; ++i) {
    QKeyEvent up(QEvent::KeyPress, Qt::Key_Up, Qt::NoModifier);
    QApplication::sendEvent(&s, &up);
  }
  EXPECT_EQ(s.Value(), 255);
  QKeyEvent down(QEvent::KeyPress, Qt::Key_Down, Qt::NoModifier);
  QApplication::sendEvent(&s, &down);
  EXPECT_EQ(s.Value(), 254);
}

TEST(AccessibilityTest, ControlsKeepTheirTextAndState) {
  // The form is shown so that Qt builds accessible interfaces for the spin box, the disabled Read
  // button, the grid's Tx cell and the memo text.
  Window w(kFull);
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  f.show();
  QAccessibleInterface* spin = QAccessible::queryAccessibleInterface(ui.spID);
  ASSERT_NE(spin, nullptr);
  EXPECT_EQ(spin->text(QAccessible::Value), "2");
  QAccessibleInterface* open = QAccessible::queryAccessibleInterface(ui.btnRead);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->text(QAccessible::Name), "6- Read");
  EXPECT_TRUE(open->state().disabled);
  QAccessibleInterface* grid = QAccessible::queryAccessibleInterface(ui.sgRT);
  ASSERT_NE(grid, nullptr);
  ASSERT_NE(grid->tableInterface(), nullptr);
  QAccessibleInterface* tx = grid->tableInterface()->cellAt(0, 0);
  ASSERT_NE(tx, nullptr);
  EXPECT_EQ(tx->text(QAccessible::Name), "Tx");
  QAccessibleInterface* memo = QAccessible::queryAccessibleInterface(ui.Memo1);
  ASSERT_NE(memo, nullptr);
  ASSERT_NE(memo->textInterface(), nullptr);
  EXPECT_EQ(memo->textInterface()->text(0, 5), "Memo1");
}

TEST(ApplicationTest, AnEscapedExceptionIsShownAndTheProgramGoesOn) {
  // The vector is static because a lambda with no captures can still reach a static local.
  static std::vector<QString> shown;
  auto* previous = Application::showException;
  Application::showException = [](const QString& m) { shown.push_back(m); };
  // The object throws from its event handler. Sending the event must not let the exception out,
  // and the message must reach showException exactly once.
  struct Thrower : QObject {
    bool event(QEvent*) override { throw std::runtime_error("boom"); }
  } thrower;
  QEvent e(QEvent::User);
  EXPECT_NO_THROW(QApplication::sendEvent(&thrower, &e));
  // The previous hook is restored before the ASSERT, because a failing ASSERT returns at once and
  // would leave the capturing hook installed for later tests.
  Application::showException = previous;
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_EQ(shown[0], "boom");
}

}  // namespace
}  // namespace pelk::testing
