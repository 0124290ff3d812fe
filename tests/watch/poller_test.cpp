// SPDX-License-Identifier: GPL-3.0-or-later
// The watch's cycle on virtual time, against a bus of simulated stations.
#include "watch/poller.h"

#include <gtest/gtest.h>

#include <array>
#include <bit>
#include <initializer_list>
#include <utility>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "sim/controller.h"
#include "tests/support/fake_host.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"
#include "watch/record.h"

namespace pelk::testing {
namespace {

using watch::CycleReport;
using watch::Order;
using watch::Poller;
using watch::Protocol;
using watch::Row;
using watch::Type;
using End = CycleReport::End;
using Step = Poller::StepResult;

// Modbus builds a row the way the plan tests' At does, but with the station given first.
Row Modbus(std::int64_t station, std::int64_t address, Type type = Type::kU16, int function = 3) {
  Row r;
  r.station = station;
  r.address = address;
  r.type = type;
  r.function = function;
  return r;
}

// Seven switches a function-kSevenByteRead row to the seven-byte protocol.
Row Seven(std::int64_t station, std::int64_t address, Type type = Type::kU16) {
  Row r = Modbus(station, address, type, watch::kSevenByteRead);
  r.protocol = Protocol::kSevenByte;
  return r;
}

// The eight-byte reply to a seven-byte read.
std::vector<std::uint8_t> Reply7(char letter, std::uint8_t id, std::uint16_t address,
                                 std::uint16_t value) {
  // The reply starts with 0x00, then the letter, the id, and the address and value high byte
  // first. Byte 7 is the checksum over bytes 1 to 6 only, so the leading zero is not summed.
  std::vector<std::uint8_t> r = {0x00,
                                 static_cast<std::uint8_t>(letter),
                                 id,
                                 static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address),
                                 static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value),
                                 0};
  r[7] = protocol::Checksum8(std::span<const std::uint8_t>(r).subspan(1, 6));
  return r;
}

class WatchPoller : public ::testing::Test {
 protected:
  // Members are built in declaration order: clock, opener, host, session, poller. The device is
  // tied to the bus in the body before any port opens. The 1000 ms response time-out sets what
  // each silent request costs.
  WatchPoller() : opener(clock), session(editions::kFull, clock, opener, host), poller(session) {
    device = &opener.Add("COM1");
    device->bus = &bus;
    host.Attach(session.link());
    two = &bus.Add(2);
    five = &bus.Add(5);
    link::FastTiming timing;
    timing.responseTimeoutMs = 1000;
    poller.SetTiming(timing);
  }

  void Open() {
    session.SetSettleMs(0);
    // A settle time of 0 keeps the open from using virtual time; the line is 9600 with "O_81".
    ASSERT_TRUE(session.Open("COM1", *session::LineFromValues(9600, "O_81")).ok());
  }

  // The frames written since the last call, in hex.
  std::vector<std::string> Written() {
    std::vector<std::string> texts;
    // Only frames past seen are returned, and seen then moves to the end, so each call reports new
    // traffic only.
    for (std::size_t i = seen; i < device->written.size(); ++i) {
      texts.push_back(protocol::BytesToHex(device->written[i].bytes));
    }
    seen = device->written.size();
    return texts;
  }

  // States are indexed like the rows last passed to SetRows.
  const watch::RowState& State(std::size_t i) { return poller.states()[i]; }

  VirtualClock clock;
  SimPortOpener opener;
  FakeHost host;
  session::Session session;
  Poller poller;
  sim::Bus bus;
  SimDevice* device;
  sim::Controller* two;
  sim::Controller* five;
  std::size_t seen = 0;
};

