// SPDX-License-Identifier: GPL-3.0-or-later
// The fast exchange on virtual time: a reply is taken the moment its framing
// says it is complete, a silence inside it ends it after the byte gap, and
// whatever the device does, the exchange ends, judged as the record judges.
#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "session/session.h"
#include "session/traffic_tap.h"
#include "tests/support/fake_host.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"
#include "traffic/record.h"

namespace pelk::testing {
namespace {

using traffic::Outcome;

// Members are built in declaration order, so clock must stay above opener and the session, host
// above the session, and record above the tap. Each of them takes references to those.
class FastExchange : public ::testing::Test {
 protected:
  FastExchange() : opener(clock), s(editions::kFull, clock, opener, host), tap(record, clock) {
    device = &opener.Add("ttyX");
    // Register 128 holds 250 (0x00fa), so a one-register read is answered with "02 03 02 00 fa 7c
    // 07": byte count 2, value 00 fa, then the CRC.
    device->controller.set_reg(128, 250);
    host.Attach(s.link());
    tap.Attach(s);
    s.SetSettleMs(0);
    // An EXPECT rather than an ASSERT, so a failed open is reported and each test still runs,
    // failing later on its own checks.
    EXPECT_TRUE(s.Open("ttyX", *session::LineFromValues(9600, "O_81")).ok());
  }

  // Station 2, command 'R', last field 0. For address 128 the frame is "52 02 00 80 00 00 d4":
  // 0x52 is 'R', then 02, then 00 80.
  std::vector<std::uint8_t> Read7(std::uint16_t address = 128) {
    std::vector<std::uint8_t> frame(protocol::kFrame7Len);
    protocol::BuildFrame7(std::span<std::uint8_t, 7>(frame.data(), 7), 'R', 2, address, 0);
    return frame;
  }
  // For the defaults the request is "02 03 00 80 00 01 85 d1", the same bytes the echo test
  // expects the adapter to hear back.
  std::vector<std::uint8_t> Read3(std::uint16_t address = 128, std::uint16_t n = 1) {
    return protocol::MbReadRequest(2, protocol::kMbReadHolding, address, n);
  }
  // The last exchange the record holds.
  const traffic::Entry& Last() {
    // `q-- > firstSeq` compares before it decrements, so the body sees nextSeq-1 down to firstSeq
    // and never wraps, even when firstSeq is 0. Events and sequence numbers that Find no longer
    // holds are skipped.
    for (std::uint64_t q = record.nextSeq(); q-- > record.firstSeq();) {
      const traffic::Entry* e = record.Find(q);
      if (e != nullptr && !e->isEvent) return *e;
    }
    // The failure is not fatal, and the caller still needs a reference, so the entry at firstSeq
    // is handed back.
    ADD_FAILURE() << "no exchange recorded";
    return *record.Find(record.firstSeq());
  }
  // Scans the whole record from oldest to newest. It is true at the first event entry of the given
  // kind, whatever exchanges lie around it.
  bool Recorded(traffic::Event event) {
    for (std::uint64_t q = record.firstSeq(); q < record.nextSeq(); ++q) {
      const traffic::Entry* e = record.Find(q);
      if (e != nullptr && e->isEvent && e->event == event) return true;
    }
    return false;
  }

  VirtualClock clock;
  SimPortOpener opener;
  SimDevice* device = nullptr;
  FakeHost host;
  session::Session s;
  traffic::Record record;
  session::TrafficTap tap;
  // A default FastTiming. Tests change its fields before calling Transact, and the session uses
  // whatever they hold at that call.
  link::FastTiming timing;
};

// What an exchange asks of its port outside the clock's waits (its looks:
// the drain before the request and the reads of the reply), and the waits.
struct Asked {
  int looks = 0;
  int waits = 0;
  // Set only while the clock's WaitInput runs. It lets the port tell the clock's own polling apart
  // from the exchange's looks.
  bool inWait = false;
};

class CountingClock : public VirtualClock {
 public:
  explicit CountingClock(Asked& asked) : asked_(asked) {}
  // Flags the wait around the base call, so any BytesWaiting made by the virtual clock while it
  // waits is counted as a wait and not as a look.
  void WaitInput(link::ByteStream& port, std::uint32_t ms) override {
    ++asked_.waits;
    asked_.inWait = true;
    VirtualClock::WaitInput(port, ms);
    asked_.inWait = false;
  }

