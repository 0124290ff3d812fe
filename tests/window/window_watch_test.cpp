// SPDX-License-Identifier: GPL-3.0-or-later
// The watch window over the form's port, on virtual time.
#include <QApplication>
#include <QBrush>
#include <QDir>
#include <QFile>
#include <QSpinBox>
#include <QTemporaryDir>
#include <bit>
#include <functional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/trend/run_plot.h"
#include "app/trend/trend_view.h"
#include "app/trend/trend_window.h"
#include "app/watch/watch_delegate.h"
#include "app/watch/watch_model.h"
#include "app/watch/watch_window.h"
#include "protocol/modbus.h"
#include "tests/support/rtu_frames.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using editions::kFull;
using watch::Row;
using watch_window::WatchModel;
using watch_window::WatchWindow;

// Builds a holding-register row (function 3 by default) on station 2, the station the fixture's
// device answers, so a test only names what differs from that.
Row Register(std::int64_t address, watch::Type type = watch::Type::kU16, int function = 3) {
  Row r;
  r.station = 2;
  r.address = address;
  r.type = type;
  r.function = function;
  return r;
}

// Each test gets a full-edition window whose port is already open on a simulated device, and a
// watch window over that window's form; nothing runs on its own, so every exchange happens inside
// StepNow or Cycle.
class Watch : public ::testing::Test {
 protected:
  // Members are built in declaration order, so w exists before d takes its opened device and
  // before watch takes the form; reordering the fields would hand both a window not yet built.
  Watch() : w(kFull), d(w.Opened()), watch(*w.form) {
    // Warnings are collected as title and text instead of shown, so a test can count them and no
    // modal box stops the run.
    watch.warn = [this](const QString& title, const QString& text) {
      boxes.emplace_back(title.toStdString(), text.toStdString());
    };
  }

  std::string Cell(int row, int column) {
    return watch.model().index(row, column).data().toString().toStdString();
  }
  // Steps the watch to the end of a cycle, as its timer would.
  void Cycle() {
    // The do-while takes at least one step, so a watch that is not in a cycle still starts one;
    // the loop also stops if polling ends mid-cycle. An ASSERT failure here only leaves this
    // helper, and the test goes on.
    do {
      ASSERT_TRUE(watch.StepNow());
    } while (watch.poller().InCycle() && watch.Polling());
  }
  // Hex text of the i-th frame the device received; at() fails loudly if fewer frames came.
  std::string Frame(std::size_t i) const { return protocol::BytesToHex(d.written.at(i).bytes); }

  // Destroyed in reverse order: the watch goes first, then the window it points into.
  Window w;
  SimDevice& d;
  WatchWindow watch;
  std::vector<std::pair<std::string, std::string>> boxes;
};