TEST_F(WatchPoller, OneCycleReadsEveryRowAndShowsIt) {
  // The setpoint register holds 215. The fixed row's integer part is 21 at 156 and its fraction
  // 0x8000 (one half) at 155.
  two->set_reg(128, 215);
  two->set_reg(156, 21);
  two->set_reg(155, 0x8000);
  const std::uint32_t f = std::bit_cast<std::uint32_t>(12.25f);
  // Under CDAB the float's low word sits at 10 and its high word at 11.
  five->set_value(sim::Table::kInput, 10, static_cast<std::uint16_t>(f & 0xFFFF));  // CDAB
  five->set_value(sim::Table::kInput, 11, static_cast<std::uint16_t>(f >> 16));
  five->set_value(sim::Table::kDiscrete, 3, 1);

  Row setpoint = Modbus(2, 128, Type::kS16);
  setpoint.scale = 0.1;
  setpoint.decimals = 1;
  setpoint.unit = "degC";
  Row temperature = Seven(2, 156, Type::kFixed);
  temperature.decimals = 2;
  Row flow = Modbus(5, 10, Type::kF32, 4);
  flow.order = Order::kCDAB;
  flow.decimals = 2;
  flow.unit = "l/min";
  poller.SetRows({setpoint, temperature, flow, Modbus(5, 3, Type::kBit, 2)});
  Open();
  Written();

  // The cycle's start must equal the tick taken just before RunCycle.
  const std::uint32_t start = clock.TickMs();
  const auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->end, End::kComplete);
  EXPECT_EQ(cycle->number, 1u);
  EXPECT_EQ(cycle->startMs, start);
  // Worked count: setpoint 1, fixed row 3 (integer, fraction, integer again), flow 1, bit 1, for 6
  // in all.
  EXPECT_EQ(cycle->requests, 6u) << "the fixed row: integer, fraction, integer again";
  EXPECT_EQ(cycle->failed, 0u);
  // The duration is exactly the virtual ticks spent inside RunCycle.
  EXPECT_EQ(cycle->durationMs, clock.TickMs() - start);
  EXPECT_EQ(Written().size(), 6u);

  // 215 × 0.1 = 21.5 with one decimal, followed by the unit.
  EXPECT_EQ(State(0).reading.text, "21.5 degC");
  EXPECT_EQ(State(0).reading.rawText, "0x00D7");
  EXPECT_EQ(State(1).reading.text, "21.50");
  // 21 + 0x8000/65536 = 21.5, shown with two decimals.
  EXPECT_EQ(State(1).reading.rawText, "0x0015 0x8000");
  EXPECT_EQ(State(2).reading.text, "12.25 l/min");
  EXPECT_EQ(State(2).reading.rawText, "0x0000 0x4144");
  EXPECT_EQ(State(3).reading.text, "1");
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_TRUE(State(i).ok) << i;
    EXPECT_TRUE(State(i).readThisCycle) << i;
    EXPECT_EQ(watch::OutcomeText(State(i)), "ok") << i;
    EXPECT_EQ(State(i).okCount, 1u) << i;
    EXPECT_EQ(State(i).failedCount, 0u) << i;
    EXPECT_TRUE(State(i).responseMs) << i;
    // AgeMs is the given time minus readAtMs, so 40 ms after the read it gives 40.
    EXPECT_EQ(watch::AgeMs(State(i), State(i).readAtMs.value_or(0) + 40), 40u);
  }
  EXPECT_EQ(watch::RecordLine({}, 0, poller.states()).substr(29), ",0.000,21.5,21.50,12.25,1\r\n");
}

TEST_F(WatchPoller, TouchingRegistersGoInOneRequest) {
  // Each register holds its own address, so values show where they were read from.
  for (std::uint16_t a = 100; a < 104; ++a) two->set_reg(a, a);
  poller.SetRows({Modbus(2, 100), Modbus(2, 101, Type::kU32), Modbus(2, 103), Modbus(2, 110)});
  Open();
  Written();
  ASSERT_TRUE(poller.RunCycle());
  // Rows 0 to 2 cover 100..103 in one read; 110 is apart and gets its own.
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           protocol::BytesToHex(protocol::MbReadRequest(2, 3, 100, 4)),
                           protocol::BytesToHex(protocol::MbReadRequest(2, 3, 110, 1))}));
  // The u32 at 101 takes the high word first: 101·65536 + 102.
  EXPECT_EQ(State(1).reading.raw, 101.0 * 65536 + 102);
  EXPECT_EQ(State(2).reading.raw, 103);
}

TEST_F(WatchPoller, ExceptionTwoOnAMergedReadSplitsItForGood) {
  // On a strict bus only held registers answer. 101 is not held, so the merged 100x3 read draws
  // exception 2.
  bus.set_strict(true);
  two->Hold(sim::Table::kHolding, 100);
  two->Hold(sim::Table::kHolding, 102);
  two->set_reg(100, 7);
  two->set_reg(102, 9);
  poller.SetRows({Modbus(2, 100), Modbus(2, 101), Modbus(2, 102)});
  Open();
  Written();
  const auto first = poller.RunCycle();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->end, End::kComplete);
  // After the exception the merged read is retried within the same cycle as one read per row.
  EXPECT_EQ(Written(), (std::vector<std::string>{
                           protocol::BytesToHex(protocol::MbReadRequest(2, 3, 100, 3)),
                           protocol::BytesToHex(protocol::MbReadRequest(2, 3, 100, 1)),
                           protocol::BytesToHex(protocol::MbReadRequest(2, 3, 101, 1)),
                           protocol::BytesToHex(protocol::MbReadRequest(2, 3, 102, 1))}));
  EXPECT_EQ(first->requests, 4u);
  EXPECT_EQ(first->failed, 2u) << "the merged read and the row that is not there";
  EXPECT_EQ(State(0).reading.text, "7");
  EXPECT_EQ(watch::OutcomeText(State(1)), "exception 2");
  // Row 1's single failure is its own one-register read.
  EXPECT_EQ(State(1).failedCount, 1u) << "the merged read counts against no row";
  EXPECT_EQ(State(2).reading.text, "9");

  ASSERT_TRUE(poller.RunCycle());
  // The next cycle sends the split reads straight away: three frames.
  EXPECT_EQ(Written().size(), 3u) << "one by one from then on";
  // Passing the same rows again keeps both the split plan and the row states.
  poller.SetRows(poller.rows());
  EXPECT_EQ(poller.plan().size(), 3u) << "remembered over a new list of the same rows";
  EXPECT_EQ(State(0).okCount, 2u) << "the same rows keep their state";
}

