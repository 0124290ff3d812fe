// SPDX-License-Identifier: GPL-3.0-or-later
// The command layer on virtual time against the controller model.
#include "session/session.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "protocol/framing.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "session/traffic_tap.h"
#include "tests/support/fake_host.h"
#include "tests/support/sim_port.h"
#include "traffic/writers.h"

namespace pelk::testing {
namespace {

using link::Parity;
using link::StopBits;
using session::Protocol;

// Checks the session's command layer against the simulated controller on virtual time. Line
// choices are mapped from each edition's menu items and from a rate and a format name, then back
// to text. The SessionTest fixture owns clock, opener, host and session in that build order,
// starts register 128 at 250, and, as a PortObserver, logs each port event as a string that tests
// compare whole. The tests cover opening and its failures, commands in the seven-byte protocol and
// in MODBUS, dropping late bytes, sampling runs, the TrafficTap record, hang-ups, RS-485 modes,
// and observers or taps that come and go while the session lives. Faults are set on SimDevice or
// its controller before a call and cleared after it.
TEST(LineChoice, ItemsOfBothEditions) {
  // Each case is an edition, a rate item index and a format item index, with the line they must
  // give. A rate index outside the edition's list gives rate 0.
  struct Case {
    const editions::Edition* edition;
    int baud, format;
    link::LineState expected;
  } cases[] = {
      {&editions::kFull, 0, 0, {115200, 8, Parity::kOdd, StopBits::kOne}},
      {&editions::kFull, 4, 0, {9600, 8, Parity::kOdd, StopBits::kOne}},
      {&editions::kFull, 3, 3, {19200, 8, Parity::kEven, StopBits::kTwo}},
      {&editions::kFull, 2, 4, {38400, 8, Parity::kNone, StopBits::kOne}},
      {&editions::kFull, 1, 5, {57600, 8, Parity::kNone, StopBits::kTwo}},
      {&editions::kFull, 5, 1, {0, 8, Parity::kOdd, StopBits::kTwo}},  // no such item: no rate
      {&editions::kFull, -1, 2, {0, 8, Parity::kEven, StopBits::kOne}},
      {&editions::kBasic, 0, 0, {38400, 8, Parity::kOdd, StopBits::kOne}},
      {&editions::kBasic, 5, 2, {1200, 8, Parity::kEven, StopBits::kOne}},
      {&editions::kBasic, 6, 0, {300, 8, Parity::kOdd, StopBits::kOne}},
      {&editions::kBasic, 7, 5, {110, 8, Parity::kNone, StopBits::kTwo}},
      {&editions::kBasic, 8, 0, {0, 8, Parity::kOdd, StopBits::kOne}},
  };
  // Rate items run from fastest to slowest: in the full edition 0 is 115200 and 4 is 9600, in the
  // basic one 0 is 38400 and 7 is 110. Format items 0 to 5 give O_81, O_82, E_81, E_82, N_81 and
  // N_82.
  for (const Case& c : cases) {
    EXPECT_EQ(session::LineFromItems(*c.edition, c.baud, c.format), c.expected)
        << c.edition->programName << " " << c.baud << " " << c.format;
  }
}

TEST(LineChoice, ByValuesAndBackToText) {
  // Every name in kLineFormats must parse at 19200 and print back unchanged.
  for (std::string_view name : session::kLineFormats) {
    const auto line = session::LineFromValues(19200, name);
    ASSERT_TRUE(line) << name;
    EXPECT_EQ(session::LineText(*line), "19200 " + std::string(name));
  }
  EXPECT_EQ(session::LineFromValues(9600, "E_82"),
            (link::LineState{9600, 8, Parity::kEven, StopBits::kTwo}));
  // Names must match exactly: case, the stop-bit digit, the underscore and any trailing space all
  // count.
  for (const char* bad : {"", "o_81", "O_83", "O81", "N_81 "}) {
    EXPECT_FALSE(session::LineFromValues(9600, bad)) << bad;
  }
}

class SessionTest : public ::testing::Test, public session::PortObserver {
 protected:
  // Members are built in the order declared below, so clock and opener exist before the session
  // that takes them.
  SessionTest() : opener(clock), s(editions::kFull, clock, opener, host) {
    device = &opener.Add("COM1");
    // Register 128 holds 250, which the reads below expect unless a test changes it.
    device->controller.set_reg(128, 250);
    host.Attach(s.link());
    s.AddPortObserver(this);
  }