// Device register 128 reads 250 here, as the raw cell 0x00FA shows; 250 times scale 0.1 with one
// decimal gives "25.0 degC".
TEST_F(Watch, PollsTheValidRowsAndShowsWhatTheyRead) {
  d.controller.set_reg(200, 0x0001);
  d.controller.set_reg(201, 0x0002);
  Row setpoint = Register(128, watch::Type::kS16);
  setpoint.name = "setpoint";
  setpoint.scale = 0.1;
  setpoint.decimals = 1;
  setpoint.unit = "degC";
  Row wide = Register(200, watch::Type::kU32);
  // An address past 65535 cannot go into a request, so this row stays in the table but is never
  // polled.
  Row beyond = Register(70000);
  Row silent = Register(128);
  silent.station = 9;  // nobody answers
  watch.model().SetRows({setpoint, wide, beyond, silent});
  // Counts frames from here on, so anything the fixture sent while opening the port is left out.
  const std::size_t before = d.written.size();
  ASSERT_TRUE(watch.Start());
  Cycle();

  // Four rows but three frames: the setpoint, the two-register read at 200, and the read to
  // station 9, which is sent but never answered.
  ASSERT_EQ(d.written.size() - before, 3u) << "the row beyond 65535 is not polled";
  EXPECT_EQ(Frame(before), protocol::BytesToHex(protocol::WithCrc({2, 3, 0, 128, 0, 1})));
  EXPECT_EQ(Frame(before + 1), protocol::BytesToHex(protocol::WithCrc({2, 3, 0, 200, 0, 2})));
  // The Counts cell reads ok / failed: one good read for row 0 and one miss for the silent row 3.
  EXPECT_EQ(Cell(0, WatchModel::kValue), "25.0 degC");
  EXPECT_EQ(Cell(0, WatchModel::kRaw), "0x00FA");
  EXPECT_EQ(Cell(0, WatchModel::kOutcome), "ok");
  EXPECT_EQ(Cell(0, WatchModel::kCounts), "1 / 0");
  // A U32 joins the two registers high word first: 0x0001 * 65536 + 0x0002 = 65538.
  EXPECT_EQ(Cell(1, WatchModel::kValue), "65538");
  EXPECT_EQ(Cell(1, WatchModel::kRaw), "0x0001 0x0002");
  EXPECT_EQ(Cell(3, WatchModel::kOutcome), "no reply");
  EXPECT_EQ(Cell(3, WatchModel::kCounts), "0 / 1");
  EXPECT_EQ(Cell(3, WatchModel::kValue), "");

  // The Address cell of the unpolled row carries the reason: a tooltip naming 70000 and a
  // background brush, which valid rows lack.
  const QModelIndex bad = watch.model().index(2, WatchModel::kAddress);
  EXPECT_EQ(Cell(2, WatchModel::kOutcome), "not polled");
  EXPECT_NE(bad.data(Qt::ToolTipRole).toString().toStdString().find("70000"), std::string::npos);
  EXPECT_TRUE(bad.data(Qt::BackgroundRole).canConvert<QBrush>());
  EXPECT_FALSE(watch.model().index(0, 0).data(Qt::BackgroundRole).isValid());

  // An edit that mends the row puts it in the next cycle.
  ASSERT_TRUE(watch.model().setData(bad, "300"));
  // Setting the address to 300 makes the row valid, so its marking goes at once, before any cycle.
  EXPECT_FALSE(watch.model().index(2, 0).data(Qt::BackgroundRole).isValid());
  const std::size_t second = d.written.size();
  Cycle();
  // Four frames now, one per row, the mended row included.
  EXPECT_EQ(d.written.size() - second, 4u);
  EXPECT_EQ(Cell(0, WatchModel::kCounts), "2 / 0") << "an edit of another row keeps the counts";
}

// The Value cell shows the row's decimals where given and the value as far
// as it goes where not; the Decimals cell says "auto" for none, and its spin
// box gives none one step below 0.
TEST_F(Watch, DecimalsGivenOrAsTheValueNeeds) {
  // A float is split into two registers, high half first; bit_cast gives its IEEE bits without
  // conversion.
  const auto f = std::bit_cast<std::uint32_t>(62.5f);
  const auto tenth = std::bit_cast<std::uint32_t>(0.1f);
  d.controller.set_reg(300, static_cast<std::uint16_t>(f >> 16));
  d.controller.set_reg(301, static_cast<std::uint16_t>(f & 0xFFFF));
  d.controller.set_reg(302, static_cast<std::uint16_t>(tenth >> 16));
  d.controller.set_reg(303, static_cast<std::uint16_t>(tenth & 0xFFFF));
  // Read as the Fixed type at 305: 0xFFFE is -2, and 0x4000 / 65536 = 0.25 added to it gives
  // -1.75.
  d.controller.set_reg(304, 0x4000);  // -1.75: the fraction below the integer part
  d.controller.set_reg(305, 0xFFFE);
  // 251 times scale 0.1 shows "25.1", the decimals that the value needs.
  d.controller.set_reg(310, 251);
  d.controller.set_reg(311, 7);
  // 0xFF38 read as S16 is -200.
  d.controller.set_reg(312, 0xFF38);
  Row scaled = Register(310);
  scaled.scale = 0.1;
  Row given0 = Register(300, watch::Type::kF32);
  given0.decimals = 0;
  Row given2 = given0;
  given2.decimals = 2;
  const struct {
    Row row;
    const char* value;
    const char* decimals;
  } cases[] = {
      {Register(300, watch::Type::kF32), "62.5", "auto"},
      {Register(302, watch::Type::kF32), "0.1", "auto"},
      {Register(305, watch::Type::kFixed), "-1.75", "auto"},
      {scaled, "25.1", "auto"},
      {Register(311), "7", "auto"},
      {Register(312, watch::Type::kS16), "-200", "auto"},
      {given0, "62", "0"},
      {given2, "62.50", "2"},
  };
  // Rows are polled and listed in the order of cases, so row i of the model is cases[i].
  std::vector<Row> rows;
  for (const auto& c : cases) rows.push_back(c.row);
  watch.model().SetRows(rows);
  ASSERT_TRUE(watch.Start());
  Cycle();
  for (int i = 0; i < static_cast<int>(std::size(cases)); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(Cell(i, WatchModel::kValue), cases[i].value);
    EXPECT_EQ(Cell(i, WatchModel::kDecimals), cases[i].decimals);
  }

  // The editor of row 0's decimals: auto, then 2, then auto again.
  watch_window::WatchDelegate delegate;
  QWidget parent;
  const QModelIndex cell = watch.model().index(0, WatchModel::kDecimals);
  // The delegate gives the Decimals column a spin box; a null here means some other editor was
  // made.
  auto* spin = qobject_cast<QSpinBox*>(delegate.createEditor(&parent, {}, cell));
  ASSERT_NE(spin, nullptr);
  delegate.setEditorData(spin, cell);
  EXPECT_EQ(spin->text().toStdString(), "auto");
  spin->setValue(2);
  delegate.setModelData(spin, &watch.model(), cell);
  EXPECT_EQ(watch.model().rows()[0].decimals, 2);
  Cycle();
  EXPECT_EQ(Cell(0, WatchModel::kValue), "62.50");
  delegate.setEditorData(spin, cell);
  EXPECT_EQ(spin->value(), 2);
  // The spin box's minimum, one step below 0, stands for "no decimals given" and sets decimals
  // back to nullopt.
  spin->setValue(spin->minimum());
  delegate.setModelData(spin, &watch.model(), cell);
  EXPECT_EQ(watch.model().rows()[0].decimals, std::nullopt);
  EXPECT_EQ(Cell(0, WatchModel::kDecimals), "auto");
  Cycle();
  EXPECT_EQ(Cell(0, WatchModel::kValue), "62.5");
  // Typed into the cell: a number of places, or auto (or nothing) for none.
  ASSERT_TRUE(watch.model().setData(cell, "0"));
  EXPECT_EQ(watch.model().rows()[0].decimals, 0);
  ASSERT_TRUE(watch.model().setData(cell, "auto"));
  EXPECT_EQ(watch.model().rows()[0].decimals, std::nullopt);
  // Text that is neither a count nor "auto" is refused, and the row keeps its decimals.
  EXPECT_FALSE(watch.model().setData(cell, "two"));
}