TEST_F(WatchPoller, ASilentStationFailsWhileTheOthersGoOn) {
  two->set_reg(128, 250);
  // Station 9 is not on the bus, so rows 0 and 2 get no reply.
  poller.SetRows({Modbus(9, 1), Modbus(2, 128), Seven(9, 156, Type::kFixed), Seven(2, 128)});
  Open();
  for (int n = 1; n <= 3; ++n) {
    const auto cycle = poller.RunCycle();
    ASSERT_TRUE(cycle);
    EXPECT_EQ(cycle->end, End::kComplete);
    // Four requests: each MODBUS row once, the answering seven-byte row once, and the silent fixed
    // row's first frame.
    EXPECT_EQ(cycle->requests, 4u) << "the silent fixed row sends its first frame only";
    EXPECT_EQ(cycle->failed, 2u);
    // Each silent request costs one time-out.
    EXPECT_GE(cycle->durationMs, 2000u);
    // Two silent requests at 1000 ms each set the lower bound; the answered ones add only a
    // little.
    EXPECT_LT(cycle->durationMs, 2100u);
    // LateByMs gives how far the cycle ran past the period, and nothing when it stayed within it.
    EXPECT_EQ(watch::LateByMs(*cycle, 1000), cycle->durationMs - 1000);
    EXPECT_FALSE(watch::LateByMs(*cycle, 5000));
  }
  // Rows that never answered have no value, no response time and no age.
  for (std::size_t i : {0u, 2u}) {
    EXPECT_FALSE(State(i).ok);
    EXPECT_FALSE(State(i).hasValue);
    EXPECT_EQ(watch::OutcomeText(State(i)), "no reply");
    EXPECT_EQ(State(i).failedCount, 3u);
    EXPECT_FALSE(State(i).responseMs);
    EXPECT_FALSE(watch::AgeMs(State(i), clock.TickMs()));
  }
  for (std::size_t i : {1u, 3u}) {
    EXPECT_TRUE(State(i).ok);
    EXPECT_EQ(State(i).reading.text, "250");
    EXPECT_EQ(State(i).okCount, 3u);
    EXPECT_EQ(State(i).failedCount, 0u);
  }
}

TEST_F(WatchPoller, AValueStaysInSightWhenItsStationFallsSilent) {
  two->set_reg(128, 250);
  poller.SetRows({Modbus(2, 128)});
  Open();
  ASSERT_TRUE(poller.RunCycle());
  const std::uint32_t readAt = *State(0).readAtMs;
  // From here on the bus answers nothing.
  bus.faults().silent = true;
  // The age grows by the 500 ms wait plus the 1000 ms time-out, so it is at least 1500.
  clock.WaitMs(500);
  ASSERT_TRUE(poller.RunCycle());
  EXPECT_FALSE(State(0).ok);
  EXPECT_TRUE(State(0).hasValue);
  EXPECT_EQ(State(0).reading.text, "250");
  EXPECT_EQ(*State(0).readAtMs, readAt);
  EXPECT_EQ(watch::AgeMs(State(0), clock.TickMs()), clock.TickMs() - readAt);
  EXPECT_GE(*watch::AgeMs(State(0), clock.TickMs()), 1500u);
  EXPECT_EQ(watch::RecordLine({}, 0, poller.states()).substr(29), ",0.000,\r\n")
      << "a failed value is empty in the record";
}

TEST_F(WatchPoller, ResponseTimesLastLeastMost) {
  poller.SetRows({Modbus(2, 128)});
  Open();
  // Delays of 30, 60 and 40 ms put the three responses at at30, at30+30 and at30+10.
  bus.faults().replyDelayMs = 30;
  poller.RunCycle();
  const std::uint32_t at30 = *State(0).responseMs;
  bus.faults().replyDelayMs = 60;
  poller.RunCycle();
  bus.faults().replyDelayMs = 40;
  poller.RunCycle();
  EXPECT_EQ(*State(0).lowestMs, at30);
  EXPECT_EQ(*State(0).highestMs, at30 + 30);
  EXPECT_EQ(*State(0).responseMs, at30 + 10);
  // ResetCounts clears the counts and the lowest/highest times, but readings survive.
  poller.ResetCounts();
  EXPECT_EQ(State(0).okCount, 0u);
  EXPECT_FALSE(State(0).lowestMs);
  EXPECT_TRUE(State(0).hasValue) << "values stay";
}