  void PortOpened(const std::string& name, const link::LineState& line) override {
    events.push_back("opened " + name + " " + session::LineText(line));
  }
  void PortOpenFailed(const std::string& name, const session::OpenOutcome& o) override {
    // Failures are logged by their enum value, so tests compare only how many there are and in
    // what order.
    events.push_back("failed " + name + " " + std::to_string(static_cast<int>(o.failure)));
  }
  void PortClosed() override { events.push_back("closed"); }
  void PortHungUp() override { events.push_back("hung up"); }
  void PortNotice(const std::string& text) override { events.push_back("notice " + text); }

  // An ASSERT inside a helper ends only the helper, so a test still continues after a failed open.
  void Open() { ASSERT_TRUE(s.Open("COM1", *session::LineFromValues(9600, "O_81")).ok()); }

  VirtualClock clock;
  SimPortOpener opener;
  FakeHost host;
  session::Session s;
  SimDevice* device;
  std::vector<std::string> events;
};

TEST_F(SessionTest, OpenSetsTheLineWaitsAndTellsItsObservers) {
  const std::uint64_t start = clock.Now();
  Open();
  // An open waits 50 virtual ms after setting the line before it returns.
  EXPECT_EQ(clock.Now() - start, 50u);
  EXPECT_TRUE(device->dtr && device->rts);
  // The port time-outs the open set, as the device recorded them.
  EXPECT_EQ(device->timeouts, (link::Timeouts{2, 0, 0, 2, 3}));
  s.Close();
  s.Close();  // a second close tells nobody
  EXPECT_EQ(events, (std::vector<std::string>{"opened COM1 9600 O_81", "closed"}));
}

TEST_F(SessionTest, EachOpenFailureHasItsBoxAndLeavesThePortClosed) {
  using F = session::OpenOutcome::Failure;
  struct Case {
    const char* name;
    bool failSet, failTimeouts;
    F failure;
    const char* text;
    const char* caption;
  } cases[] = {
      {"COM9", false, false, F::kOpen, "Open com port error!!", "Comm Error"},
      {"COM1", true, false, F::kSetState, "com port set error!!", "Set Error"},
      {"COM1", false, true, F::kTimeouts, "com port timeouts error!!", "Timeouts Error"},
  };
  // Flags are set for each case, so the second case's failing line settings are cleared again by
  // the third.
  for (const Case& c : cases) {
    device->failSetState = c.failSet;
    device->failSetTimeouts = c.failTimeouts;
    const session::OpenOutcome o = s.Open(c.name, *session::LineFromValues(9600, "O_81"));
    EXPECT_EQ(o.failure, c.failure) << c.name;
    // BoxFor gives the fixed message-box text and caption for each failure kind.
    EXPECT_STREQ(session::BoxFor(o.failure).text, c.text);
    EXPECT_STREQ(session::BoxFor(o.failure).caption, c.caption);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(device->held) << "the port is released again";
  }
  // Exactly one PortOpenFailed per case, and no opened or closed event.
  EXPECT_EQ(events.size(), 3u);
}

// Every call of the open is looked at: one that fails closes the port again
// with its box and a reason that names the port and the call, where the
// port gave none. DTR and RTS refused (a pseudo-terminal) are no failure; a
// port gone while they are raised is.
TEST_F(SessionTest, OpenChecksEveryCallItMakes) {
  using F = session::OpenOutcome::Failure;
  struct Case {
    const char* what;
    // A pointer to one of SimDevice's bool fault flags, set for its own case and cleared after it.
    bool SimDevice::*fault;
    F failure;
    const char* reason;
  } cases[] = {
      {"the line settings unread", &SimDevice::failGetState, F::kSetState,
       "COM1: reading the line settings failed"},
      {"the time-outs unread", &SimDevice::failGetTimeouts, F::kTimeouts,
       "COM1: reading the time-outs failed"},
      {"gone at DTR", &SimDevice::hangUpOnDtr, F::kSetState, "COM1: raising DTR and RTS failed"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    device->*c.fault = true;
    const session::OpenOutcome o = s.Open("COM1", *session::LineFromValues(9600, "O_81"));
    EXPECT_EQ(o.failure, c.failure);
    EXPECT_EQ(o.reason, c.reason);
    EXPECT_FALSE(s.IsOpen());
    EXPECT_FALSE(device->held) << "the port is released again";
    device->*c.fault = false;
    // A case may leave the device unplugged, since its port goes away at DTR, so it is plugged
    // back in before the next case.
    device->unplugged = false;
  }
  // With every fault cleared the same port opens again, so none of the failed opens left it held.
  EXPECT_TRUE(s.Open("COM1", *session::LineFromValues(9600, "O_81")).ok());
}

TEST_F(SessionTest, CommandsInBothProtocols) {
  Open();
  // Seven-byte commands run with host.modbus off, and the MODBUS ones below run with it on.
  host.modbus = false;
  session::Exchange e = s.Read(Protocol::kSevenByte, 2, 128, 3);
  // Asking for a count of 3 still gives rxResult 1, with register 128's 250. e.check equals the
  // last byte of the written frame.
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes), "52 02 00 80 00 00 d4");
  EXPECT_EQ(e.rxResult, 1);
  EXPECT_EQ(e.regVal[0], 250);
  EXPECT_EQ(e.check, 0xd4);