// The cells (row, column) a model told its views while act ran.
std::set<std::pair<int, int>> Told(WatchModel& model, const std::function<void()>& act) {
  // Collects each cell of every changed range, so a range covering many cells counts each of them
  // once.
  std::set<std::pair<int, int>> cells;
  const QMetaObject::Connection c =
      QObject::connect(&model, &QAbstractItemModel::dataChanged,
                       [&](const QModelIndex& from, const QModelIndex& to) {
                         // A dataChanged range is a rectangle from its top-left to its
                         // bottom-right index, both inclusive.
                         for (int r = from.row(); r <= to.row(); ++r) {
                           for (int col = from.column(); col <= to.column(); ++col)
                             cells.insert({r, col});
                         }
                       });
  act();
  // Disconnects before returning: the lambda holds cells by reference, and a later signal would
  // write into a set that no longer exists.
  QObject::disconnect(c);
  return cells;
}

// The cases run in turn on one watch, so counts carry over: row 1 goes 1 / 0 after the first
// cycle, 2 / 0, 3 / 0, then 3 / 1 once the device is silent.
TEST_F(Watch, ACycleTellsTheViewTheCellsWhoseTextChangedAndNoOthers) {
  d.controller.set_reg(200, 1);
  Row silent = Register(300);
  silent.station = 9;  // nobody answers
  watch.model().SetRows({Register(128), Register(200), silent});
  ASSERT_TRUE(watch.Start());
  // Three rows, and the first cycle reports every column of each of them, since nothing was shown
  // before.
  EXPECT_EQ(Told(watch.model(), [&] { Cycle(); }).size(), 3u * WatchModel::kColumns)
      << "the list's first cycle tells every cell";

  using M = WatchModel;
  using Cell = std::pair<int, int>;
  struct Shown {
    int row, column;
    const char* text;
  };
  struct Case {
    const char* what;
    std::function<void()> change;  // before the cycle
    std::vector<Cell> told, untold;
    std::vector<Shown> shown;  // after it
  };
  // told lists cells that must be reported and untold cells that must not; a cycle whose text
  // stays the same still changes the counts.
  const Case cases[] = {
      {"the same values read again",
       [] {},
       {{0, M::kCounts}, {1, M::kCounts}, {2, M::kCounts}},
       {{0, M::kValue}, {0, M::kRaw}, {0, M::kOutcome}, {1, M::kValue}, {2, M::kOutcome}},
       {{0, M::kCounts, "2 / 0"}, {2, M::kCounts, "0 / 2"}, {1, M::kValue, "1"}}},
      {"a register moved",
       [&] { d.controller.set_reg(200, 7); },
       {{1, M::kValue}, {1, M::kRaw}, {1, M::kCounts}},
       {{0, M::kValue}, {0, M::kRaw}, {1, M::kOutcome}},
       {{1, M::kValue, "7"}, {1, M::kRaw, "0x0007"}, {0, M::kValue, "250"}}},
      {"the device stopped answering",
       [&] { d.controller.faults().silent = true; },
       {{0, M::kOutcome}, {1, M::kOutcome}, {0, M::kCounts}},
       {{0, M::kValue}, {1, M::kValue}, {1, M::kRaw}, {2, M::kOutcome}},
       {{0, M::kOutcome, "no reply"}, {1, M::kValue, "7"}, {1, M::kCounts, "3 / 1"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    c.change();
    const std::set<Cell> told = Told(watch.model(), [&] { Cycle(); });
    for (const Cell& cell : told) {
      // Only columns from kValue on change in a cycle; the row's definition, in the columns before
      // it, is never reported.
      EXPECT_GE(cell.second, M::kValue) << "row " << cell.first << ": a definition's cell";
    }
    for (const Cell& cell : c.told) {
      EXPECT_EQ(told.count(cell), 1u) << "row " << cell.first << " column " << cell.second;
    }
    for (const Cell& cell : c.untold) {
      EXPECT_EQ(told.count(cell), 0u) << "row " << cell.first << " column " << cell.second;
    }
    // The local alias Cell hides the fixture's Cell method inside this test, hence this->.
    for (const Shown& s : c.shown) EXPECT_EQ(this->Cell(s.row, s.column), s.text);
  }
}

// Two plotted rows, four cycles, the third with the device silent: the answering row gets a run
// broken by a gap, the silent row a run with no line.
TEST_F(Watch, PlottedRowsAreRunsOfTheTrendWithAGapWhereAReadFailed) {
  trend_window::TrendWindow trend;
  // The watch asks for its trend window through this function; here it is the test's own window,
  // which outlives the watch's use of it.
  watch.trend = [&trend]() -> trend_window::TrendWindow& { return trend; };
  Row setpoint = Register(128, watch::Type::kS16);
  setpoint.name = "setpoint";
  setpoint.scale = 0.1;
  Row silent = Register(128);
  silent.station = 9;  // nobody answers
  watch.model().SetRows({setpoint, silent});
  watch.PlotRows({0, 1});
  ASSERT_TRUE(watch.Start());
  Cycle();
  Cycle();
  // For this one cycle nothing answers, so sample 2 of each run is a failed read.
  d.answers = false;
  Cycle();
  d.answers = true;
  d.controller.set_reg(128, 300);
  Cycle();

  // One run per plotted row, in the order the rows were given.
  ASSERT_EQ(trend.Model().Runs().size(), 2u);
  const trend::Run& read = trend.Model().Runs().front();
  const trend::Run& never = trend.Model().Runs().back();
  EXPECT_EQ(read.Header().name, "setpoint");
  EXPECT_EQ(read.Header().samples, 0) << "a run as long as the watch goes";
  EXPECT_TRUE(read.Running());
  ASSERT_EQ(read.Samples().size(), 4u);
  EXPECT_FALSE(read.Samples()[2].ok);
  // The failed read splits the samples into two segments: samples 0 and 1, then sample 3.
  ASSERT_EQ(read.Segments().size(), 2u) << "the failed read is a gap";
  EXPECT_EQ(read.Segments()[0].size(), 2u);
  EXPECT_DOUBLE_EQ(read.Segments()[0][0].value, 25.0);
  // Register 128 set to 300, times scale 0.1, gives 30.0 after the gap; before it the value was
  // 250 times 0.1, so 25.0.
  EXPECT_DOUBLE_EQ(read.Segments()[1][0].value, 30.0);
  EXPECT_LT(read.Segments()[0][1].seconds, read.Segments()[1][0].seconds);
  EXPECT_EQ(never.Samples().size(), 4u);
  EXPECT_TRUE(never.Segments().empty());
  // Both are drawn live, and their lines are on the chart.
  EXPECT_EQ(trend.View()->Live().size(), 2u);
  EXPECT_EQ(trend.Plot(read.Id())->ValueSeries().size(), 2u);
  EXPECT_TRUE(trend.isVisible());
}

// Two exchanges at 60 ms each take at least 120 ms, more than the 100 ms period, so the cycle is
// reported late.
TEST_F(Watch, ACycleLongerThanThePeriodIsLate) {
  d.controller.faults().replyDelayMs = 60;
  watch.SetPeriodMs(100);
  watch.model().SetRows({Register(128), Register(300)});  // two requests: 120 ms and more
  ASSERT_TRUE(watch.Start());
  Cycle();
  EXPECT_NE(watch.Message().toStdString().find("late"), std::string::npos)
      << watch.Message().toStdString();
}

// The form's read is clicked 30 ms into the watch's exchange; it must wait for the watch's reply
// and not interleave its frame with it.
TEST_F(Watch, AFormButtonPressedDuringAWatchExchangeStartsAfterIt) {
  d.controller.faults().replyDelayMs = 60;
  watch.model().SetRows({Register(128)});
  ASSERT_TRUE(watch.Start());
  const std::size_t before = d.written.size();
  w.Set(w.ui.EditAddr, "128");
  w.clock.After(30, [&] { w.ui.btnRead->click(); });  // the seven-byte read
  ASSERT_TRUE(watch.StepNow());
  ASSERT_EQ(d.written.size() - before, 2u);
  EXPECT_EQ(Frame(before), protocol::BytesToHex(protocol::WithCrc({2, 3, 0, 128, 0, 1})));
  EXPECT_EQ(Frame(before + 1), "52 02 00 80 00 00 d4");
  // The form's frame went out at least the 60 ms reply delay after the watch's, so it waited for
  // the reply.
  EXPECT_GE(d.written[before + 1].at, d.written[before].at + 60)
      << "the form's frame waited for the watch's reply";
  EXPECT_EQ(Cell(0, WatchModel::kOutcome), "ok");
  EXPECT_EQ(w.Text(w.ui.EditData), "250");
}

// Close clicked 30 ms into an exchange ends the watch once that exchange is done; an unplugged
// device ends it at the next step.
TEST_F(Watch, ClosingThePortOrAHangUpStopsTheWatch) {
  d.controller.faults().replyDelayMs = 60;
  watch.model().SetRows({Register(128), Register(300)});
  ASSERT_TRUE(watch.Start());
  // Close pressed inside the watch's first exchange: it closes after it.
  w.clock.After(30, [&] { w.ui.btnClose->click(); });
  // The step finishes the exchange under way; after it the port is closed and polling has stopped.
  ASSERT_TRUE(watch.StepNow());
  EXPECT_FALSE(watch.Polling());
  // With polling stopped, a further step does nothing and says so.
  EXPECT_FALSE(watch.StepNow());
  EXPECT_NE(watch.Message().toStdString().find("closed"), std::string::npos);
  EXPECT_FALSE(watch.Start()) << "no port to poll";

  // Reopening the port lets the watch start again.
  w.ui.btnOpen->click();
  ASSERT_TRUE(watch.Start());
  // The unplugged device makes the next step end the watch with a hang-up.
  d.unplugged = true;
  ASSERT_TRUE(watch.StepNow());
  EXPECT_FALSE(watch.Polling());
  EXPECT_NE(watch.Message().toStdString().find("hung up"), std::string::npos)
      << watch.Message().toStdString();
}

// Each write is checked against its row's type and scale before anything is sent; a refused one
// leaves the device's frame list as it was.
TEST_F(Watch, WritesAreCheckedEncodedAndReadBack) {
  Row scaled = Register(128, watch::Type::kS16);
  scaled.scale = 0.1;
  Row wide = Register(200, watch::Type::kU32);
  Row input = Register(10, watch::Type::kU16, 4);
  watch.model().SetRows({scaled, wide, input});
  // -12.5 over scale 0.1 is raw -125; 3276.8 would be raw 32768, past the S16 top of 32767; 1.25
  // would be raw 12.5, not a whole count; -1 for a U32 and any write to an input register are
  // refused.
  struct Case {
    int row;
    const char* text;
    bool written;
  } cases[] = {
      {0, "-12.5", true}, {0, "3276.8", false}, {0, "1.25", false},
      {1, "65538", true}, {1, "-1", false},     {2, "1", false},
  };
  for (const Case& c : cases) {
    const std::size_t before = d.written.size();
    const std::string problem = watch.WriteRow(c.row, c.text).toStdString();
    EXPECT_EQ(problem.empty(), c.written) << c.text << ": " << problem;
    if (!c.written) {
      EXPECT_EQ(d.written.size(), before) << c.text << ": nothing goes out";
    }
  }
  // -125 as S16 is stored as its 16-bit two's complement.
  EXPECT_EQ(d.controller.reg(128), static_cast<std::uint16_t>(-125));
  EXPECT_EQ(d.controller.reg(200), 1);
  EXPECT_EQ(d.controller.reg(201), 2);
  // One register with function 6, two with 16; each followed by its read.
  bool six = false, sixteen = false;
  // Byte 1 of each frame is the function code: 6 for a write of one register, 16 for a write of
  // two.
  for (const auto& f : d.written) {
    six = six || (f.bytes.size() > 1 && f.bytes[1] == 6);
    sixteen = sixteen || (f.bytes.size() > 1 && f.bytes[1] == 16);
  }
  EXPECT_TRUE(six && sixteen);
  EXPECT_EQ(d.written.back().bytes[1], 3) << "read back";
  EXPECT_NE(watch.Message().toStdString().find("65538"), std::string::npos);
  // Function 4 rows are input registers, and a write to one names why it is refused.
  EXPECT_NE(watch.WriteRow(2, "1").toStdString().find("read-only"), std::string::npos);
}

// A list saved and opened by a second watch gives equal rows and period; a file with a bad type is
// refused whole, and one with an unknown key opens with a note.
TEST_F(Watch, TheWatchListRoundTripsThroughItsFile) {
  QTemporaryDir dir;
  Row named = Register(128, watch::Type::kF32);
  named.name = "flow";
  named.order = watch::Order::kCDAB;
  named.unit = "m3/h";
  const std::vector<Row> rows = {named, Register(70000)};
  watch.model().SetRows(rows);
  watch.SetPeriodMs(250);
  const QString path = dir.filePath("list.json");
  ASSERT_TRUE(watch.SaveWatchList(path));

  // A second watch on the same form, with warnings still collected into boxes.
  WatchWindow other(*w.form);
  other.warn = watch.warn;
  ASSERT_TRUE(other.OpenWatchList(path));
  EXPECT_EQ(other.model().rows(), rows);
  EXPECT_EQ(other.PeriodMs(), 250u);
  EXPECT_TRUE(boxes.empty());

  QFile bad(dir.filePath("bad.json"));
  ASSERT_TRUE(bad.open(QIODevice::WriteOnly));
  // "float" is not a type the file takes, so the list is refused with one warning naming it.
  bad.write(R"({"pelk_watch": 1, "rows": [{"station": 2, "protocol": "modbus", "address": 1,)"
            R"( "type": "float"}]})");
  bad.close();
  EXPECT_FALSE(other.OpenWatchList(bad.fileName()));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_NE(boxes[0].second.find("float"), std::string::npos);
  // A refused file leaves the rows already shown in place.
  EXPECT_EQ(other.model().rows(), rows) << "a bad file changes nothing";

  // An unknown key is no error: the list opens, the message names the key, and no warning box
  // comes.
  QFile odd(dir.filePath("odd.json"));
  ASSERT_TRUE(odd.open(QIODevice::WriteOnly));
  odd.write(R"({"pelk_watch": 1, "colour": "red", "rows": []})");
  odd.close();
  EXPECT_TRUE(other.OpenWatchList(odd.fileName()));
  EXPECT_NE(other.Message().toStdString().find("colour"), std::string::npos);
  EXPECT_EQ(boxes.size(), 1u);
}

// A register map from the File menu: its rows replace the table's, the
// period stays, a bad map changes nothing, and an export imports back.
TEST_F(Watch, RegisterMapsImportAndExportFromTheFileMenu) {
  // The import and export actions ask for paths through openMapPath and saveMapPath, which the
  // test sets to return its own files instead of showing a dialog.
  QTemporaryDir dir;
  watch.SetPeriodMs(250);
  watch.model().SetRows({Register(1), Register(2)});
  const QString map = dir.filePath("map.csv");
  QFile file(map);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
  // A semicolon-separated map with a decimal comma: 0,5 comes in as scale 0.5, and register 30011
  // as function 4, address 10 on station 1, as the expected row below says.
  file.write("name;register;type;scale;colour\nflow;30011;f32;0,5;red\n");
  file.close();
  QString asked;
  watch.openMapPath = [&](const QString& title) {
    asked = title;
    return map;
  };
  watch.importMapAction->trigger();
  EXPECT_EQ(asked, "Import register map");
  // The map's rows replace the table's two, and the unknown colour column is named in the message
  // instead of refusing the file.
  Row flow = Register(10, watch::Type::kF32, 4);
  flow.station = 1;
  flow.name = "flow";
  flow.scale = 0.5;
  ASSERT_EQ(watch.model().rows(), std::vector<Row>{flow});
  EXPECT_EQ(watch.PeriodMs(), 250u);
  EXPECT_NE(watch.Message().toStdString().find("'colour'"), std::string::npos);
  EXPECT_TRUE(boxes.empty());

  ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
  file.write("register,address\n40001,0\n40001,5\n");
  file.close();
  EXPECT_FALSE(watch.ImportRegisterMap(map));
  ASSERT_EQ(boxes.size(), 1u);
  EXPECT_EQ(boxes[0].first, "Register map not imported");
  EXPECT_NE(boxes[0].second.find("line 3, column 2 (address)"), std::string::npos)
      << boxes[0].second;
  EXPECT_EQ(watch.model().rows(), std::vector<Row>{flow}) << "a bad map changes nothing";

  // Export then import must give the same rows, an address past 65535 and a Hex16 type included.
  const std::vector<Row> rows = {flow, Register(70000, watch::Type::kHex16)};
  watch.model().SetRows(rows);
  const QString out = dir.filePath("out.csv");
  watch.saveMapPath = [&](const QString&) { return out; };
  watch.exportMapAction->trigger();
  watch.model().SetRows({});
  ASSERT_TRUE(watch.ImportRegisterMap(out));
  EXPECT_EQ(watch.model().rows(), rows);
  EXPECT_EQ(boxes.size(), 1u);
  // A path in a folder that does not exist makes the export fail with a second warning.
  EXPECT_FALSE(watch.ExportRegisterMap(dir.filePath("no/such/folder.csv")));
  EXPECT_EQ(boxes.size(), 2u);
}

// A list names a port and a line: they go into the form while no port is
// open (a rate the form's list lacks leaves its box), and an open port
// stays as it is; a file saved names what the form shows.
TEST_F(Watch, AListsPortAndLineGoIntoTheFormOnlyWhileNoPortIsOpen) {
  // A list saved now names the port and line the form shows: COM1 at 9600, O_81.
  QTemporaryDir dir;
  const QString path = dir.filePath("list.json");
  ASSERT_TRUE(watch.SaveWatchList(path));
  const watch::WatchFile saved = *watch::ReadWatchFile(path.toStdString()).file;
  EXPECT_EQ(saved.port, "COM1");
  EXPECT_EQ(saved.baud, 9600u);
  EXPECT_EQ(saved.format, "O_81");

  // Station and protocol come from the form, not from the list, so they must stay as they were
  // whatever the list names.
  const session::LineChoice before = w.form->Choice();
  struct Case {
    const char* port;
    std::uint32_t baud;
    const char* format;
    bool open;
    const char* shownPort;
    const char* shownBaud;
    const char* shownFormat;
  } cases[] = {
      {"ttyUSB5", 19200, "E_82", true, "COM1", "9600", "O_81"},
      {"ttyUSB5", 19200, "E_82", false, "ttyUSB5", "19200", "E_82"},
      {"ttyUSB6", 4800, "N_81", false, "ttyUSB6", "19200", "N_81"},
      {"", 9600, "O_82", false, "ttyUSB6", "9600", "O_82"},
  };
  // Cases run in turn: after the first, the port stays closed, and each list goes into the form
  // left by the one before; so 4800, not in the form's rates, leaves 19200 in the baud box, and an
  // empty port leaves ttyUSB6.
  for (const Case& c : cases) {
    if (!c.open) w.ui.btnClose->click();
    watch::WatchFile file = saved;
    file.port = c.port;
    file.baud = c.baud;
    file.format = c.format;
    // SaveWatchFile gives a false result when the file is written, which is what the test needs
    // here.
    ASSERT_FALSE(watch::SaveWatchFile(path.toStdString(), file));
    ASSERT_TRUE(watch.OpenWatchList(path)) << c.port;
    EXPECT_EQ(w.ui.cbCom->currentText().toStdString(), c.shownPort) << c.port << " " << c.baud;
    EXPECT_EQ(w.ui.cbBaud->currentText().toStdString(), c.shownBaud) << c.port << " " << c.baud;
    EXPECT_EQ(w.ui.cbDCB->currentText().toStdString(), c.shownFormat) << c.port << " " << c.baud;
    EXPECT_EQ(w.form->Choice().id, before.id);
    EXPECT_EQ(w.form->Choice().protocol, before.protocol);
  }
  EXPECT_TRUE(boxes.empty());
}

// The record and the plotted runs name the port as it was opened and the
// line it was set to, whatever the port box says since.
TEST_F(Watch, TheRecordAndThePlotNameThePortOpenNow) {
  // The port box is changed to COM7 and format index 4 while COM1 stays open at 9600 O_81, so the
  // record and the run must name the open port, not the boxes.
  trend_window::TrendWindow trend;
  watch.trend = [&trend]() -> trend_window::TrendWindow& { return trend; };
  watch.model().SetRows({Register(128)});
  w.ui.cbCom->setEditText("COM7");
  w.ui.cbDCB->setCurrentIndex(4);
  QTemporaryDir dir;
  const QString path = dir.filePath("record.csv");
  ASSERT_EQ(watch.StartRecording(path), QString());
  watch.PlotRows({0});
  watch.StopRecording();
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::ReadOnly));
  const std::string text = file.readAll().toStdString();
  EXPECT_NE(text.find("# port,COM1"), std::string::npos) << text;
  EXPECT_NE(text.find("# line settings,9600 O_81"), std::string::npos) << text;
  ASSERT_EQ(trend.Model().Runs().size(), 1u);
  EXPECT_EQ(trend.Model().Runs().front().Header().port, "COM1");
  EXPECT_EQ(trend.Model().Runs().front().Header().lineSettings, "9600 O_81");

  // With no port open the record names the port box's text, and the line settings field is left
  // empty, the line ending right after its comma.
  w.ui.btnClose->click();
  const QString again = dir.filePath("again.csv");
  ASSERT_EQ(watch.StartRecording(again), QString());
  watch.StopRecording();
  QFile closed(again);
  ASSERT_TRUE(closed.open(QIODevice::ReadOnly));
  const std::string header = closed.readAll().toStdString();
  EXPECT_NE(header.find("# port,COM7"), std::string::npos) << "none open: the port box's";
  EXPECT_NE(header.find("# line settings,\r\n"), std::string::npos) << header;
}

// The read-back of a write goes into the row's own state: its value shows
// before any cycle has run, and counts as the row's read.
TEST_F(Watch, AWriteIsReadBackIntoItsOwnRow) {
  // Writing 65538 to a U32 sends the write and then a two-register read at 200, and that read
  // fills the row as a good read though no cycle has run.
  watch.model().SetRows({Register(200, watch::Type::kU32)});
  const std::size_t before = d.written.size();
  EXPECT_EQ(watch.WriteRow(0, "65538").toStdString(), "");
  ASSERT_EQ(d.written.size() - before, 2u) << "the write and its read";
  EXPECT_EQ(d.written.back().bytes, protocol::MbReadRequest(2, 3, 200, 2));
  EXPECT_EQ(Cell(0, WatchModel::kValue), "65538");
  // The read-back counts as the row's read, but cycles stays 0: it is no part of a cycle.
  EXPECT_EQ(watch.poller().states()[0].okCount, 1u);
  EXPECT_EQ(watch.poller().cycles(), 0u);
  EXPECT_NE(watch.Message().toStdString().find("read back 65538"), std::string::npos)
      << watch.Message().toStdString();
}

// The watch's actions, its Ctrl+W shortcut and the --watch option depend on the edition's
// auxiliaryCommands flag; the basic edition has none of them.
TEST(WatchMenu, OnlyTheFullEditionHasTheWatchAndItsOption) {
  for (const editions::Edition* edition : {&editions::kFull, &editions::kBasic}) {
    Window w(*edition);
    MainWindow m(*edition,
                 TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
    // Builds a real main window over the test clock and ports; the null check below tells whether
    // the actions were made at all.
    const bool full = edition->auxiliaryCommands;
    EXPECT_EQ(m.watchAction != nullptr, full);
    EXPECT_EQ(m.openWatchAction != nullptr, full);
    if (full) {
      EXPECT_EQ(m.watchAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_W));
      m.watchAction->trigger();
      EXPECT_TRUE(m.Watch().isVisible());
    }
    // The usage text lists --watch only for the edition that has the watch.
    EXPECT_EQ(app::WindowUsage("pelk", full).find("--watch") != std::string::npos, full);
  }
  // --watch takes its value as the next argument or after "="; with no value or an empty one the
  // parse reports an error.
  EXPECT_EQ(app::ParseWindowArgs({"--watch", "list.json"}).watch, "list.json");
  EXPECT_EQ(app::ParseWindowArgs({"--watch=list.json"}).watch, "list.json");
  EXPECT_FALSE(app::ParseWindowArgs({"--watch"}).error.empty());
  EXPECT_FALSE(app::ParseWindowArgs({"--watch="}).error.empty());
}

}  // namespace
}  // namespace pelk::testing