 private:
  Asked& asked_;
};

class CountingPort : public SimPort {
 public:
  CountingPort(SimDevice& device, Asked& asked) : SimPort(device), asked_(asked) {}
  bool BytesWaiting(std::size_t& count) override {
    if (!asked_.inWait) ++asked_.looks;
    return SimPort::BytesWaiting(count);
  }
  // Each call is one look, even when nothing is waiting. It never blocks: got is zeroed first, so
  // a failed or empty look reports zero bytes, and false comes only when the byte count can't be
  // had.
  bool ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) override {
    ++asked_.looks;
    got = 0;
    std::size_t waiting = 0;
    if (!SimPort::BytesWaiting(waiting)) return false;
    // Reading min(waiting, max) keeps the copy inside dst even when more bytes are queued than the
    // caller has room for.
    if (waiting > 0) SimPort::Read(dst, std::min(waiting, max), got);
    return true;
  }

 private:
  Asked& asked_;
};

// The port is looked at once before the request (for late bytes) and once
// after each wait, never before the first wait of the reply, when nothing
// can have come yet; the timings stay those of the exchange.
TEST(FastExchangeLooks, OneLookAfterEachWaitAndNoneBeforeTheFirst) {
  // looks and waits are the exact counts expected. ms is the exchange's virtual duration, reply is
  // the expected hex (empty for none), and hungUp is what the transaction must report.
  struct Case {
    const char* what;
    std::function<void(SimDevice&, link::FastTiming&)> arrange;
    bool awaitsReply;
    int looks, waits;
    std::uint64_t ms;  // how long the exchange took
    std::string reply;
    bool hungUp = false;
  } cases[] = {
      {"a reply 7 ms after the request",
       [](SimDevice& d, link::FastTiming&) { d.Reply("02 03 02 00 fa 7c 07", 7); }, true, 2, 1, 7,
       "02 03 02 00 fa 7c 07"},
      {"a reply there as the request has drained: the wait ends at once",
       [](SimDevice& d, link::FastTiming&) { d.Reply("02 03 02 00 fa 7c 07", 0); }, true, 2, 1, 0,
       "02 03 02 00 fa 7c 07"},
      {"a reply split by a 5 ms pause",
       [](SimDevice& d, link::FastTiming&) {
         // The reply starts 7 ms after the request, and after its third byte the device pauses 5
         // ms. The exchange ends at 7 + 5 = 12 ms, after two waits and three looks: the drain,
         // then one after each wait.
         d.controller.faults().replyDelayMs = 7;
         d.controller.faults().pauseAfterByte = 3;
         d.controller.faults().pauseMs = 5;
       },
       true, 3, 2, 12, "02 03 02 00 fa 7c 07"},
      {"a silent device", [](SimDevice& d, link::FastTiming&) { d.answers = false; }, true, 2, 1,
       1000, ""},
      {"no response time-out: one look, no wait",
       [](SimDevice& d, link::FastTiming& t) {
         // With no device answer and a zero response time-out there is no wait at all. The drain
         // and one read are the only two looks, and no virtual time passes.
         d.answers = false;
         t.responseTimeoutMs = 0;
       },
       true, 2, 0, 0, ""},
      {"no response time-out and a reply there at once",
       [](SimDevice& d, link::FastTiming& t) {
         d.Reply("02 03 02 00 fa 7c 07", 0);
         t.responseTimeoutMs = 0;
       },
       true, 2, 0, 0, "02 03 02 00 fa 7c 07"},
      {"no reply awaited", [](SimDevice& d, link::FastTiming&) { d.answers = false; }, false, 2, 0,
       0, ""},
      {"an adapter pulled before the request: the wait ends at once, with a hang-up",
       [](SimDevice& d, link::FastTiming&) { d.unplugged = true; }, true, 2, 1, 0, "", true},
  };
  // Every case builds its own clock, device and link, so counts and time never carry over. The
  // link is used directly, without a Session, so its port can be a CountingPort.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Asked asked;
    CountingClock clock(asked);
    SimDevice device(clock);
    device.controller.set_reg(128, 250);
    FakeHost host;
    link::Link link(host, clock, {});
    link.hComm = std::make_unique<CountingPort>(device, asked);
    link::FastTiming timing;
    c.arrange(device, timing);
    // Function 3 to station 2 for one register at 128, the same bytes as the fixture's Read3().
    const std::vector<std::uint8_t> request = protocol::MbReadRequest(2, 3, 128, 1);
    const std::uint64_t start = clock.Now();
    const link::Transaction t =
        link.Transact(pelk::protocol::FramingOf(request), request, timing, c.awaitsReply);
    EXPECT_EQ(protocol::BytesToHex(t.reply), c.reply);
    EXPECT_EQ(clock.Now() - start, c.ms);
    EXPECT_EQ(asked.looks, c.looks);
    EXPECT_EQ(asked.waits, c.waits);
    EXPECT_EQ(t.hungUp, c.hungUp);
    // An unplugged adapter means the request is never written. Otherwise exactly one frame reaches
    // the device.
    EXPECT_EQ(device.written.size(), c.hungUp ? 0u : 1u);
  }
}