  const std::uint16_t two[] = {1, 2};
  s.Write(Protocol::kSevenByte, 2, 102, two);
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes), "57 02 00 66 00 01 c0")
      << "the first value only";
  s.Modify(2, 0, 300);
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes), "4d 02 00 00 01 2c 7c");
  s.WriteLower(2, 128, 300);
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes), "77 02 00 80 01 2c 26");
  e = s.ReadLower(2, 128);
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes), "72 02 00 80 00 00 f4");

  host.modbus = true;
  // A MODBUS write sends both values and reports 2 in rxResult.
  e = s.Write(Protocol::kModbus, 2, 102, two);
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes),
            "02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(e.rxResult, 2);
  e = s.Read(Protocol::kModbus, 2, 102, 2);
  EXPECT_EQ(e.rxResult, 2);
  EXPECT_EQ(e.regVal[1], 2);
  const std::uint8_t bytes[] = {2, 3};
  // Crc returns the CRC of the given bytes and also leaves it in the link's Crc16.
  EXPECT_EQ(s.Crc(bytes), 0xD140);
  EXPECT_EQ(s.link().Crc16, 0xD140);
}

// Bytes that come after their exchange has ended are dropped before the
// next request and reported, so they never pass for its reply.
class LateBytesTest : public SessionTest, public link::FrameObserver {
 protected:
  // The fixture is also a FrameObserver, so LateBytes collects, in hex, each batch of bytes the
  // session drops before a request.
  LateBytesTest() { s.AddFrameObserver(this); }
  void LateBytes(std::span<const std::uint8_t> bytes, std::uint32_t) override {
    late.push_back(protocol::BytesToHex(std::vector<std::uint8_t>(bytes.begin(), bytes.end())));
  }
  std::vector<std::string> late;
};

