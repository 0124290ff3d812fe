// SPDX-License-Identifier: GPL-3.0-or-later
// The commands over a MODBUS TCP connection, on virtual time against the
// controller model behind a simulated gateway: every MODBUS frame goes out
// in MBAP with the next transaction ID, a reply to an earlier request is
// late bytes and the wait goes on, a bad header is never a value, and the
// seven-byte protocol is refused with the reason.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/mbap.h"
#include "protocol/modbus.h"
#include "session/session.h"
#include "session/traffic_tap.h"
#include "tests/support/fake_host.h"
#include "tests/support/sim_port.h"
#include "traffic/record.h"
#include "watch/poller.h"

namespace pelk::testing {
namespace {

using protocol::BytesToHex;
using protocol::HexToBytes;
using session::Protocol;
using traffic::Outcome;

// Fixture for a session that talks to a simulated MODBUS TCP gateway on virtual time, with a
// traffic tap recording every exchange so tests can read back the outcome lines.
class Gateway : public ::testing::Test {
 protected:
  // Members are built in declaration order, so the clock exists before the port openers that take
  // it, and the record exists before the tap that writes into it.
  Gateway()
      : serial(clock), ports(serial), s(editions::kFull, clock, ports, host), tap(record, clock) {
    device = &serial.Add(kName);
    // 250 is 0xfa, the "00 fa" at the end of the expected replies.
    device->controller.set_reg(128, 250);
    // Captures this rather than the pointer's current value, so a test can swap device->responder
    // and later answers use the new one.
    device->responder = [this](std::span<const std::uint8_t> request) {
      return MbapAnswer(device->controller, request);
    };
    // The host and the tap are attached before Open so that the "port opened" line is already in
    // the record; the first test checks for it.
    host.Attach(s.link());
    host.modbus = true;
    tap.Attach(s);
    EXPECT_TRUE(s.Open(kName, *session::LineFromValues(9600, "O_81")).ok());
  }
  std::vector<std::string> Lines() const {
    std::vector<std::string> out;
    // Sequence numbers run from firstSeq up to but not including nextSeq, and every one in that
    // range is expected to be found.
    for (std::uint64_t q = record.firstSeq(); q < record.nextSeq(); ++q) {
      const traffic::Entry* e = record.Find(q);
      out.push_back(traffic::OutcomeText(*e) + " " + e->meaning);
    }
    return out;
  }
  // Sends one holding-register read of register 128 to station 2, wrapped by the session's MODBUS
  // framing, with only the response timeout changed.
  session::Transaction Read128(std::uint32_t timeoutMs = 1000) {
    link::FastTiming timing;
    timing.responseTimeoutMs = timeoutMs;
    const protocol::Framing& f = *s.FramingOf(Protocol::kModbus);
    return s.Transact(f, f.Wrap(2, protocol::MbReadPdu(protocol::kMbReadHolding, 128, 1)), timing);
  }