TEST_F(WatchPoller, TheFixedRowMendsATornValue) {
  Row fixed = Seven(2, 156, Type::kFixed);
  fixed.decimals = 4;
  poller.SetRows({fixed});
  Open();
  Written();
  // script queues replies on the device, each answering the next frame in order.
  auto script = [&](std::initializer_list<std::pair<std::uint16_t, std::uint16_t>> replies) {
    for (auto [address, value] : replies) {
      device->scripted.push_back({Reply7('R', 2, address, value), 5});
    }
  };
  // The integer part moved from 21 to 22 between the reads: the fraction is
  // read again and taken with the second integer part.
  script({{156, 21}, {155, 0xF000}, {156, 22}, {155, 0x1000}});
  // The torn case: integer 21, fraction, then integer 22. The fraction is read again and paired
  // with 22: 22 + 0x1000/65536 = 22.0625.
  auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->requests, 4u);
  // The frames alternate integer at 156 and fraction at 155.
  EXPECT_EQ(Written(), (std::vector<std::string>{"52 02 00 9c 00 00 f0", "52 02 00 9b 00 00 ef",
                                                 "52 02 00 9c 00 00 f0", "52 02 00 9b 00 00 ef"}));
  EXPECT_EQ(State(0).reading.text, "22.0625");
  EXPECT_EQ(State(0).reading.rawText, "0x0016 0x1000");

  // Where the integer part held, three frames.
  script({{156, 22}, {155, 0x8000}, {156, 22}});
  // Here both integer reads return 22, so the pair stands: 22 + 0.5 = 22.5000 at four decimals.
  cycle = poller.RunCycle();
  EXPECT_EQ(cycle->requests, 3u);
  EXPECT_EQ(State(0).reading.text, "22.5000");

  // A check that fails leaves nothing to vouch for the pair.
  script({{156, 23}, {155, 0x8000}});
  // This reply answers the second integer read with a bad sum, so the cycle cannot vouch for 23
  // and the 0x8000 fraction.
  device->scripted.push_back({protocol::HexToBytes("00 52 02 00 9c 00 17 00"), 5});  // bad sum
  cycle = poller.RunCycle();
  EXPECT_EQ(cycle->requests, 3u);
  EXPECT_FALSE(State(0).ok);
  EXPECT_EQ(watch::OutcomeText(State(0)), "bad check");
  EXPECT_EQ(State(0).reading.text, "22.5000") << "the last good value";
  // The two good reads come from the two earlier cycles.
  EXPECT_EQ(State(0).okCount, 2u);
  EXPECT_EQ(State(0).failedCount, 1u);
}

TEST_F(WatchPoller, StepsOneRequestAtATimeAndNeverCutsIntoAnExchange) {
  two->set_reg(1, 11);
  two->set_reg(5, 55);
  // Addresses 1 and 5 do not touch, and station 9 is apart, so the plan holds three requests.
  poller.SetRows({Modbus(2, 1), Modbus(9, 3), Modbus(2, 5)});
  Open();
  EXPECT_FALSE(poller.InCycle());
  // The first Step starts a cycle and sends only row 0's read.
  EXPECT_EQ(poller.Step(), Step::kMore);
  EXPECT_TRUE(poller.InCycle());
  EXPECT_EQ(State(0).reading.text, "11");
  EXPECT_FALSE(State(2).readThisCycle);

  // A Step asked for while the silent station's request waits (inside that
  // wait, as a timer would in the window) sends nothing.
  std::optional<Step> nested;
  std::optional<watch::WriteOutcome> nestedWrite;
  // The callback fires 100 ms into the wait on station 9, while the exchange is still open.
  clock.After(100, [&] {
    nested = poller.Step();
    nestedWrite = poller.Write(0, 1);
  });
  const std::size_t before = device->written.size();
  // This Step sends station 9's read and waits out its time-out; the nested calls happen inside
  // that wait.
  EXPECT_EQ(poller.Step(), Step::kMore);
  ASSERT_TRUE(nested);
  EXPECT_EQ(*nested, Step::kLineBusy);
  EXPECT_EQ(nestedWrite->problem, "the line is busy");
  // Only the outer Step's frame went out: neither the nested Step nor the Write sent anything.
  EXPECT_EQ(device->written.size(), before + 1);

  EXPECT_EQ(poller.Step(), Step::kCycleDone) << "the last request ends the cycle";
  EXPECT_FALSE(poller.InCycle());
  EXPECT_EQ(poller.lastCycle().requests, 3u);
  EXPECT_EQ(poller.lastCycle().end, End::kComplete);
  EXPECT_EQ(State(2).reading.text, "55");

  // Starting the next cycle does not count it; cycles() still shows the one finished.
  EXPECT_EQ(poller.Step(), Step::kMore) << "the next Step starts the next cycle";
  EXPECT_EQ(poller.cycles(), 1u);
  poller.SetRows(poller.rows());
  EXPECT_FALSE(poller.InCycle()) << "new rows drop the cycle under way";

  // An empty row list ends a cycle at once with zero requests and still reports it complete.
  poller.SetRows({});
  EXPECT_EQ(poller.Step(), Step::kCycleDone) << "nothing to send";
  EXPECT_EQ(poller.lastCycle().requests, 0u);
  EXPECT_EQ(poller.lastCycle().end, End::kComplete);
}