TEST_F(LateBytesTest, ALateReplyIsNotTakenByTheNextRead) {
  Open();
  device->controller.set_reg(1, 0);
  device->controller.set_reg(128, 258);
  host.passes = 10;
  device->controller.faults().replyDelayMs = 150;
  // With the reply held back 150 ms, this read ends with nothing; the 100 ms wait after it lets
  // that reply reach the line.
  EXPECT_EQ(s.Read(Protocol::kSevenByte, 2, 128, 1).rxResult, 0);
  clock.WaitMs(100);  // the late reply arrives meanwhile
  device->controller.faults().replyDelayMs = 0;
  host.passes = 20;
  // The read of register 1 must first drop the stale frame and report it once, then take its own
  // reply of 0.
  const session::Exchange e = s.Read(Protocol::kSevenByte, 2, 1, 1);
  EXPECT_EQ(e.rxResult, 1);
  EXPECT_EQ(e.regVal[0], 0) << "register 1's own value, not 128's late 258";
  EXPECT_EQ(late, (std::vector<std::string>{"00 52 02 00 80 01 02 d7"}));

  // The same in MODBUS.
  host.modbus = true;
  host.passes = 10;
  device->controller.faults().replyDelayMs = 150;
  EXPECT_EQ(s.Read(Protocol::kModbus, 2, 128, 1).rxResult, 0);
  clock.WaitMs(100);
  device->controller.faults().replyDelayMs = 0;
  EXPECT_EQ(s.Read(Protocol::kModbus, 2, 1, 1).regVal[0], 0);
  // One more late batch, this one left by the MODBUS read.
  EXPECT_EQ(late.size(), 2u);
}

TEST_F(LateBytesTest, AnAcknowledgedModifyAndStrayBytesSpoilNoRead) {
  Open();
  // ackWrites makes the device answer a modify the session does not wait for, so that answer stays
  // on the line.
  device->controller.faults().ackWrites = true;
  s.Modify(2, 7, 300);
  device->controller.faults().ackWrites = false;
  device->controller.set_reg(128, 250);
  session::Exchange e = s.Read(Protocol::kSevenByte, 2, 128, 1);
  EXPECT_EQ(e.regVal[0], 250);
  // The next read drops the unawaited answer as late bytes and still reads 250.
  ASSERT_EQ(late.size(), 1u);

  // Stray bytes with no request behind them, given 5 ms to arrive.
  device->Send(protocol::HexToBytes("ff 00 ff"), 0);
  clock.WaitMs(5);
  e = s.Read(Protocol::kSevenByte, 2, 128, 1);
  EXPECT_EQ(e.rxResult, 1);
  EXPECT_EQ(late.back(), "ff 00 ff");
}

// Supplies a sampling run's inputs (station 2, one register, a chosen protocol) and records every
// start and every sample. onTaken lets a test change the device between samples.
class FakeRun : public session::SampleInputs, public session::SampleObserver {
 public:
  std::uint8_t Id() override { return 2; }
  std::uint16_t Count() override { return 1; }
  Protocol Proto() override { return protocol; }
  void SampleStarted(int counter) override { started.push_back(counter); }
  void SampleTaken(const session::Sample& s) override {
    taken.push_back(s);
    if (onTaken) onTaken(s);
  }
  Protocol protocol = Protocol::kSevenByte;
  std::vector<int> started;
  std::vector<session::Sample> taken;
  std::function<void(const session::Sample&)> onTaken;
};

TEST_F(SessionTest, SamplingRunReportsEverySampleWithItsExtremes) {
  Open();
  // Register 156 holds the integer part and 155 the fraction over 65536, so 25 and 0x4000 read as
  // 25.25.
  device->controller.set_reg(156, 25);
  device->controller.set_reg(155, 0x4000);
  FakeRun run;
  run.onTaken = [&](const session::Sample& t) {
    // After the second sample the integer part becomes -2, stored as 0xFFFE, so the third sample
    // reads -2 + 0.25 = -1.75. After the third the device falls silent, so the fourth fails.
    if (t.counter == 1) device->controller.set_reg(156, static_cast<std::uint16_t>(-2));
    if (t.counter == 2) device->controller.faults().silent = true;
  };
  // Four samples are asked for; the run still returns true even though the last one failed.
  EXPECT_TRUE(s.RunSampling(run, run, 4));
  ASSERT_EQ(run.taken.size(), 4u);
  EXPECT_EQ(run.started, (std::vector<int>{0, 1, 2, 3}));
  EXPECT_TRUE(run.taken[0].ok);
  EXPECT_FLOAT_EQ(run.taken[0].value, 25.25f);
  EXPECT_FLOAT_EQ(run.taken[0].lowest, 25.25f);
  EXPECT_FLOAT_EQ(run.taken[2].value, -1.75f);
  EXPECT_FLOAT_EQ(run.taken[2].highest, 25.25f);
  EXPECT_FLOAT_EQ(run.taken[2].lowest, -1.75f);
  EXPECT_FALSE(run.taken[3].ok);
  EXPECT_FLOAT_EQ(run.taken[3].lowest, -1.75f) << "a failed sample keeps the extremes";
}