  static constexpr const char* kName = "tcp://127.0.0.1:5020";
  VirtualClock clock;
  SimPortOpener serial;
  SimGatewayOpener ports;
  FakeHost host;
  session::Session s;
  traffic::Record record;
  session::TrafficTap tap;
  SimDevice* device;
};

// The MBAP length 6 counts the unit byte plus the five PDU bytes 03 00 80 00 01. The first request
// carries transaction 00 00 and the second carries 00 01. The reply's length 5 covers the unit, fn
// 03, byte count 02 and the value 00 fa.
TEST_F(Gateway, TheFormsCommandsAndTheFastWayGoInMbapWithTheNextTransaction) {
  const session::Exchange e = s.Read(Protocol::kModbus, 2, 128, 1);
  EXPECT_EQ(e.rxResult, 1);
  EXPECT_EQ(e.regVal[0], 250);
  EXPECT_FALSE(e.hasCheck) << "CHKSUM shows no invented value";
  const session::Transaction t = Read128();
  EXPECT_EQ(t.verdict.outcome, Outcome::kOk) << t.verdict.meaning;
  ASSERT_EQ(device->written.size(), 2u);
  EXPECT_EQ(BytesToHex(device->written[0].bytes), "00 00 00 00 00 06 02 03 00 80 00 01");
  EXPECT_EQ(BytesToHex(device->written[1].bytes), "00 01 00 00 00 06 02 03 00 80 00 01");
  EXPECT_EQ(BytesToHex(t.reply), "00 01 00 00 00 05 02 03 02 00 fa");
  EXPECT_EQ(Lines().front(), "port opened tcp://127.0.0.1:5020 set on the gateway");
}

// After the first read, the next request is transaction 1. The stale copy uses an offset of -1, so
// it carries transaction 0 and is 11 bytes long: a 7-byte header plus 03 02 00 fa. That count is
// the one the late-bytes line reports.
TEST_F(Gateway, AReplyWithThePreviousTransactionIsLateAndTheRightOneIsTaken) {
  Read128();
  // The gateway answers the next request twice late: first the previous
  // transaction's reply again, 3 ms on the right one.
  device->responder = [this](std::span<const std::uint8_t> request) {
    device->Send(MbapAnswer(device->controller, request, -1), 2);
    return MbapAnswer(device->controller, request);
  };
  device->responderDelayMs = 5;
  const session::Transaction t = Read128();
  EXPECT_EQ(t.verdict.outcome, Outcome::kOk) << t.verdict.meaning;
  EXPECT_EQ(BytesToHex(t.reply), "00 01 00 00 00 05 02 03 02 00 fa");
  const std::vector<std::string> lines = Lines();
  ASSERT_GE(lines.size(), 2u);
  EXPECT_EQ(lines[lines.size() - 2], "late bytes dropped 11 bytes");
  EXPECT_EQ(lines.back(), "ok fn 3 id 2 reg 128 ×1 → 250");
}

// Each case breaks one header field: a nonzero protocol ID, a zero length, a 0x012c length, or a
// length of 4 when 5 bytes follow.
TEST_F(Gateway, ABadHeaderIsNeverAValue) {
  struct Case {
    const char* what;
    const char* reply;  // to transaction 0
  } cases[] = {
      {"protocol ID 1", "00 00 00 01 00 05 02 03 02 00 fa"},
      {"length 0", "00 00 00 00 00 00"},
      {"length 300", "00 00 00 00 01 2c 02 03 02 00 fa"},
      {"a length that disagrees with the PDU", "00 00 00 00 00 04 02 03 02 00 fa"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::vector<std::uint8_t> bad = HexToBytes(c.reply);
    // The request's transaction ID is copied in so that only the header field under test is wrong.
    device->responder = [&](std::span<const std::uint8_t> request) {
      std::vector<std::uint8_t> r = bad;
      r[0] = request[0];  // the request's transaction ID
      r[1] = request[1];
      return r;
    };
    const session::Exchange e = s.Read(Protocol::kModbus, 2, 128, 1);
    EXPECT_LT(e.rxResult, 0);
    EXPECT_EQ(record.Find(record.nextSeq() - 1)->outcome, Outcome::kBadHeader);
    clock.WaitMs(600);  // whatever is left goes before the next case
  }
}

// Each read must cost exactly its 200 ms timeout on the virtual clock, with no extra waiting added
// by earlier failures.
TEST_F(Gateway, AServerThatNeverAnswersCostsOneTimeOutEveryTime) {
  device->responder = [](std::span<const std::uint8_t>) { return std::vector<std::uint8_t>{}; };
  for (int i = 0; i < 3; ++i) {
    const std::uint64_t start = clock.Now();
    const session::Transaction t = Read128(200);
    EXPECT_EQ(t.verdict.outcome, Outcome::kNoReply);
    EXPECT_EQ(clock.Now() - start, 200u);
  }
}

// Both the read and the write are refused before anything is sent, and each refusal adds the same
// notice line.
TEST_F(Gateway, TheSevenByteProtocolIsRefusedWithTheReason) {
  const session::Exchange e = s.Read(Protocol::kSevenByte, 2, 128, 1);
  EXPECT_EQ(e.rxResult, 0);
  s.Modify(2, 0, 1);
  EXPECT_TRUE(device->written.empty()) << "nothing went out";
  const std::string said =
      "notice the seven-byte protocol needs a serial line: use rtu+tcp:// or rfc2217://";
  EXPECT_EQ(Lines(), (std::vector<std::string>{
                         "port opened tcp://127.0.0.1:5020 set on the gateway", said, said}));
}

// The watch list over the gateway: its MODBUS rows merged into one MBAP read,
// a seven-byte row not sent at all.
TEST_F(Gateway, TheWatchListPollsItsModbusRowsAndSendsNoSevenByteFrame) {
  // Rows 0 and 1 hold adjacent registers on one station, so they merge into a single read of count
  // 2, which shows as "00 02". Row 2 asks for the same register over the seven-byte protocol, so
  // it is marked not sent.
  device->controller.set_reg(129, 7);
  std::vector<watch::Row> rows(3);
  rows[0].station = 2;
  rows[0].address = 128;
  rows[1].station = 2;
  rows[1].address = 129;
  rows[2].station = 2;
  rows[2].address = 128;
  rows[2].protocol = Protocol::kSevenByte;
  rows[2].function = watch::kSevenByteRead;
  watch::Poller poller(s);
  poller.SetRows(rows);
  const std::optional<watch::CycleReport> cycle = poller.RunCycle();
  ASSERT_TRUE(cycle);
  ASSERT_EQ(device->written.size(), 1u) << "one merged read, no seven-byte frame";
  EXPECT_EQ(BytesToHex(device->written[0].bytes), "00 00 00 00 00 06 02 03 00 80 00 02");
  const auto& states = poller.states();
  EXPECT_TRUE(states[0].ok);
  EXPECT_EQ(states[0].registers[0], 250);
  EXPECT_TRUE(states[1].ok);
  EXPECT_EQ(states[1].registers[0], 7);
  EXPECT_FALSE(states[2].ok);
  EXPECT_EQ(states[2].outcome, Outcome::kNotSent);
}

}  // namespace
}  // namespace pelk::testing
