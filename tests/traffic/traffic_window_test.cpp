// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic window on the offscreen platform: rows in batches, the cap,
// following the newest entry, the outcome filter, Clear, copying, colours.
#include "app/traffic/traffic_window.h"

#include <gtest/gtest.h>

#include <QAction>
#include <QApplication>
#include <QBrush>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QImage>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTableView>
#include <QTest>
#include <string>

#include "app/traffic/traffic_model.h"
#include "tests/traffic/traffic_helpers.h"

namespace pelk::traffic {
namespace {

using testing::Awaited;
using testing::Bytes;
using testing::Frame7;
using testing::Wall;

// The request and its matching reply, judged as seven-byte traffic because every helper below
// passes modbus false; the cell test shows this pair as "ok" with meaning "R id 2 reg 128 → 250".
const Bytes kRead = protocol::HexToBytes("52 02 00 80 00 00 d4");
const Bytes kReply = protocol::HexToBytes("00 52 02 00 80 00 fa ce");
// Equal to kReply except for the final byte, so the window names it "bad check".
const Bytes kBadReply = protocol::HexToBytes("00 52 02 00 80 00 fa cf");

class TrafficWindowTest : public ::testing::Test {
 protected:
  // "UTC0" is a POSIX TZ rule, so the Time cells and their tool tips come out with +00:00 on any
  // machine.
  TrafficWindowTest() : zone_("UTC0") {}

  // Each helper appends one awaited exchange written at ms; AddOk and AddBad finish their reply 30
  // ms later, while AddNoReply's empty reply gives a receive result of 0.
  void AddOk(int ms = 0) { record.AddExchange(Awaited(kRead, kReply, false, ms, ms + 30)); }
  void AddNoReply(int ms = 0) { record.AddExchange(Awaited(kRead, {}, false, ms, ms)); }
  void AddBad(int ms = 0) { record.AddExchange(Awaited(kRead, kBadReply, false, ms, ms + 30)); }

  // The window is built on first use, so entries added before this call are rows at once, and
  // later ones appear only after the batch timer or an explicit Sync.
  TrafficWindow& Window() {
    if (!window) window = std::make_unique<TrafficWindow>(record);
    return *window;
  }
  // Rows and Outcome read the model, so they see only what passes the filter and the cap.
  int Rows() { return Window().model()->rowCount(); }
  std::string Outcome(int row) {
    return Window().model()->index(row, TrafficModel::kOutcome).data().toString().toStdString();
  }
  // Lets queued layout work run, as the event loop would between batches.
  static void Settle() { QCoreApplication::processEvents(); }