TEST_F(SessionTest, SamplingRunStartsItsExtremesAtTheirLimitsAndEndsOnCancel) {
  Open();
  // 1500 with a zero fraction reads as exactly 1500.0, which leaves the lowest at its starting
  // 1000.
  device->controller.set_reg(156, 1500);
  FakeRun run;
  run.protocol = Protocol::kModbus;
  host.modbus = true;
  run.onTaken = [&](const session::Sample& t) {
    // Cancelling the clock after the third sample ends the run, which then returns false.
    if (t.counter == 2) clock.Cancel();
  };
  const std::size_t before = device->written.size();
  EXPECT_FALSE(s.RunSampling(run, run));
  EXPECT_EQ(run.taken.size(), 3u);
  EXPECT_FLOAT_EQ(run.taken[0].highest, 1500.0f);
  EXPECT_FLOAT_EQ(run.taken[0].lowest, 1000.0f);
  EXPECT_EQ(device->written.size() - before, 9u)
      << "three reads a sample (the integer part checked again), nothing after the cancel";
  // A MODBUS sample's first request reads register 0x9c, that is 156, the integer part.
  EXPECT_EQ(protocol::BytesToHex(device->written[before].bytes), "02 03 00 9c 00 01 44 17");
}

}  // namespace
}  // namespace pelk::testing

namespace pelk::testing {
namespace {

// The record as the tap fills it: one entry per exchange, in the order the
// exchanges ended, with the events between them.
class TapTest : public SessionTest {
 protected:
  // The tap is attached before any open, so the record's first entry is the port-opened event.
  TapTest() : tap(record, clock) { tap.Attach(s); }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    for (std::uint64_t q = record.firstSeq(); q < record.nextSeq(); ++q) {
      const traffic::Entry* e = record.Find(q);
      // Events show only their outcome text; exchanges also show their meaning, such as the
      // command and its value.
      out.push_back(traffic::OutcomeText(*e) + (e->isEvent ? "" : " " + e->meaning));
    }
    return out;
  }
  traffic::Record record;
  session::TrafficTap tap;
};

TEST_F(TapTest, ExchangesEventsAndANestedCommand) {
  Open();
  device->controller.set_reg(7, 9);
  // A read pressed inside the first read's wait ends first; it drops the
  // first read's reply, which has come meanwhile, and takes only its own.
  clock.After(15, [&] { s.Read(Protocol::kSevenByte, 2, 7, 1); });
  s.Read(Protocol::kSevenByte, 2, 128, 1);
  s.Modify(2, 0, 300);
  device->controller.faults().silent = true;
  s.Read(Protocol::kSevenByte, 2, 128, 1);
  device->controller.faults().silent = false;
  // A stray byte with no request; the MODBUS read after it drops it, which gives the second
  // late-bytes event.
  device->Send(protocol::HexToBytes("ff"), 0);
  clock.WaitMs(1);
  host.modbus = true;
  // forcedException 2 makes the device answer the read with exception 2, which the entry's meaning
  // spells out.
  device->controller.faults().forcedException = 2;
  s.Read(Protocol::kModbus, 2, 128, 1);
  s.Close();
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "port opened",
                         "late bytes dropped",
                         "ok R id 2 reg 7 → 9",
                         "no reply R id 2 reg 128",
                         "not awaited M id 2 reg 0 ← 300",
                         "no reply R id 2 reg 128",
                         "late bytes dropped",
                         "exception 2 fn 3 id 2 reg 128 ×1 → exception 2 (illegal data address)",
                         "port closed",
                     }));
  const traffic::Entry* opened = record.Find(record.firstSeq());
  EXPECT_EQ(opened->meaning, "COM1 9600 O_81");
  const traffic::Entry* nested = record.Find(record.firstSeq() + 2);
  // Entry 2 is the nested read, with a response time and its own request and reply bytes. Entry 3,
  // the outer read, has no response time.
  ASSERT_TRUE(nested->responseMs);
  EXPECT_EQ(protocol::BytesToHex(nested->request()), "52 02 00 07 00 00 5b");
  EXPECT_EQ(protocol::BytesToHex(nested->reply()), "00 52 02 00 07 00 09 64");
  EXPECT_FALSE(record.Find(record.firstSeq() + 3)->responseMs);
}