TEST_F(FastExchange, ACompleteReplyIsTakenTheMomentItIsComplete) {
  struct Case {
    const char* what;
    std::vector<std::uint8_t> request;
    std::string reply;
  } cases[] = {
      {"seven-byte read", Read7(), "00 52 02 00 80 00 fa ce"},
      {"function 3", Read3(), "02 03 02 00 fa 7c 07"},
  };
  for (const Case& c : cases) {
    // Each reply is scheduled 7 ms after the request. The exchange must end exactly then, because
    // the framing knows the reply is whole once its last byte is in.
    device->Reply(c.reply, 7);
    const std::uint64_t start = clock.Now();
    const session::Transaction t =
        s.Transact(pelk::protocol::FramingOf(c.request), c.request, timing);
    EXPECT_EQ(t.verdict.outcome, Outcome::kOk) << c.what << ": " << t.verdict.meaning;
    EXPECT_EQ(protocol::BytesToHex(t.reply), c.reply) << c.what;
    EXPECT_EQ(clock.Now() - start, 7u) << c.what << ": no byte gap, no fixed pass after the reply";
    ASSERT_TRUE(t.responseMs) << c.what;
    EXPECT_EQ(*t.responseMs, 7u) << c.what;
    EXPECT_EQ(Last().outcome, Outcome::kOk) << c.what;
    EXPECT_EQ(Last().responseMs, 7) << c.what;
  }
  // Transact goes through the record and the tap only, so row 0 of the form's grid stays empty.
  EXPECT_EQ(host.Row(0), "") << "the monitor grid shows the form's exchanges only";
}