  testing::LocalZone zone_;
  // The argument caps how many entries the record keeps, as Record small(5) keeps five further
  // down.
  Record record{1000};
  std::unique_ptr<TrafficWindow> window;
};

TEST_F(TrafficWindowTest, NewEntriesArriveInABatch) {
  AddOk();
  // AddOk ran before Rows() built the window, so this one entry is already a row.
  EXPECT_EQ(Rows(), 1);  // what the record held when the window opened
  AddNoReply();
  AddBad();
  EXPECT_EQ(Rows(), 1);  // no view work per entry
  // The batch timer brings them (generous bound: this waits for an event, it measures nothing).
  QElapsedTimer waited;
  waited.start();
  while (Rows() < 3 && waited.elapsed() < 10000) QCoreApplication::processEvents();
  ASSERT_EQ(Rows(), 3);
  EXPECT_EQ(Outcome(1), "no reply");
  EXPECT_EQ(Outcome(2), "bad check");
  // "shown" counts rows past the filter and "kept" counts entries in the record.
  EXPECT_EQ(Window().countLabel()->text(), "3 shown, 3 kept");
}

TEST_F(TrafficWindowTest, CellsShowTheEntry) {
  // The event comes first, so row 1 is the exchange.
  record.AddOpened(Wall(0), 0, "/dev/ttyUSB0 9600 O_81");
  record.AddExchange(Awaited(kRead, kReply, false, 1234, 1266));
  TrafficModel& m = *Window().model();
  ASSERT_EQ(Rows(), 2);
  QStringList cells;
  // Elapsed 1.234 is writtenMs 1234 in seconds, and Response 32 is 1266 minus 1234.
  for (int c = 0; c < TrafficModel::kColumnCount; ++c) cells << m.index(1, c).data().toString();
  EXPECT_EQ(cells.join('|').toStdString(),
            "09:00:01.234|1.234|seven-byte|52 02 00 80 00 00 d4|00 52 02 00 80 00 fa ce|ok|32|"
            "R id 2 reg 128 → 250");
  EXPECT_EQ(m.index(0, TrafficModel::kOutcome).data().toString(), "port opened");
  // The cell shows only the clock, while its tool tip carries the full local ISO time.
  EXPECT_EQ(m.index(0, TrafficModel::kTime).data(Qt::ToolTipRole).toString(),
            "2026-12-15T09:00:00.000+00:00");
  QStringList titles;
  for (int c = 0; c < TrafficModel::kColumnCount; ++c) {
    titles << m.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString();
  }
  EXPECT_EQ(titles.join('|').toStdString(),
            "Time|Elapsed|Protocol|Request|Reply|Outcome|Response (ms)|Meaning");
}

// The Meaning column runs to the right edge, at the window's first size and
// after the window is made wider or narrower;
// the other columns keep their widths, and a wide window leaves Meaning room
// for a long meaning.
TEST_F(TrafficWindowTest, TheMeaningColumnTakesTheRestOfTheWidth) {
  AddOk();
  Window().show();
  Settle();
  QTableView* table = Window().table();
  QHeaderView* header = table->horizontalHeader();
  const auto meaningRight = [header] {
    return header->sectionViewportPosition(TrafficModel::kMeaning) +
           header->sectionSize(TrafficModel::kMeaning);
  };
  // The right edge of Meaning meets the viewport's edge only if Meaning stretches into the
  // leftover width.
  EXPECT_EQ(meaningRight(), table->viewport()->width());
  const int request = header->sectionSize(TrafficModel::kRequest);
  // The pixel width of a long meaning in the table's own font, checked after the widest resize.
  const int longMeaning =
      table->fontMetrics().horizontalAdvance("R id 2 reg 128; reply echoes R id 3 reg 128 → 250");
  // The widths grow, shrink, then grow again, so both directions are checked against the Request
  // width taken at first show.
  for (int width : {1800, 1300, 2000}) {
    SCOPED_TRACE(width);
    Window().resize(width, 480);
    Settle();
    EXPECT_EQ(meaningRight(), table->viewport()->width());
    EXPECT_EQ(header->sectionSize(TrafficModel::kRequest), request);
  }
  EXPECT_GE(header->sectionSize(TrafficModel::kMeaning), longMeaning);
}

TEST_F(TrafficWindowTest, LongRepliesAreCutInTheTableOnly) {
  // Of 200 bytes, the cell keeps 64 and its suffix counts the other 136; the tool tip holds all
  // 200 as two hex digits plus one space between each, 200 * 3 - 1 = 599 characters.
  const Bytes flood(200, 0xAB);
  record.AddExchange(Awaited(kRead, flood, false));
  const QModelIndex reply = Window().model()->index(0, TrafficModel::kReply);
  EXPECT_TRUE(reply.data().toString().endsWith(" … (+136 bytes)"));
  EXPECT_EQ(reply.data(Qt::ToolTipRole).toString().size(), 200 * 3 - 1);
  Window().table()->selectRow(0);
  // Copying uses the whole reply, not the shortened cell text.
  EXPECT_TRUE(Window().SelectedText().contains(reply.data(Qt::ToolTipRole).toString()));
}

TEST_F(TrafficWindowTest, FailuresAreTintedAndNamed) {
  AddOk();
  AddNoReply();
  AddBad();
  record.AddHangUp(Wall(), 0, "COM1");
  TrafficModel& m = *Window().model();
  // An invalid BackgroundRole means the cell paints no tint of its own.
  const auto tint = [&m](int row) {
    return m.index(row, TrafficModel::kMeaning).data(Qt::BackgroundRole);
  };
  EXPECT_FALSE(tint(0).isValid());
  for (int row : {1, 2, 3}) {
    SCOPED_TRACE(row);
    ASSERT_TRUE(tint(row).isValid());
    // Translucent over the palette's base, whether light or dark.
    EXPECT_LT(tint(row).value<QBrush>().color().alpha(), 255);
  }
  EXPECT_EQ(Outcome(3), "hang-up");

  // The tint reaches the screen: the blank right end of a failed row differs from an ok row's.
  Window().show();
  Settle();
  // Renders the shown table into an image, then samples 3 px inside the right end of a Meaning
  // cell at mid height.
  const QImage shot = Window().table()->viewport()->grab().toImage();
  const auto blank = [&](int row) {
    const QRect cell = Window().table()->visualRect(m.index(row, TrafficModel::kMeaning));
    return shot.pixelColor(cell.right() - 3, cell.center().y());
  };
  // An ok row leaves the palette's base colour untouched.
  EXPECT_EQ(blank(0), Window().table()->palette().color(QPalette::Base));
  EXPECT_NE(blank(2), blank(0));
  EXPECT_NE(blank(1), blank(2));  // no reply has a tint of its own
}

TEST_F(TrafficWindowTest, TheCapDropsRowsFromTheTop) {
  // With room for five entries, eight exchanges drop seq 0 to 2, leaving rows for seq 3 to 7 and a
  // label counting 3 dropped.
  Record small(5);
  TrafficWindow w(small);
  for (int i = 0; i < 8; ++i) small.AddExchange(Awaited(kRead, kReply, false, i, i + 30));
  // Sync takes in new entries at once, without waiting for the batch timer.
  w.model()->Sync();
  ASSERT_EQ(w.model()->rowCount(), 5);
  EXPECT_EQ(w.model()->EntryAt(0)->seq, 3u);
  EXPECT_EQ(w.model()->EntryAt(4)->seq, 7u);
  EXPECT_EQ(w.countLabel()->text(), "5 shown, 5 kept, 3 older dropped");
  // Dropped before the batch came: the row shows nothing rather than another entry.
  for (int i = 0; i < 5; ++i) small.AddClosed(Wall(), 0, "COM1");
  EXPECT_EQ(w.model()->EntryAt(0), nullptr);
  EXPECT_FALSE(w.model()->index(0, TrafficModel::kOutcome).data().isValid());
}

TEST_F(TrafficWindowTest, FollowsTheEndUnlessScrolledAway) {
  // 1000 entries fill the record's cap and many screens.
  for (int i = 0; i < 1000; ++i) AddOk(i);
  TrafficWindow& w = Window();
  w.show();
  Settle();
  QScrollBar* bar = w.table()->verticalScrollBar();
  ASSERT_GT(bar->maximum(), 0);
  EXPECT_EQ(bar->value(), bar->maximum());

  for (int i = 0; i < 10; ++i) AddNoReply();
  w.model()->Sync();
  Settle();
  EXPECT_EQ(bar->value(), bar->maximum());
  // The row under a point 5 px above the viewport's bottom is the last one visible.
  const QModelIndex last = w.table()->indexAt(QPoint(5, w.table()->viewport()->height() - 5));
  EXPECT_EQ(Outcome(last.row()), "no reply");

  // Reading older rows: new ones neither move the view nor push the rows read out of it.
  bar->setValue(500);
  // The top row is remembered by seq, not row number: with the record full, the 20 new entries
  // drop old ones and shift every row index.
  const std::uint64_t top = w.model()->EntryAt(w.table()->rowAt(0))->seq;
  for (int i = 0; i < 20; ++i) AddBad();
  w.model()->Sync();
  Settle();
  EXPECT_LT(bar->value(), bar->maximum());
  EXPECT_EQ(w.model()->EntryAt(w.table()->rowAt(0))->seq, top);

  // Back at the end, it follows again.
  bar->setValue(bar->maximum());
  AddOk();
  w.model()->Sync();
  Settle();
  EXPECT_EQ(bar->value(), bar->maximum());
}

TEST_F(TrafficWindowTest, FilterByOutcome) {
  record.AddOpened(Wall(), 0, "COM1");
  AddOk();
  AddNoReply();
  AddBad();
  // A MODBUS request answered with an exception reply, which the cases below show as "exception
  // 2".
  record.AddExchange(Awaited(protocol::HexToBytes("02 03 00 80 00 01 85 d1"), protocol::HexToBytes("02 83 02 30 f1"), true));
  const Bytes modify = Frame7('M', 2, 0, 300);
  // A request sent without awaiting any reply, shown as "not awaited".
  Exchange m;
  m.request = modify;
  m.awaited = false;
  record.AddExchange(m);
  QComboBox* box = Window().filterBox();
  const auto shown = [this] {
    std::string s;
    for (int r = 0; r < Rows(); ++r) s += (r ? "," : "") + Outcome(r);
    return s;
  };
  // Each choice is paired with the comma-joined outcomes it should leave; no entry here answers
  // another request, so that choice leaves nothing.
  const struct {
    const char* choice;
    const char* rows;
  } cases[] = {
      {"failures only", "no reply,bad check,exception 2"},
      {"exception", "exception 2"},
      {"not awaited", "not awaited"},
      {"events", "port opened"},
      {"answers another request", ""},
      {"all", "port opened,ok,no reply,bad check,exception 2,not awaited"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.choice);
    const int index = box->findText(c.choice);
    ASSERT_GE(index, 0);
    box->setCurrentIndex(index);
    EXPECT_EQ(shown(), c.rows);
  }
  // Every outcome word is a choice, including ones no entry here has.
  for (const char* word : {"ok", "no reply", "bad check", "too short", "exception", "not awaited",
                           "answers another request"}) {
    EXPECT_GE(box->findText(word), 0) << word;
  }
  // Entries to come are filtered too.
  box->setCurrentIndex(box->findText("no reply"));
  AddOk();
  AddNoReply();
  Window().model()->Sync();
  EXPECT_EQ(shown(), "no reply,no reply");
  // Eight kept are the six from before plus the two new ones; only the two no-reply entries pass
  // the filter.
  EXPECT_EQ(Window().countLabel()->text(), "2 shown, 8 kept");
}

TEST_F(TrafficWindowTest, ClearEmptiesTheRecord) {
  AddOk();
  AddBad();
  // The button empties the record itself, not only the view, and later entries start again at row
  // 0.
  Window().clearButton()->click();
  EXPECT_EQ(record.size(), 0u);
  EXPECT_EQ(Rows(), 0);
  AddNoReply();
  Window().model()->Sync();
  ASSERT_EQ(Rows(), 1);
  EXPECT_EQ(Outcome(0), "no reply");
}

TEST_F(TrafficWindowTest, CopiesTheSelectedRowsAsTabSeparatedText) {
  AddOk(1000);
  AddNoReply(2000);
  // The failure text holds a tab and a newline; the copy turns each into a space, so the row stays
  // one line of eight tab-separated cells.
  record.AddOpenFailed(Wall(3000), 3000, "COM9:\tbusy\nagain");
  TrafficWindow& w = Window();
  w.show();
  Settle();
  QItemSelectionModel* sel = w.table()->selectionModel();
  const auto select = [&](int row) {
    sel->select(w.model()->index(row, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
  };
  // Rows are selected 2 before 0, but the copy comes out in row order and leaves out row 1.
  select(2);
  select(0);
  const std::string expected =
      "2026-12-15T09:00:01.000+00:00\t\tseven-byte\t52 02 00 80 00 00 d4\t"
      "00 52 02 00 80 00 fa ce\tok\t30\tR id 2 reg 128 → 250\n"
      "2026-12-15T09:00:03.000+00:00\t\t\t\t\topen failed\t\tCOM9: busy again\n";
  EXPECT_EQ(w.SelectedText().toStdString(), expected);

  // Emptying the clipboard first keeps a stale copy from passing either check.
  QApplication::clipboard()->clear();
  w.table()->setFocus();
  QTest::keyClick(w.table(), Qt::Key_C, Qt::ControlModifier);
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);

  QApplication::clipboard()->clear();
  EXPECT_EQ(w.table()->contextMenuPolicy(), Qt::ActionsContextMenu);
  ASSERT_TRUE(w.table()->actions().contains(w.copyAction()));
  w.copyAction()->trigger();
  EXPECT_EQ(QApplication::clipboard()->text().toStdString(), expected);
}

TEST_F(TrafficWindowTest, AFullRecordOpensAtItsEnd) {
  Record full;
  // 100500 entries with seq 0 to 100499, while the model holds 100000 rows.
  for (int i = 0; i < 100500; ++i) full.AddExchange(Awaited(kRead, kReply, false, i, i + 30));
  TrafficWindow w(full);
  w.show();
  Settle();
  ASSERT_EQ(w.model()->rowCount(), 100000);
  QScrollBar* bar = w.table()->verticalScrollBar();
  EXPECT_EQ(bar->value(), bar->maximum());
  // The row 2 px above the viewport's bottom holds the newest entry.
  EXPECT_EQ(w.model()->EntryAt(w.table()->rowAt(w.table()->viewport()->height() - 2))->seq,
            100499u);
  bar->setValue(bar->maximum() / 2);
  Settle();
  // The bar moves one step per row, so its value is the top row.
  EXPECT_EQ(w.table()->rowAt(0), bar->maximum() / 2);
}

}  // namespace
}  // namespace pelk::traffic

// The QApplication must exist before any widget, and a platform already named in the environment
// is kept.
int main(int argc, char** argv) {
  // Listing the tests happens without the test environment: never ask for a display.
  if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
  QApplication app(argc, argv);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