// A write the driver refuses is "not sent", beside an event with the
// driver's reason, both for the form's fixed passes and for the fast
// exchange; never "no reply". The next request goes out as usual.
TEST_F(TapTest, AWriteThatFailsIsNotSentWithItsReason) {
  Open();
  // failWrites makes every write on the port fail with the driver's input/output error.
  device->failWrites = true;
  const session::Exchange e = s.Read(Protocol::kSevenByte, 2, 128, 1);
  EXPECT_EQ(e.rxResult, 0);
  s.Modify(2, 0, 300);
  const session::Transaction t = s.Transact(
      protocol::RtuFraming(),
      protocol::RtuFraming().Wrap(2, protocol::MbReadPdu(protocol::kMbReadHolding, 128, 1)), {});
  EXPECT_EQ(t.verdict.outcome, traffic::Outcome::kNotSent);
  // The failure text names the port and the call, then gives the driver's reason.
  EXPECT_EQ(t.failure, "COM1: the write failed: Input/output error");
  EXPECT_FALSE(t.responseMs);
  device->failWrites = false;
  // With writes allowed again, the next read goes out and gets its answer as usual.
  s.Read(Protocol::kSevenByte, 2, 128, 1);
  const std::string failed = "write failed";
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "port opened",
                         failed,
                         "not sent R id 2 reg 128",
                         failed,
                         "not sent M id 2 reg 0 ← 300",
                         failed,
                         "not sent fn 3 id 2 reg 128 ×1",
                         "ok R id 2 reg 128 → 250",
                     }));
  const traffic::Entry* event = record.Find(record.firstSeq() + 1);
  EXPECT_EQ(event->meaning, "COM1: the write failed: Input/output error");
  // The write-failed event counts as a failure in the record.
  EXPECT_TRUE(traffic::IsFailure(*event));
  EXPECT_FALSE(record.Find(record.firstSeq() + 2)->responseMs);
}

}  // namespace
}  // namespace pelk::testing