// Each fault ends the exchange, with the outcome the record gives it.
TEST_F(FastExchange, EveryFaultEndsWithItsOutcome) {
  // ms is checked only when it is above 0. For example, the cut reply costs 5 ms until its first
  // bytes plus the 20 ms byte gap, which is 25. A silent device costs the full 1000.
  struct Case {
    const char* what;
    std::function<void()> arrange;
    std::vector<std::uint8_t> request;
    Outcome outcome;
    std::uint64_t ms;  // how long the exchange took
  } cases[] = {
      {"cut after 4 bytes, then silence", [&] { device->Reply("02 03 02 00", 5); }, Read3(),
       Outcome::kTooShort, 5 + 20},
      {"a silent device", [&] { device->answers = false; }, Read3(), Outcome::kNoReply, 1000},
      {"an exception", [&] { device->controller.faults().forcedException = 2; }, Read3(),
       Outcome::kException, 0},
      {"a reply with a bad check", [&] { device->controller.faults().badCheck = true; }, Read7(),
       Outcome::kBadCheck, 0},
      {"stray bytes before the reply", [&] { device->controller.faults().stray = {0x55}; }, Read3(),
       Outcome::kBadCheck, 0},
      {"another station answers", [&] { device->Reply("03 03 02 00 fa 41 c7", 5); }, Read3(),
       Outcome::kAnswersAnother, 5},
  };
  for (const Case& c : cases) {
    // All cases share the fixture's device, so answering is switched back on and the faults are
    // cleared before each case arranges its own.
    device->answers = true;
    device->controller.faults() = {};
    c.arrange();
    // The count is taken before the exchange, so the check after it proves exactly one frame was
    // written for this case.
    const std::size_t written = device->written.size();
    const std::uint64_t start = clock.Now();
    const session::Transaction t =
        s.Transact(pelk::protocol::FramingOf(c.request), c.request, timing);
    EXPECT_EQ(t.verdict.outcome, c.outcome) << c.what << ": " << t.verdict.meaning;
    EXPECT_EQ(Last().outcome, c.outcome) << c.what << ": the record agrees";
    if (c.ms > 0) {
      EXPECT_EQ(clock.Now() - start, c.ms) << c.what;
    }
    EXPECT_EQ(device->written.size(), written + 1) << c.what << ": one request, nothing after it";
    // Whatever the device sent beyond the reply goes with the next drain.
    device->answers = false;
    // 100 quiet ms let any bytes beyond the reply arrive now. The next case's drain takes them,
    // and they stay out of that case's reply.
    clock.WaitMs(100);
  }
}

// The rest of a cut reply that comes after the byte gap must not pass for
// the start of the next reply: the next request waits for a quiet line, and
// the rest goes as late bytes. In both protocols; without the wait the
// seven-byte replies would stay out of step, each taken 8 bytes at a time.
TEST_F(FastExchange, TheRestOfACutReplyIsNoPartOfTheNextReply) {
  for (const auto& request : {Read7(), Read3()}) {
    // Lets the previous protocol's leftovers arrive before this round starts.
    clock.WaitMs(100);
    device->controller.faults().replyDelayMs = 15;  // the device's turnaround
    device->controller.faults().pauseAfterByte = 5;
    // The reply comes 15 ms after the request, stops after byte 5, and resumes 30 ms later. The 20
    // ms byte gap ends the exchange first, as kTooShort, and the rest follows 30 − 20 = 10 ms
    // after it.
    device->controller.faults().pauseMs = 30;  // longer than the 20 ms byte gap
    EXPECT_EQ(s.Transact(pelk::protocol::FramingOf(request), request, timing).verdict.outcome,
              Outcome::kTooShort);
    // The rest is on its way already, due 10 ms after the cut, before the
    // next reply's first byte.
    device->controller.faults().pauseAfterByte = -1;
    for (int i = 0; i < 3; ++i) {
      const session::Transaction t =
          s.Transact(pelk::protocol::FramingOf(request), request, timing);
      EXPECT_EQ(t.verdict.outcome, Outcome::kOk) << i << ": " << t.verdict.meaning;
    }
    // The leftover bytes must show up as a late-bytes event and not be taken into any of the three
    // replies.
    EXPECT_TRUE(Recorded(traffic::Event::kLateBytes));
  }
}