TEST_F(WatchPoller, NewRowsDuringAnExchangeDropItsReply) {
  two->set_reg(7, 70);
  // All three rows are on silent station 9, so the first Step waits on the fixed row's first
  // frame.
  poller.SetRows({Seven(9, 156, Type::kFixed), Modbus(9, 1), Modbus(9, 2)});
  Open();
  // The window's event loop runs inside the poller's wait: the operator
  // edits the list there.
  clock.After(100, [&] { poller.SetRows({Modbus(2, 7)}); });
  EXPECT_EQ(poller.Step(), Step::kMore);
  ASSERT_EQ(poller.states().size(), 1u);
  EXPECT_FALSE(State(0).attempted) << "the old row's reply is nobody's";
  EXPECT_FALSE(poller.InCycle());
  // A fresh cycle on the new list sends its single read.
  const auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->requests, 1u);
  EXPECT_EQ(State(0).reading.text, "70");
}

TEST_F(WatchPoller, ThePortClosedMidCycleEndsItCleanly) {
  two->set_reg(1, 11);
  poller.SetRows({Modbus(2, 1), Modbus(9, 3), Modbus(2, 5)});
  Open();
  ASSERT_TRUE(poller.RunCycle());
  Written();
  // The close lands 300 ms into the second cycle, during the wait on station 9.
  clock.After(300, [&] { session.Close(); });
  const auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->end, End::kPortClosed);
  // Two requests: row 0's read and station 9's, which the close cut off.
  EXPECT_EQ(cycle->requests, 2u);
  EXPECT_EQ(Written().size(), 2u) << "nothing after the close";
  // Row 1's one failure is from the first cycle.
  EXPECT_EQ(State(1).failedCount, 1u) << "the request the close cut counts for nobody";
  EXPECT_TRUE(State(0).readThisCycle);
  EXPECT_FALSE(State(1).readThisCycle);
  EXPECT_FALSE(State(2).readThisCycle);
  // Row 2's only success is from the first cycle; the second never reached it.
  EXPECT_EQ(State(2).okCount, 1u);

  // A cycle on a closed port sends nothing and ends the same way.
  const auto again = poller.RunCycle();
  ASSERT_TRUE(again);
  EXPECT_EQ(again->end, End::kPortClosed);
  EXPECT_EQ(again->requests, 0u);
  EXPECT_TRUE(Written().empty());
  EXPECT_EQ(poller.Write(0, 1).problem, "no port is open");

  // Unplugged: the same.
  Open();
  // With the device unplugged, the reopened port ends the cycle as closed before any frame is
  // sent.
  device->unplugged = true;
  const auto unplugged = poller.RunCycle();
  ASSERT_TRUE(unplugged);
  EXPECT_EQ(unplugged->end, End::kPortClosed);
  EXPECT_TRUE(Written().empty());
}

TEST_F(WatchPoller, CancellationEndsTheCycleAndEveryLaterOne) {
  poller.SetRows({Modbus(9, 3), Modbus(2, 5)});
  Open();
  Written();
  // Cancel fires 200 ms into the wait on station 9.
  clock.After(200, [&] { clock.Cancel(); });
  const std::uint64_t start = clock.Now();
  auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->end, End::kCancelled);
  EXPECT_EQ(clock.Now() - start, 200u) << "the wait ends at once";
  EXPECT_EQ(Written().size(), 1u);
  // A request cut by cancellation is not counted as a failure.
  EXPECT_EQ(State(0).failedCount, 0u);
  // Cancellation stays on the clock, so every later cycle ends at once with no requests.
  cycle = poller.RunCycle();
  EXPECT_EQ(cycle->end, End::kCancelled);
  EXPECT_EQ(cycle->requests, 0u);
  EXPECT_TRUE(Written().empty());
}

TEST_F(WatchPoller, RowsThatCannotBePolledAreMarkedAndLeftOut) {
  Row flat = Modbus(2, 3);
  flat.scale = 0;
  poller.SetRows({Modbus(2, 70000), Modbus(2, 65535, Type::kU32), flat, Modbus(2, 1)});
  Open();
  Written();
  ASSERT_TRUE(poller.RunCycle());
  // Only row 3 is read; the three invalid rows send nothing.
  EXPECT_EQ(Written(),
            (std::vector<std::string>{protocol::BytesToHex(protocol::MbReadRequest(2, 3, 1, 1))}));
  EXPECT_EQ(watch::ProblemsText(State(0).problems), "address 70000 is not within 0..65535");
  EXPECT_EQ(watch::ProblemsText(State(1).problems),
            "address 65535 is the last register, and u32 needs two");
  EXPECT_EQ(watch::ProblemsText(State(2).problems), "scale must not be 0");
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_FALSE(State(i).polled());
    EXPECT_EQ(watch::OutcomeText(State(i)), "not polled");
    EXPECT_FALSE(State(i).attempted);
  }
  EXPECT_TRUE(State(3).ok);
}