namespace pelk::testing {
namespace {

// A value ramping across whole numbers, the way a process value does: every
// sample crosses one. Read 40-odd ms apart, the integer part from before a
// crossing and the fraction from after it would make a sample about one unit
// off its neighbours; the check read keeps every sample on the ramp.
TEST_F(SessionTest, SamplingRunNeverJoinsTheHalvesOfTwoValues) {
  // At 0.002 units per ms, 1.2 units a sample means samples about 600 ms apart.
  constexpr double kUnitsPerMs = 0.002;  // about 1.2 units a sample
  const std::uint64_t start = clock.Now();
  // move writes the current ramp value into the registers and schedules a copy of itself 3 ms
  // later, so the value changes between the reads of a single sample.
  std::function<void()> move = [&] {
    const double value = 20.0 + kUnitsPerMs * static_cast<double>(clock.Now() - start);
    // The value is 16.16 fixed point: 20.5 becomes 0x148000, whose high half 0x14 goes to register
    // 156 and low half 0x8000 to register 155.
    const auto fixed = static_cast<std::int32_t>(value * 65536.0);
    device->controller.set_reg(156, static_cast<std::uint16_t>(fixed >> 16));
    device->controller.set_reg(155, static_cast<std::uint16_t>(fixed & 0xFFFF));
    clock.After(3, move);
  };
  move();
  // Both protocols run over the same ramp, each on a freshly opened port.
  for (Protocol protocol : {Protocol::kSevenByte, Protocol::kModbus}) {
    Open();
    host.modbus = protocol == Protocol::kModbus;
    FakeRun run;
    run.protocol = protocol;
    // Without a count, the run takes 200 samples.
    EXPECT_TRUE(s.RunSampling(run, run));
    ASSERT_EQ(run.taken.size(), 200u);
    // Each inner sample is compared with the mean of its two neighbours, which on a straight ramp
    // is where it should lie.
    for (std::size_t i = 1; i + 1 < run.taken.size(); ++i) {
      ASSERT_TRUE(run.taken[i - 1].ok && run.taken[i].ok && run.taken[i + 1].ok) << i;
      const double between = (run.taken[i - 1].value + run.taken[i + 1].value) / 2.0;
      // A sample that reads the fraction again takes one exchange (60-odd
      // ms in MODBUS) longer, which the ramp turns into about 0.13; a torn
      // sample is off by about one.
      EXPECT_NEAR(run.taken[i].value, between, 0.3) << "sample " << i;
    }
    s.Close();
  }
}

TEST_F(SessionTest, AHangUpIsToldOnceForEachOpenPort) {
  Open();
  device->unplugged = true;
  // The first read on the unplugged device fails and marks the session as hung up.
  EXPECT_EQ(s.Read(Protocol::kSevenByte, 2, 128, 1).rxResult, 0);
  EXPECT_TRUE(s.HungUp());
  EXPECT_EQ(s.Read(Protocol::kSevenByte, 2, 128, 1).rxResult, 0);
  // CheckHangUp still reports the hang-up, but the observers were told only once.
  EXPECT_TRUE(s.CheckHangUp());
  EXPECT_EQ(std::count(events.begin(), events.end(), "hung up"), 1);
  s.Close();
  // Close clears the hang-up, so the next open starts fresh.
  EXPECT_FALSE(s.HungUp());
  device->unplugged = false;
  Open();
  EXPECT_FALSE(s.CheckHangUp());
  EXPECT_EQ(std::count(events.begin(), events.end(), "hung up"), 1);
}

TEST_F(SessionTest, AnRs485ModeTheDriverLacksIsANoticeOrAFailureAsAsked) {
  const auto line = *session::LineFromValues(9600, "O_81");
  // With kWhereSupported, a driver without RS-485 still opens, and a notice says so.
  EXPECT_TRUE(s.Open("COM1", line, session::Rs485::kWhereSupported).ok());
  ASSERT_FALSE(events.empty());
  EXPECT_EQ(events.back(), "notice COM1: the driver has no RS-485 mode; opened without it");
  s.Close();
  // With kRequired, the same missing mode becomes a line-settings failure.
  EXPECT_EQ(s.Open("COM1", line, session::Rs485::kRequired).failure,
            session::OpenOutcome::Failure::kSetState);
  device->rs485Capable = true;
  EXPECT_TRUE(s.Open("COM1", line, session::Rs485::kWhereSupported).ok());
  EXPECT_TRUE(device->rs485);
  // On a capable driver the mode is set, and the last event is not a notice.
  EXPECT_NE(events.back().rfind("notice", 0), 0u);
}

// Observers that come and go while the session lives, some from inside a
// notice: one gone is told nothing more, and none after it is skipped.
class Watcher : public session::PortObserver {
 public:
  // Registers itself with the session on construction and removes itself on destruction, so its
  // lifetime bounds the notices it receives.
  Watcher(session::Session& s, std::string name, std::vector<std::string>& log)
      : s_(s), name_(std::move(name)), log_(log) {
    s_.AddPortObserver(this);
  }
  ~Watcher() override { s_.RemovePortObserver(this); }
  void PortOpened(const std::string&, const link::LineState&) override { Tell("opened"); }
  void PortClosed() override { Tell("closed"); }
  void PortHungUp() override {
    Tell("hung up");
    // onHangUp runs inside the session's notice, which lets a test add or remove observers in the
    // middle of it.
    if (onHangUp) onHangUp();
  }
  std::function<void()> onHangUp;