TEST_F(FastExchange, AnExceptionIsTakenAfterItsFiveBytes) {
  device->controller.faults().forcedException = 2;
  // A reply read past its 5 bytes would wait the 500 ms pause, so the 50 ms bound shows the
  // exception was taken at its own length.
  device->controller.faults().pauseAfterByte = 5;  // anything after byte 5 would come much later
  device->controller.faults().pauseMs = 500;
  const std::uint64_t start = clock.Now();
  const session::Transaction t = s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  EXPECT_EQ(t.verdict.outcome, Outcome::kException);
  EXPECT_EQ(t.verdict.exceptionCode, 2);
  EXPECT_EQ(t.reply.size(), 5u);
  EXPECT_LT(clock.Now() - start, 50u);
}

TEST_F(FastExchange, AFloodingDeviceIsBoundedAndTheRestIsLateBytes) {
  device->flood = true;
  const session::Transaction t = s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  EXPECT_NE(t.verdict.outcome, Outcome::kOk);
  // 260 is 5 + 255, the longest RTU reply, so the flood is cut at that length.
  EXPECT_LE(t.reply.size(), 260u);
  device->flood = false;
  // Two bytes arrive before the next request. Its drain should log them as late bytes.
  device->Send({0x01, 0x02}, 0);
  s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  EXPECT_TRUE(Recorded(traffic::Event::kLateBytes));
}

TEST_F(FastExchange, ACancelEndsTheWaitAtOnceAndNothingMoreGoesOut) {
  device->answers = false;
  // The cancel fires inside the response wait. The exchange must end at exactly 30 ms, not at the
  // 1000 ms time-out.
  clock.At(clock.Now() + 30, [&] { clock.Cancel(); });
  const std::uint64_t start = clock.Now();
  const session::Transaction t = s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  EXPECT_TRUE(t.cancelled);
  EXPECT_EQ(clock.Now() - start, 30u);
  const std::size_t written = device->written.size();
  // A cancel persists: a later Transact returns cancelled at once and writes nothing to the
  // device.
  EXPECT_TRUE(s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing).cancelled);
  EXPECT_EQ(device->written.size(), written);
}

TEST_F(FastExchange, AnAdapterPulledDuringTheWaitIsNoReplyAndAHangUp) {
  device->answers = false;
  // The unplug happens 40 ms into the wait. The hang-up ends the wait there, and the outcome is
  // still no reply.
  clock.At(clock.Now() + 40, [&] { device->unplugged = true; });
  const std::uint64_t start = clock.Now();
  const session::Transaction t = s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  EXPECT_EQ(t.verdict.outcome, Outcome::kNoReply);
  EXPECT_EQ(clock.Now() - start, 40u) << "the hang-up ends the wait";
  EXPECT_TRUE(s.HungUp());
  EXPECT_TRUE(Recorded(traffic::Event::kHangUp));
}

TEST_F(FastExchange, TheEchoIsCheckedAndTakenOff) {
  // With echo on, the adapter hears its own request first. The exchange compares those bytes with
  // the request and strips them before judging the reply.
  timing.echo = true;
  const std::vector<std::uint8_t> request = Read3();
  struct Case {
    const char* what;
    std::string bytes;  // echo and reply, as the adapter hears them
    Outcome outcome;
  } cases[] = {
      {"echo and reply", "02 03 00 80 00 01 85 d1 02 03 02 00 fa 7c 07", Outcome::kOk},
      {"echo differs", "02 03 00 81 00 01 d4 11 02 03 02 00 fa 7c 07", Outcome::kEchoDiffers},
      {"no echo at all", "", Outcome::kEchoMissing},
  };
  // The device itself is silenced, so the scripted bytes are the only thing on the line. The empty
  // case sends nothing, which gives kEchoMissing.
  device->answers = false;
  for (const Case& c : cases) {
    if (!std::string(c.bytes).empty()) device->Reply(c.bytes, 2);
    const session::Transaction t = s.Transact(pelk::protocol::FramingOf(request), request, timing);
    EXPECT_EQ(t.verdict.outcome, c.outcome) << c.what;
    EXPECT_EQ(Last().outcome, c.outcome) << c.what;
    if (c.outcome == Outcome::kOk) {
      EXPECT_EQ(protocol::BytesToHex(t.reply), "02 03 02 00 fa 7c 07");
    }
    clock.WaitMs(100);
  }
}