TEST_F(WatchPoller, WritesEachKindOfRow) {
  Row setpoint = Modbus(2, 128, Type::kS16);
  setpoint.scale = 0.1;
  Row flow = Modbus(5, 10, Type::kF32);
  flow.order = Order::kCDAB;
  Row fixed = Seven(2, 156, Type::kFixed);
  fixed.decimals = 0;
  poller.SetRows({setpoint, flow, fixed, Modbus(5, 10, Type::kU16, 4)});
  Open();
  Written();

  // Worked example: -20.5 / 0.1 = -205, stored as 65536 − 205 = 65331 = 0xFF33.
  watch::WriteOutcome w = poller.WriteText(0, "-20.5");
  EXPECT_TRUE(w.ok()) << w.Text();
  EXPECT_EQ(w.Text(), "ok");
  EXPECT_EQ(two->reg(128), 0xFF33);

  // Under CDAB the low word 0x0000 goes to 10 and the high word 0x4144 to 11.
  w = poller.Write(1, 12.25);
  EXPECT_TRUE(w.ok()) << w.Text();
  EXPECT_EQ(five->reg(10), 0x0000);
  EXPECT_EQ(five->reg(11), 0x4144);

  // -1.75 is written as integer 0xFFFE (-2) and fraction 0x4000 (0.25) in two frames that await no
  // reply.
  w = poller.Write(2, -1.75);
  EXPECT_TRUE(w.ok()) << w.Text();
  EXPECT_EQ(w.Text(), "not awaited");
  EXPECT_EQ(w.frames, 2u);
  EXPECT_EQ(two->reg(156), 0xFFFE);
  EXPECT_EQ(two->reg(155), 0x4000);
  // Frames: 1 + 1 + 2 = 4.
  EXPECT_EQ(Written().size(), 4u);

  w = poller.Write(3, 1);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.problem, "function 4 reads what cannot be written");
  // 4000 / 0.1 = 40000 raw, outside s16, so the write is refused before sending.
  w = poller.Write(0, 4000);
  EXPECT_EQ(w.problem, "4000 (raw 40000) is not within -32768..32767 of s16");
  EXPECT_EQ(poller.Write(9, 1).problem, "no such row");
  EXPECT_TRUE(Written().empty()) << "nothing goes out for a refused write";

  // The bus now answers every request with exception 3.
  bus.faults().forcedException = 3;
  w = poller.Write(0, 1);
  EXPECT_FALSE(w.ok());
  EXPECT_EQ(w.Text(), "exception 3");

  poller.RunCycle();
  EXPECT_EQ(State(2).reading.text, "-2") << "read back: -1.75 with no decimals";
}

TEST_F(WatchPoller, TenThousandCyclesGrowNothing) {
  bus.set_strict(true);
  // Register 103 is left unheld, so the merge over 100..103 is refused on the strict bus.
  for (std::uint16_t a : {100, 101, 102, 156, 155}) two->Hold(sim::Table::kHolding, a);
  Row fixed = Seven(2, 156, Type::kFixed);
  poller.SetRows({Modbus(2, 100), Modbus(2, 101, Type::kU32), Modbus(2, 103), Modbus(9, 1), fixed,
                  Modbus(2, 156, Type::kFixed)});
  Open();
  poller.SetTiming(link::FastTiming{20, 20, 0, false});

  // Sizes records counts and string/vector capacities; equality later shows none grew.
  struct Sizes {
    std::size_t states, plan, readAlone;
    std::vector<std::size_t> text, raw, number, problems;
    bool operator==(const Sizes&) const = default;
  };
  auto sizes = [&] {
    Sizes s{poller.states().size(),
            poller.plan().size(),
            poller.plan().readAlone().size(),
            {},
            {},
            {},
            {}};
    for (const watch::RowState& r : poller.states()) {
      s.text.push_back(r.reading.text.capacity());
      s.raw.push_back(r.reading.rawText.capacity());
      s.number.push_back(r.reading.number.capacity());
      s.problems.push_back(r.problems.capacity());
    }
    return s;
  };
  // The first 100 cycles settle the split memory and the capacities before the baseline is taken.
  for (int n = 0; n < 100; ++n) {
    two->set_reg(100, static_cast<std::uint16_t>(n));
    poller.RunCycle();
  }
  const Sizes early = sizes();
  EXPECT_EQ(early.readAlone, 1u) << "the merge over 103 was refused and is remembered";
  for (int n = 100; n < 10000; ++n) {
    two->set_reg(100, static_cast<std::uint16_t>(n));
    const auto cycle = poller.RunCycle();
    ASSERT_TRUE(cycle);
    ASSERT_EQ(cycle->end, End::kComplete);
    device->written.clear();  // the simulated wire's own log
    // seen must go back to 0 with the cleared log, or Written would index past it.
    seen = 0;
  }
  EXPECT_EQ(sizes(), early);
  EXPECT_EQ(poller.cycles(), 10000u);
  EXPECT_EQ(State(0).okCount, 10000u);
  EXPECT_EQ(State(0).reading.text, "9999");
  // Station 9 fails every one of the cycles.
  EXPECT_EQ(State(3).failedCount, 10000u);
  EXPECT_EQ(State(2).failedCount, 10000u) << "103 is not held";
  EXPECT_EQ(State(4).okCount, 10000u);
  EXPECT_EQ(State(5).okCount, 10000u);
}

