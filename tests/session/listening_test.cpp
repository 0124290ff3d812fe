// SPDX-License-Identifier: GPL-3.0-or-later
// A session that listens to a line on virtual time: the port opened without
// driving the line, never written, every command refused with the reason,
// the heard bytes timed as they are read, a hang-up told.
#include "session/listening.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "session/listener.h"
#include "session/session.h"
#include "tests/support/fake_host.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_micro_clock.h"

namespace pelk::testing {
namespace {

using session::Heard;
using session::Protocol;

// Puts a session into listening mode on a simulated COM1 and checks that it only listens. The port
// opens at 19200 E_81 with RTS and DTR low and no wait. Every command, and even the link's own
// write, is refused with session::kListeningRefusal, and the device's onWrite fails the test if a
// single byte reaches it. The fixture is also the session's PortObserver and records each open,
// failure, close, hang-up and notice as one string in events, which tests compare whole. Heard
// bytes are pulled with WaitHeard against a microsecond clock built on the same virtual clock, and
// a Listener turns them into request and reply entries. After Close the port opens normally and
// commands go out again, while an MBAP gateway is refused because it has no line.
class ListeningTest : public ::testing::Test, public session::PortObserver {
 protected:
  // gateways is built on opener, and the session on gateways, so the member declaration order
  // below is what makes these references valid.
  ListeningTest() : opener(clock), gateways(opener), s(editions::kFull, clock, gateways, host) {
    device = &opener.Add("COM1");
    // A port that is written fails the test, whoever writes it.
    device->onWrite = [](std::span<const std::uint8_t> bytes) {
      // ADD_FAILURE is non-fatal, so the test keeps running and its own checks still report what
      // the session did after the write.
      ADD_FAILURE() << "a listening port was written " << bytes.size() << " bytes";
    };
    host.Attach(s.link());
    s.AddPortObserver(this);
  }

  void PortOpened(const std::string& name, const link::LineState& line) override {
    // Each observer call becomes one string, so a test can compare the whole sequence of port
    // events as one vector.
    events.push_back("opened " + name + " " + session::LineText(line));
  }
  void PortOpenFailed(const std::string& name, const session::OpenOutcome& o) override {
    events.push_back("failed " + name + ": " + o.reason);
  }
  void PortClosed() override { events.push_back("closed"); }
  void PortHungUp() override { events.push_back("hung up"); }
  void PortNotice(const std::string& text) override { events.push_back("notice " + text); }

  void Listen() {
    // The driver raises RTS at every open; listening drops it.
    device->rts = true;
    ASSERT_TRUE(s.Listen("COM1", *session::LineFromValues(19200, "E_81")).ok());
    // The open's own events are cleared, so each test sees only what its own steps cause.
    events.clear();
  }