TEST_F(FastExchange, TheRequestGapKeepsTheLineQuietBeforeTheNextRequest) {
  timing.requestGapMs = 30;
  s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  const std::uint64_t replied = clock.Now();
  s.Transact(pelk::protocol::FramingOf(Read3()), Read3(), timing);
  ASSERT_GE(device->written.size(), 2u);
  // The second request goes out exactly requestGapMs after the first exchange ended, with the line
  // quiet in between.
  EXPECT_EQ(device->written.back().at - replied, 30u);
}

// The form's commands the fast way (pelk-cli --fast): the same frames and
// link state, without the fixed passes and waits.
TEST_F(FastExchange, TheCommandsTheFastWay) {
  s.SetFast(timing);
  std::uint64_t start = clock.Now();
  // This first read happens with the form's MODBUS box off, and its result is overwritten
  // unchecked. The decoder follows the box when decoding, so the checked read is the one with the
  // box on.
  session::Exchange e = s.Read(session::Protocol::kModbus, 2, 128, 1);
  host.modbus = true;
  e = s.Read(session::Protocol::kModbus, 2, 128, 1);
  EXPECT_EQ(e.rxResult, 1);
  EXPECT_EQ(e.regVal[0], 250);
  EXPECT_EQ(host.Row(1), "02 03 02 00 fa 7c 07") << "the form's commands still show";
  host.modbus = false;
  start = clock.Now();
  e = s.Read(session::Protocol::kSevenByte, 2, 128, 1);
  EXPECT_EQ(e.rxResult, 1);
  // Zero virtual time: the fast way has no initial wait or fixed passes, and the simulated reply
  // is there at once.
  EXPECT_EQ(clock.Now() - start, 0u) << "the simulated device answers at once";
  const std::uint16_t values[] = {7};
  start = clock.Now();
  s.Write(session::Protocol::kSevenByte, 2, 128, values);
  EXPECT_EQ(clock.Now() - start, 0u) << "no 50 ms wait after W";
  EXPECT_EQ(device->controller.reg(128), 7);
  // Leaving fast mode brings back the form's 50 ms wait after W, as the next check shows.
  s.SetFast(std::nullopt);
  start = clock.Now();
  s.Write(session::Protocol::kSevenByte, 2, 128, values);
  EXPECT_EQ(clock.Now() - start, 50u) << "the form's way waits again";
}

TEST_F(FastExchange, WhatPollsTakesTurnsWithTheForm) {
  std::vector<std::string> order;
  // The reply is due 50 ms after the request, so at 10 ms the exchange is still waiting and the
  // line is busy.
  device->Reply("00 52 02 00 80 00 fa ce", 50);
  clock.At(clock.Now() + 10, [&] {
    EXPECT_TRUE(s.LineBusy());
    EXPECT_TRUE(s.FastInFlight());
    s.WhenLineFree([&] { order.push_back("form command"); });
  });
  s.Transact(pelk::protocol::FramingOf(Read7()), Read7(), timing);
  order.push_back("after the exchange");
  ASSERT_EQ(order.size(), 2u);
  // The queued command runs when the exchange ends, before Transact returns, so it comes ahead of
  // the caller's next step.
  EXPECT_EQ(order[0], "form command") << "it starts when the exchange has ended";
  EXPECT_FALSE(s.LineBusy());
  bool ran = false;
  s.WhenLineFree([&] { ran = true; });
  EXPECT_TRUE(ran) << "a free line runs it at once";
}

}  // namespace
}  // namespace pelk::testing