// One row read now, between two steps of a cycle: the row's state takes it
// as a cycle would, and the cycle goes on where it stood.
TEST_F(WatchPoller, ReadRowReadsOneRowNowAndTheCycleGoesOn) {
  // The default word order puts -2.5f's high word at 10.
  const std::uint32_t f = std::bit_cast<std::uint32_t>(-2.5f);
  five->set_value(sim::Table::kInput, 10, static_cast<std::uint16_t>(f >> 16));
  five->set_value(sim::Table::kInput, 11, static_cast<std::uint16_t>(f & 0xFFFF));
  two->set_reg(100, 7);
  two->set_reg(101, 8);
  Row flow = Modbus(5, 10, Type::kF32, 4);
  flow.decimals = 1;
  poller.SetRows({Modbus(2, 100), Modbus(2, 101), flow});
  Open();
  Written();
  // The first Step sends the merged read of rows 0 and 1 and leaves the cycle open.
  ASSERT_EQ(poller.Step(), Step::kMore);
  ASSERT_EQ(Written().size(), 1u) << "the merged read of 100 and 101";

  bus.faults().replyDelayMs = 30;
  // ReadRow reads row 2 now, between steps, with the 30 ms delay in force.
  watch::ReadOutcome out = poller.ReadRow(2);
  EXPECT_TRUE(out.ok()) << out.Text();
  EXPECT_EQ(out.frames, 1u);
  EXPECT_EQ(Written(),
            (std::vector<std::string>{protocol::BytesToHex(protocol::MbReadRequest(5, 4, 10, 2))}));
  EXPECT_EQ(State(2).reading.text, "-2.5");
  EXPECT_EQ(State(2).reading.rawText, "0xC020 0x0000");
  EXPECT_EQ(State(2).okCount, 1u);
  ASSERT_TRUE(State(2).responseMs);
  EXPECT_GE(*State(2).responseMs, 30u);
  // readAtMs is the moment ReadRow returned.
  EXPECT_EQ(State(2).readAtMs, clock.TickMs());
  EXPECT_TRUE(poller.InCycle());

  // A row the merged read covered, read alone.
  two->set_reg(101, 9);
  // Row 1 is read alone with 101x1 even though the plan merges it.
  out = poller.ReadRow(1);
  EXPECT_TRUE(out.ok());
  EXPECT_EQ(
      Written(),
      (std::vector<std::string>{protocol::BytesToHex(protocol::MbReadRequest(2, 3, 101, 1))}));
  EXPECT_EQ(State(1).reading.text, "9");
  EXPECT_EQ(State(1).okCount, 2u);

  bus.faults().replyDelayMs = 0;
  // RunCycle continues the open cycle rather than starting one, so only the flow read remains.
  const auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  EXPECT_EQ(cycle->requests, 2u) << "the cycle counts its own frames only";
  EXPECT_EQ(Written().size(), 1u) << "the cycle went on with the flow's read";
  EXPECT_EQ(State(2).okCount, 2u);
}

// A seven-byte fixed row takes its second look at the integer part, and a
// silent station costs the poller's time-out once.
TEST_F(WatchPoller, ReadRowOfASevenByteFixedRowAndOfASilentOne) {
  Row fixed = Seven(2, 156, Type::kFixed);
  fixed.decimals = 4;
  // The second row is on silent station 9.
  poller.SetRows({fixed, Seven(9, 156, Type::kFixed)});
  link::FastTiming timing;
  // 300 ms time-out, so the silent read costs exactly 300.
  timing.responseTimeoutMs = 300;
  poller.SetTiming(timing);
  Open();
  Written();
  // The same torn sequence as the cycle test, answered for ReadRow.
  for (auto [address, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
           {156, 21}, {155, 0xF000}, {156, 22}, {155, 0x1000}}) {
    device->scripted.push_back({Reply7('R', 2, address, value), 5});
  }
  watch::ReadOutcome out = poller.ReadRow(0);
  EXPECT_TRUE(out.ok()) << out.Text();
  EXPECT_EQ(out.frames, 4u);
  EXPECT_EQ(Written(), (std::vector<std::string>{"52 02 00 9c 00 00 f0", "52 02 00 9b 00 00 ef",
                                                 "52 02 00 9c 00 00 f0", "52 02 00 9b 00 00 ef"}));
  EXPECT_EQ(State(0).reading.text, "22.0625");
  EXPECT_FALSE(poller.InCycle());
  EXPECT_EQ(poller.cycles(), 0u) << "no cycle was run";

  const std::uint64_t start = clock.Now();
  out = poller.ReadRow(1);
  EXPECT_FALSE(out.ok());
  EXPECT_EQ(out.Text(), "no reply");
  EXPECT_EQ(out.frames, 1u) << "nothing more after a frame that failed";
  EXPECT_EQ(clock.Now() - start, 300u);
  EXPECT_EQ(watch::OutcomeText(State(1)), "no reply");
  EXPECT_EQ(State(1).failedCount, 1u);
  EXPECT_FALSE(State(1).responseMs);
}