  VirtualClock clock;
  // micro gives the virtual clock's milliseconds in microseconds, so a Send delay of 7 ms shows up
  // as 7000 µs in Heard::atUs.
  VirtualMicroClock micro{clock};
  SimPortOpener opener;
  SimGatewayOpener gateways;
  FakeHost host;
  session::Session s;
  SimDevice* device;
  std::vector<std::string> events;
};

TEST_F(ListeningTest, OpensWithRtsDroppedAndTheLineSetWithoutWaiting) {
  device->rts = true;
  const std::uint64_t start = clock.Now();
  ASSERT_TRUE(s.Listen("COM1", *session::LineFromValues(19200, "E_81")).ok());
  EXPECT_TRUE(s.Listening());
  // Listening drops the RTS raised above and leaves DTR low, so the line is not driven.
  EXPECT_FALSE(device->rts);
  EXPECT_FALSE(device->dtr);
  // The line settings are applied exactly as given.
  EXPECT_EQ(device->state, *session::LineFromValues(19200, "E_81"));
  EXPECT_EQ(clock.Now(), start);  // the first bytes heard may come at once
  EXPECT_EQ(events,
            (std::vector<std::string>{"opened COM1 19200 E_81",
                                      "notice COM1: listening to the line; nothing is sent"}));
  s.Close();
  EXPECT_FALSE(s.Listening());
}

TEST_F(ListeningTest, EveryCommandRefusesWithTheReasonAndNothingIsWritten) {
  Listen();
  // Fixed inputs give RunSampling something to ask for; it must still return false while
  // listening.
  struct FakeInputs : session::SampleInputs {
    std::uint8_t Id() override { return 2; }
    std::uint16_t Count() override { return 1; }
    Protocol Proto() override { return Protocol::kModbus; }
  } inputs;
  session::SampleObserver samples;
  const std::vector<std::uint8_t> request = protocol::HexToBytes("02 03 00 80 00 01 85 E8");
  struct Case {
    const char* name;
    std::function<void()> run;
  } cases[] = {
      {"read seven-byte", [&] { EXPECT_EQ(s.Read(Protocol::kSevenByte, 2, 128, 1).rxResult, 0); }},
      {"read MODBUS", [&] { EXPECT_EQ(s.Read(Protocol::kModbus, 2, 128, 2).rxResult, 0); }},
      {"write",
       [&] {
         const std::uint16_t v[] = {1, 2};
         s.Write(Protocol::kModbus, 2, 128, v);
       }},
      {"broadcast",
       [&] {
         const std::uint16_t v[] = {7};
         s.WriteBroadcast(128, v);
       }},
      {"modify", [&] { s.Modify(2, 128, 5); }},
      {"read lower", [&] { s.ReadLower(2, 128); }},
      {"write lower", [&] { s.WriteLower(2, 128, 5); }},
      {"probe", [&] { s.Probe(2); }},
      {"sampling run", [&] { EXPECT_FALSE(s.RunSampling(inputs, samples, 3)); }},
      {"transaction",
       [&] {
         const session::Transaction t =
             s.Transact(protocol::RtuFraming(), request, link::FastTiming{});
         EXPECT_EQ(t.verdict.outcome, traffic::Outcome::kNotSent);
         EXPECT_EQ(t.failure, session::kListeningRefusal);
       }},
  };
  // Each command must give exactly this one notice and no other event.
  const std::string refusal = "notice " + std::string(session::kListeningRefusal);
  for (const Case& c : cases) {
    events.clear();
    c.run();
    EXPECT_EQ(events, std::vector<std::string>{refusal}) << c.name;
  }
  EXPECT_TRUE(device->written.empty());
  EXPECT_TRUE(s.Listening());
}

TEST_F(ListeningTest, ThePortItselfTakesNoWriteEvenPastTheCommands) {
  Listen();
  // The link's own operations, as a caller that never asked the session.
  s.link().MbReadHolding(2, 128, 1);
  // These calls go straight to the link and skip the session's command refusal, so only the port's
  // own guard keeps them off the line.
  s.link().XRead('R', 2, 128);
  // Set to 1 first, so the check below proves that the refused Write reset it to 0.
  std::size_t written = 1;
  const std::uint8_t byte = 0x55;
  EXPECT_FALSE(s.link().hComm->Write(&byte, 1, written));
  EXPECT_EQ(written, 0u);
  // The port records the same refusal text as its last failure, for whoever asks why the write
  // failed.
  EXPECT_EQ(s.link().hComm->LastFailure().reason, session::kListeningRefusal);
  EXPECT_TRUE(device->written.empty());
}

TEST_F(ListeningTest, HeardBytesComeWithTheirReadTimes) {
  Listen();
  std::vector<std::uint8_t> buffer(64);
  const std::int64_t start = micro.NowUs();
  // Both sends are scheduled from the same moment, 7 ms and 12 ms ahead. Each is read as its own
  // chunk with its own time.
  device->Send({0x02, 0x03, 0x00}, 7);
  device->Send({0x80, 0x00, 0x01}, 12);

  // A 100 ms deadline, well past both chunks; each call returns as soon as one chunk has been
  // read.
  Heard h = s.WaitHeard(micro, start + 100000, buffer);
  ASSERT_EQ(h.kind, Heard::Kind::kBytes);
  EXPECT_EQ(h.atUs, start + 7000);
  EXPECT_EQ(std::vector<std::uint8_t>(buffer.begin(), buffer.begin() + h.count),
            (std::vector<std::uint8_t>{0x02, 0x03, 0x00}));
  h = s.WaitHeard(micro, start + 100000, buffer);
  ASSERT_EQ(h.kind, Heard::Kind::kBytes);
  EXPECT_EQ(h.atUs, start + 12000);
  EXPECT_EQ(h.count, 3u);

  // Nothing more: the wait ends at its deadline, not before, and a deadline
  // already passed ends it at once.
  h = s.WaitHeard(micro, start + 30500, buffer);
  EXPECT_EQ(h.kind, Heard::Kind::kQuiet);
  // The deadline is 30.5 ms after start. The wait ends on a millisecond step at or after it, so
  // within 500 µs of it.
  EXPECT_GE(h.atUs, start + 30500);
  EXPECT_LE(h.atUs, start + 31000);
  const std::int64_t now = micro.NowUs();
  // With a deadline 1 µs in the past, the wait returns kQuiet without moving the clock.
  h = s.WaitHeard(micro, now - 1, buffer);
  EXPECT_EQ(h.kind, Heard::Kind::kQuiet);
  EXPECT_EQ(micro.NowUs(), now);
  // Listening until Ctrl-C: a deadline as far as the type goes.
  device->Send({0x55}, 3);
  // With the deadline at the largest int64, the wait can end only on bytes, which here arrive at
  // now + 3 ms.
  h = s.WaitHeard(micro, std::numeric_limits<std::int64_t>::max(), buffer);
  ASSERT_EQ(h.kind, Heard::Kind::kBytes);
  EXPECT_EQ(h.atUs, now + 3000);
}

// A reader that wakes late for its deadline (a loaded machine) cannot tell
// when what it finds came: a reply that an adapter handed over in two chunks
// 16 ms apart, the second read 10 ms late, is one frame, not cut at the byte
// gap.
TEST_F(ListeningTest, AReaderWakingLateCutsNoFrame) {
  Listen();
  // From lateFrom on, every read comes 10 ms after the line delivered.
  struct LateClock : session::MicroClock {
    explicit LateClock(VirtualClock& c) : clock(c) {}
    std::int64_t NowUs() override {
      const std::uint64_t t = clock.Now();
      // Before lateFrom this clock reads like micro; from then on it adds 10 ms. The second chunk,
      // delivered at 36 ms, is therefore seen at 46 ms, and its gap after the first chunk at 20 ms
      // looks like 26 ms instead of 16.
      return static_cast<std::int64_t>(t) * 1000 + (t >= lateFrom ? 10000 : 0);
    }
    VirtualClock& clock;
    std::uint64_t lateFrom = std::numeric_limits<std::uint64_t>::max();
  } late{clock};
  const std::vector<std::uint8_t> request =
      protocol::RtuFraming().Wrap(2, protocol::MbReadPdu(3, 128, 1));
  const std::vector<std::uint8_t> reply =
      protocol::RtuFraming().Wrap(2, std::vector<std::uint8_t>{0x03, 0x02, 0x00, 0xFA});
  const auto start = clock.Now();
  device->Send(request, 10);
  device->Send({reply.begin(), reply.begin() + 4}, 20);
  device->Send({reply.begin() + 4, reply.end()}, 36);
  // Set after the sends, so only the read of the final chunk is late.
  late.lateFrom = start + 36;

  // The monitor settings are taken from the same 19200 E_81 line that listening opened.
  session::Listener listener(
      s, late, session::MonitorSettingsFor(*session::LineFromValues(19200, "E_81"), {}));
  std::vector<monitor::Entry> out;
  // Runs at most 20 passes of up to 200 ms each, stopping as soon as two entries are out.
  for (int i = 0; i < 20 && out.size() < 2; ++i) listener.Run(late.NowUs() + 200000, out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0].kind, monitor::Kind::kRequest);
  EXPECT_EQ(out[1].kind, monitor::Kind::kReply);
  EXPECT_EQ(out[1].outcome, traffic::Outcome::kOk);
  // The reply entry holds every byte of both chunks as one frame.
  EXPECT_EQ(out[1].bytes, reply);
}

TEST_F(ListeningTest, AHangUpIsToldOnceAndEndsTheWait) {
  Listen();
  std::vector<std::uint8_t> buffer(16);
  // The port disappears 40 ms into a one-second wait.
  clock.After(40, [&] { device->unplugged = true; });
  const Heard h = s.WaitHeard(micro, micro.NowUs() + 1000000, buffer);
  EXPECT_EQ(h.kind, Heard::Kind::kHungUp);
  // atUs is absolute: the virtual clock stood at 0 when the wait began, so the hang-up shows at
  // 40000 µs.
  EXPECT_EQ(h.atUs, 40000);
  EXPECT_EQ(events, std::vector<std::string>{"hung up"});
  // A second wait on the hung-up port returns kHungUp again but tells the observers nothing new.
  EXPECT_EQ(s.WaitHeard(micro, micro.NowUs() + 1000, buffer).kind, Heard::Kind::kHungUp);
  EXPECT_EQ(events, std::vector<std::string>{"hung up"});
}

TEST_F(ListeningTest, ACancelledClockEndsTheWait) {
  Listen();
  std::vector<std::uint8_t> buffer(16);
  // Cancelling the clock 5 ms in ends a wait that would otherwise last a second.
  clock.After(5, [&] { clock.Cancel(); });
  EXPECT_EQ(s.WaitHeard(micro, micro.NowUs() + 1000000, buffer).kind, Heard::Kind::kCancelled);
}

TEST_F(ListeningTest, MbapHasNoLineToListenTo) {
  SimDevice& gw = opener.Add("tcp://gw");
  // A write to the gateway fails the test as well.
  gw.onWrite = device->onWrite;
  const session::OpenOutcome o = s.Listen("tcp://gw", *session::LineFromValues(9600, "O_81"));
  EXPECT_EQ(o.failure, session::OpenOutcome::Failure::kOpen);
  EXPECT_NE(o.reason.find("rtu+tcp://"), std::string::npos) << o.reason;
  EXPECT_FALSE(s.IsOpen());
  EXPECT_FALSE(gw.held);
  EXPECT_EQ(events, std::vector<std::string>{"failed tcp://gw: " + o.reason});
}

TEST_F(ListeningTest, AfterListeningTheCommandsGoOutAgain) {
  Listen();
  s.Close();
  // The write guard is lifted before reopening, because commands now write to the device.
  device->onWrite = nullptr;
  device->controller.set_reg(128, 250);
  ASSERT_TRUE(s.Open("COM1", *session::LineFromValues(9600, "O_81")).ok());
  EXPECT_FALSE(s.Listening());
  host.modbus = true;
  // A MODBUS read of one register returns one value after exactly one written frame.
  EXPECT_EQ(s.Read(Protocol::kModbus, device->controller.id(), 128, 1).rxResult, 1);
  EXPECT_EQ(device->written.size(), 1u);
}

}  // namespace
}  // namespace pelk::testing