 private:
  void Tell(const char* what) { log_.push_back(name_ + " " + what); }
  session::Session& s_;
  std::string name_;
  std::vector<std::string>& log_;
};

TEST_F(SessionTest, AnObserverGoneBeforeTheSessionIsToldNothingMore) {
  std::vector<std::string> log;
  // early is registered first and destroyed after the open, while late stays registered.
  auto early = std::make_unique<Watcher>(s, "early", log);
  Watcher late(s, "late", log);
  Open();
  early.reset();  // a use after free here is what the sanitizer run catches
  device->unplugged = true;
  // Only late hears the hang-up and the close; early was told only of the open.
  EXPECT_TRUE(s.CheckHangUp());
  s.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"early opened", "late opened", "late hung up",
                                           "late closed"}));
  EXPECT_EQ(events, (std::vector<std::string>{"opened COM1 9600 O_81", "hung up", "closed"}));
}

TEST_F(SessionTest, ObserversMayLeaveAndComeInsideANotice) {
  std::vector<std::string> log;
  // One that deletes itself when told of the hang-up, one that takes away
  // the observer after it, and one that adds a newcomer.
  auto* self = new Watcher(s, "self", log);
  // self deletes itself inside its own hang-up notice, and the session must go on to the next
  // observer.
  self->onHangUp = [self] { delete self; };
  Watcher remover(s, "remover", log);
  auto removed = std::make_unique<Watcher>(s, "removed", log);
  // remover unregisters removed, which comes after it in the list, so removed never hears the
  // hang-up.
  remover.onHangUp = [&] { s.RemovePortObserver(removed.get()); };
  std::unique_ptr<Watcher> newcomer;
  Watcher adder(s, "adder", log);
  // adder registers newcomer during the notice. The newcomer is not told of this hang-up but is
  // told of the close, after last.
  adder.onHangUp = [&] { newcomer = std::make_unique<Watcher>(s, "newcomer", log); };
  Watcher last(s, "last", log);
  Open();
  log.clear();
  device->unplugged = true;
  EXPECT_TRUE(s.CheckHangUp());
  EXPECT_EQ(log, (std::vector<std::string>{"self hung up", "remover hung up", "adder hung up",
                                           "last hung up"}))
      << "the newcomer hears of the next notice, the removed of none";
  log.clear();
  s.Close();
  EXPECT_EQ(log, (std::vector<std::string>{"remover closed", "adder closed", "last closed",
                                           "newcomer closed"}));
  EXPECT_EQ(events.back(), "closed") << "the fixture's observer, first of all, still told";
}

// A tap that goes before its session leaves nothing behind there: later
// frames and port events reach neither it nor its record.
TEST_F(SessionTest, ATapGoneBeforeItsSessionHearsNothingMore) {
  traffic::Record record;
  // The tap is owned here and destroyed before the session.
  auto tap = std::make_unique<session::TrafficTap>(record, clock);
  tap->Attach(s);
  Open();
  EXPECT_EQ(s.Read(Protocol::kSevenByte, 2, 128, 1).rxResult, 1);
  // The entry count after the open and one read.
  const std::uint64_t entries = record.nextSeq();
  EXPECT_GE(entries, 2u) << "opened, and the read";
  tap.reset();
  EXPECT_EQ(s.Read(Protocol::kSevenByte, 2, 128, 1).rxResult, 1);
  device->unplugged = true;
  s.CheckHangUp();
  s.Close();
  // The reads, the hang-up and the close that follow the tap's destruction add nothing to its
  // record.
  EXPECT_EQ(record.nextSeq(), entries);
  EXPECT_EQ(events.back(), "closed");
}

}  // namespace
}  // namespace pelk::testing