TEST_F(WatchPoller, ReadRowRefusesWhatItCannotRead) {
  poller.SetRows({Modbus(2, 1), Modbus(2, 70000)});
  // Before Open there is no port to read from.
  EXPECT_EQ(poller.ReadRow(0).Text(), "no port is open");
  Open();
  Written();
  // Only rows 0 and 1 exist.
  EXPECT_EQ(poller.ReadRow(2).Text(), "no such row");
  EXPECT_EQ(poller.ReadRow(1).Text(),
            "the row is not polled: address 70000 is not within 0..65535");
  // Cancelling first makes ReadRow return cancelled without sending or touching state.
  clock.Cancel();
  const watch::ReadOutcome out = poller.ReadRow(0);
  EXPECT_TRUE(out.cancelled);
  EXPECT_EQ(out.Text(), "cancelled");
  EXPECT_TRUE(Written().empty());
  EXPECT_FALSE(State(0).attempted);
}

}  // namespace
}  // namespace pelk::testing

namespace pelk::testing {
namespace {

// A counter beyond 2^53 and a name beside it: one request reads both, and
// each writes its registers with one function 16.
TEST_F(WatchPoller, SixtyFourBitAndTextRowsReadAndWrite) {
  // Worked example: 0x0020 in the top word is 2^5 · 2^48 = 2^53; the 1 in the lowest word adds
  // one.
  const std::uint16_t counter[] = {0x0020, 0x0000, 0x0000, 0x0001};  // 2^53 + 1
  const std::uint16_t name[] = {0x5349, 0x4D2D, 0x3100};             // "SIM-1"
  for (std::uint16_t k = 0; k < 4; ++k)
    two->set_reg(static_cast<std::uint16_t>(300 + k), counter[k]);
  for (std::uint16_t k = 0; k < 3; ++k) two->set_reg(static_cast<std::uint16_t>(304 + k), name[k]);
  // ABCDEFGH keeps the words in bus order, highest first.
  Row energy = Modbus(2, 300, Type::kU64);
  energy.order = Order::kABCDEFGH;
  Row text = Modbus(2, 304, Type::kString);
  text.order = Order::kAB;
  // Length is counted in registers: 3 registers, so 304..306.
  text.length = 3;
  poller.SetRows({energy, text});
  Open();
  Written();
  const auto cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  // The u64 at 300..303 and the text at 304..306 touch: 300x7.
  EXPECT_EQ(cycle->requests, 1u) << "seven registers in one read";
  EXPECT_EQ(
      Written(),
      (std::vector<std::string>{protocol::BytesToHex(protocol::MbReadRequest(2, 3, 300, 7))}));
  EXPECT_EQ(State(0).reading.text, "9007199254740993");
  // registers keeps the raw words in bus order.
  EXPECT_EQ(State(0).registers, (std::vector<std::uint16_t>(counter, counter + 4)));
  EXPECT_EQ(State(1).reading.text, "SIM-1");
  EXPECT_EQ(State(1).reading.rawText, "0x5349 0x4D2D 0x3100");

  // The largest u64 fills all four registers with 0xFFFF in one function 16 frame.
  watch::WriteOutcome w = poller.WriteText(0, "18446744073709551615");
  EXPECT_TRUE(w.ok()) << w.Text();
  EXPECT_EQ(w.frames, 1u);
  for (std::uint16_t k = 0; k < 4; ++k)
    EXPECT_EQ(two->reg(static_cast<std::uint16_t>(300 + k)), 0xFFFF);
  // 2^64 is one past the range and is refused.
  w = poller.WriteText(0, "18446744073709551616");
  EXPECT_EQ(w.problem, "18446744073709551616 is not within 0..18446744073709551615 of u64");
  // The short text fills the first register, and the rest is padded.
  w = poller.WriteText(1, "ab");
  EXPECT_TRUE(w.ok()) << w.Text();
  EXPECT_EQ(two->reg(304), 0x6162);
  EXPECT_EQ(two->reg(305), 0x0000) << "padded with NULs to its length";
  EXPECT_EQ(two->reg(306), 0x0000);
  // 3 registers hold 6 characters, so 8 are refused.
  EXPECT_EQ(poller.WriteText(1, "pelk-sim").problem,
            "'pelk-sim' is 8 characters, and string of length 3 holds 6");
  // A new cycle reads back both written values.
  ASSERT_TRUE(poller.RunCycle());
  EXPECT_EQ(State(0).reading.text, "18446744073709551615");
  EXPECT_EQ(State(1).reading.text, "ab");
}

}  // namespace
}  // namespace pelk::testing
