// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor over lines of frames, noise and pauses, each row through every
// way a reader gets the bytes: whole, byte by byte, a few at a time, and
// through an adapter's latency timer that joins frames. Every byte read is in
// exactly one entry, whatever the row.
#include "monitor/monitor.h"

#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "tests/monitor/line.h"
#include "tests/support/rtu_frames.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/entry.h"

namespace pelk::monitor {
namespace {

using testing::Deliver;
using testing::Delivery;
using testing::kStartUs;
using testing::Listen;
using testing::OnTheLine;
using testing::Piece;
using traffic::Outcome;
using Bytes = std::vector<std::uint8_t>;
using traffic::testing::Frame7;
using traffic::testing::Reply7;

// Builds a function 3 read request to station id for count registers starting at address.
Bytes Read3(std::uint8_t id, std::uint16_t address, std::uint16_t count) {
  return protocol::MbReadRequest(id, protocol::kMbReadHolding, address, count);
}
// A reply of function 3 with its registers.
Bytes Regs(std::uint8_t id, std::vector<std::uint16_t> values) {
  // Puts a byte count of two per register, then each register high byte first, so Regs(2, {250,
  // 300}) is 2, 3, 4, 0, 250, 1, 44 before WithCrc.
  Bytes b{id, protocol::kMbReadHolding, static_cast<std::uint8_t>(2 * values.size())};
  for (std::uint16_t v : values) {
    b.push_back(static_cast<std::uint8_t>(v >> 8));
    b.push_back(static_cast<std::uint8_t>(v));
  }
  return protocol::WithCrc(b);
}
Bytes Concat(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// The generator is seeded, so a given seed gives the same bytes on every run; each byte is the low
// eight bits of one draw.
Bytes Random(std::size_t n, unsigned seed) {
  std::mt19937 rng(seed);
  Bytes b(n);
  for (auto& x : b) x = static_cast<std::uint8_t>(rng());
  return b;
}
struct Want {
  Kind kind;
  Outcome outcome;
  Bytes bytes;
};

// Entries are compared as these strings so that a failing row prints kinds, outcomes and hex side
// by side.
std::string Show(Kind kind, Outcome outcome, const Bytes& bytes) {
  return std::string(KindWord(kind)) + " " + std::string(traffic::OutcomeWord(outcome)) + " " +
         protocol::BytesToHex(bytes);
}

constexpr std::int64_t kMs = 1000;
constexpr std::int64_t kTurn = 5 * kMs;   // the controllers' turnaround
constexpr std::int64_t kPoll = 50 * kMs;  // between one exchange and the next request

struct Row {
  const char* name;
  Protocols protocols;
  std::vector<Piece> line;
  std::vector<Want> frames;  // every entry that is no noise, in the order given out
  // This is the total number of bytes the row expects in noise entries; frames leaves noise out.
  std::size_t noiseBytes;
  // The latency timer blurs silences by up to its period: rows that turn on
  // a shorter pause leave out the adapters with a longer one.
  std::int64_t blurUpToUs = 16000;
};

std::vector<Row> Rows() {
  const Bytes q = Read3(2, 128, 2);
  const Bytes a = Regs(2, {250, 300});
  const Bytes q3 = Read3(3, 10, 1);
  const Bytes a3 = Regs(3, {7});
  // 0x83 is function 3 with its top bit set, which makes this an exception reply with code 2 from
  // station 2.
  const Bytes exc = protocol::WithCrc({2, 0x83, 0x02});
  const Bytes w6 = protocol::MbWriteRegisterRequest(2, 102, 5);
  const Bytes broadcast = protocol::MbWriteRegisterRequest(0, 102, 9);
  // A frame that checks, whose third byte claims 250 bytes, followed by twelve random bytes in the
  // same piece, so the piece ends far short of its claim.
  const Bytes claim = Concat(protocol::WithCrc({2, 3, 250}), Random(12, 7));
  // A collision: two requests on the line at once sum into bytes that check
  // neither way.
  Bytes collided = Read3(2, 129, 1);
  // The low bytes of the address and of the count change while the check bytes stay as they were.
  collided[3] ^= 0x5A;
  collided[5] ^= 0x21;
  const Bytes diag = protocol::WithCrc({2, 0x08, 0x00, 0x00, 0x12, 0x34});
  const Bytes r7 = Frame7('R', 2, 128, 0);
  const Bytes a7 = Reply7('R', 2, 128, 250);
  // The same exchange heard at the wrong rate: every byte comes out as
  // something else, and nothing checks.
  Bytes wrong = Concat(Concat(q, a), Concat(q3, a3));
  // Every byte is mapped through a fixed formula. The slices below keep the four frames' lengths
  // of 8, 9, 8 and 7 bytes, so the pauses fall where the true frames ended.
  for (auto& b : wrong) b = static_cast<std::uint8_t>((b * 7 + 0x35) ^ 0xA5);

  std::vector<Row> rows;
  rows.push_back({"a read and its reply",
                  Protocols::kModbus,
                  {{0, q}, {kTurn, a}},
                  {{Kind::kRequest, Outcome::kOk, q}, {Kind::kReply, Outcome::kOk, a}},
                  0});
  rows.push_back({"random bytes", Protocols::kModbus, {{0, Random(300, 1)}}, {}, 300});
  rows.push_back({"random bytes in pieces",
                  Protocols::kModbus,
                  {{0, Random(40, 2)}, {20 * kMs, Random(70, 3)}, {3 * kMs, Random(25, 4)}},
                  {},
                  135});
  // The 8 ms pause is longer than GapUs's 3647 µs at the defaults, yet the reply is still joined.
  // A blurUpToUs of 4000 drops the 16 ms adapter, whose reads could blur that pause.
  rows.push_back(
      {"a reply cut by a pause shorter than the byte gap (silence is past the gap)",
       Protocols::kModbus,
       {{0, q}, {kTurn, Bytes(a.begin(), a.begin() + 4)}, {8 * kMs, Bytes(a.begin() + 4, a.end())}},
       {{Kind::kRequest, Outcome::kOk, q}, {Kind::kReply, Outcome::kOk, a}},
       0,
       4000});
  // After 60 ms, the first four bytes stand alone as a too-short reply, and the request shares
  // that outcome. The a.size() - 4 bytes after the pause come out as noise.
  rows.push_back({"a reply cut by a pause past the byte gap: too short, then noise",
                  Protocols::kModbus,
                  {{0, q},
                   {kTurn, Bytes(a.begin(), a.begin() + 4)},
                   {60 * kMs, Bytes(a.begin() + 4, a.end())}},
                  {{Kind::kRequest, Outcome::kTooShort, q},
                   {Kind::kReply, Outcome::kTooShort, Bytes(a.begin(), a.begin() + 4)}},
                  a.size() - 4});
  // With no pause between them, the frames can only be split by their lengths.
  rows.push_back({"two frames joined without a gap",
                  Protocols::kModbus,
                  {{0, Concat(q, a)}, {kPoll, Concat(q3, a3)}},
                  {{Kind::kRequest, Outcome::kOk, q},
                   {Kind::kReply, Outcome::kOk, a},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  // Both the request and the reply take the too-short outcome. The twelve random bytes stay in the
  // reply rather than becoming noise, and the next exchange pairs as usual.
  rows.push_back({"a reply claiming 250 bytes: judged at the byte gap",
                  Protocols::kModbus,
                  {{0, q}, {kTurn, claim}, {kPoll, q3}, {kTurn, a3}},
                  {{Kind::kRequest, Outcome::kTooShort, q},
                   {Kind::kReply, Outcome::kTooShort, claim},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  rows.push_back({"a collision: a bad check, then the pairing goes on",
                  Protocols::kModbus,
                  {{0, q}, {kTurn, a}, {kPoll, collided}, {kPoll, q3}, {kTurn, a3}},
                  {{Kind::kRequest, Outcome::kOk, q},
                   {Kind::kReply, Outcome::kOk, a},
                   {Kind::kRequest, Outcome::kBadCheck, collided},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  // 200 ms is well under the one-second wait shown in the deadlines test; it is the next request
  // that ends the wait for the first.
  rows.push_back({"a request with no reply, then the next request",
                  Protocols::kModbus,
                  {{0, q}, {200 * kMs, q3}, {kTurn, a3}},
                  {{Kind::kRequest, Outcome::kNoReply, q},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  // 1500 ms is past the one-second deadline, so the request goes out as no reply before its reply
  // arrives.
  rows.push_back(
      {"a reply after the time-out answers no request",
       Protocols::kModbus,
       {{0, q}, {1500 * kMs, a}},
       {{Kind::kRequest, Outcome::kNoReply, q}, {Kind::kReply, Outcome::kReplyWithoutRequest, a}},
       0});
  rows.push_back({"listening starts with a reply",
                  Protocols::kModbus,
                  {{0, a}, {kPoll, q3}, {kTurn, a3}},
                  {{Kind::kReply, Outcome::kReplyWithoutRequest, a},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  rows.push_back(
      {"an exception",
       Protocols::kModbus,
       {{0, q}, {kTurn, exc}},
       {{Kind::kRequest, Outcome::kException, q}, {Kind::kReply, Outcome::kException, exc}},
       0});
  rows.push_back({"a broadcast awaits no reply",
                  Protocols::kModbus,
                  {{0, broadcast}, {kPoll, q3}, {kTurn, a3}},
                  {{Kind::kRequest, Outcome::kNotAwaited, broadcast},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  // The second copy of w6 is taken as the reply because a request is being held; the third copy
  // starts a new exchange.
  rows.push_back({"a write and its echo, the same bytes both ways",
                  Protocols::kModbus,
                  {{0, w6}, {kTurn, w6}, {kPoll, w6}, {kTurn, w6}},
                  {{Kind::kRequest, Outcome::kOk, w6},
                   {Kind::kReply, Outcome::kOk, w6},
                   {Kind::kRequest, Outcome::kOk, w6},
                   {Kind::kReply, Outcome::kOk, w6}},
                  0});
  rows.push_back({"noise between exchanges",
                  Protocols::kModbus,
                  {{0, q}, {kTurn, a}, {kPoll, Bytes{0xff, 0x00, 0xff}}, {kPoll, q3}, {kTurn, a3}},
                  {{Kind::kRequest, Outcome::kOk, q},
                   {Kind::kReply, Outcome::kOk, a},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  3});
  // A blurUpToUs of 1000 leaves only the whole, byte-by-byte and threes deliveries, whose bound is
  // 1 ms.
  rows.push_back({"a function without a length rule, framed by silence",
                  Protocols::kModbus,
                  {{0, diag}, {kTurn, diag}},
                  {{Kind::kRequest, Outcome::kOk, diag}, {Kind::kReply, Outcome::kOk, diag}},
                  0,
                  1000});
  rows.push_back({"a line at other settings: all noise",
                  Protocols::kModbus,
                  {{0, Bytes(wrong.begin(), wrong.begin() + 8)},
                   {kTurn, Bytes(wrong.begin() + 8, wrong.begin() + 17)},
                   {kPoll, Bytes(wrong.begin() + 17, wrong.begin() + 25)},
                   {kTurn, Bytes(wrong.begin() + 25, wrong.end())}},
                  {},
                  wrong.size()});
  rows.push_back({"seven-byte: a read and its reply",
                  Protocols::kSevenByte,
                  {{0, r7}, {kTurn, a7}, {kPoll, Frame7('W', 2, 130, 4)}, {kPoll, r7}},
                  {{Kind::kRequest, Outcome::kOk, r7},
                   {Kind::kReply, Outcome::kOk, a7},
                   {Kind::kRequest, Outcome::kNotAwaited, Frame7('W', 2, 130, 4)},
                   {Kind::kRequest, Outcome::kNoReply, r7}},
                  0});
  // Under kAuto, frames of both protocols share one line, and pairing carries on across the
  // switch.
  rows.push_back({"auto: each frame as the protocol it checks in",
                  Protocols::kAuto,
                  {{0, q}, {kTurn, a}, {kPoll, r7}, {kTurn, a7}, {kPoll, q3}, {kTurn, a3}},
                  {{Kind::kRequest, Outcome::kOk, q},
                   {Kind::kReply, Outcome::kOk, a},
                   {Kind::kRequest, Outcome::kOk, r7},
                   {Kind::kReply, Outcome::kOk, a7},
                   {Kind::kRequest, Outcome::kOk, q3},
                   {Kind::kReply, Outcome::kOk, a3}},
                  0});
  return rows;
}

constexpr Delivery kDeliveries[] = {Delivery::kWhole, Delivery::kBytes, Delivery::kThrees,
                                    Delivery::kLatency4, Delivery::kLatency16};

TEST(Monitor, EveryRowThroughEveryDelivery) {
  for (const Row& row : Rows()) {
    for (Delivery d : kDeliveries) {
      // Skips any adapter whose period is longer than the pauses this row depends on.
      if (testing::DeliveryUs(d) > row.blurUpToUs) continue;
      SCOPED_TRACE(std::string(row.name) + ", " + testing::DeliveryName(d));
      Settings s;
      s.protocols = row.protocols;
      // Tells the monitor how late a byte may be read, which its deadlines and turnaround spreads
      // allow for.
      s.deliveryUs = testing::DeliveryUs(d);
      const auto line = OnTheLine(row.line, CharUs(s));
      const testing::Run run = Listen(s, Deliver(line, d));

      std::vector<std::string> got, want;
      std::size_t inEntries = 0, noise = 0;
      for (const Entry& e : run.entries) {
        inEntries += e.bytes.size();
        // Noise is checked only by its byte total, since how it splits into entries may differ
        // from one delivery to another.
        if (e.kind == Kind::kNoise) {
          noise += e.bytes.size();
          EXPECT_EQ(e.outcome, Outcome::kNoise);
          continue;
        }
        got.push_back(Show(e.kind, e.outcome, e.bytes));
      }
      for (const Want& w : row.frames) want.push_back(Show(w.kind, w.outcome, w.bytes));
      EXPECT_EQ(got, want);
      EXPECT_EQ(noise, row.noiseBytes);
      // Nothing lost, nothing twice.
      EXPECT_EQ(run.counts.bytesRead, line.size());
      EXPECT_EQ(inEntries, line.size());
      EXPECT_EQ(run.counts.bytesInEntries, line.size());
      EXPECT_EQ(run.counts.noiseBytes, noise);
      // Sequence numbers run 0, 1, 2 and so on in the order entries are given out, with no gaps.
      for (std::size_t i = 0; i < run.entries.size(); ++i) EXPECT_EQ(run.entries[i].seq, i);
    }
  }
}

// A pair carries what its request asked, the values its reply brought and a
// turnaround whose spread holds the true one, however the bytes were read.
TEST(Monitor, PairsCarryAddressValuesAndTurnaround) {
  const Bytes q = Read3(2, 128, 2);
  const Bytes a = Regs(2, {250, 300});
  const Bytes w16 = protocol::MbWriteRegistersRequest(2, 102, std::vector<std::uint16_t>{1, 2, 3});
  const Bytes w16reply = protocol::WithCrc({2, 0x10, 0, 102, 0, 3});
  const Bytes coils = protocol::MbReadRequest(2, protocol::kMbReadCoils, 3, 10);
  const Bytes coilsReply = protocol::WithCrc({2, 1, 2, 0b1010'0101, 0b11});
  const std::vector<Piece> pieces = {
      {0, q}, {kTurn, a}, {kPoll, w16}, {7 * kMs, w16reply}, {kPoll, coils}, {2 * kMs, coilsReply}};
  // The true turnaround of each pair, which is the pause before each reply.
  const std::int64_t turns[] = {kTurn, 7 * kMs, 2 * kMs};
  for (Delivery d : kDeliveries) {
    SCOPED_TRACE(testing::DeliveryName(d));
    Settings s;
    s.deliveryUs = testing::DeliveryUs(d);
    const testing::Run run = Listen(s, Deliver(OnTheLine(pieces, CharUs(s)), d));
    // Three requests, each followed by its reply: the replies are at indices 1, 3 and 5.
    ASSERT_EQ(run.entries.size(), 6u);
    const Entry& reply = run.entries[1];
    EXPECT_EQ(reply.kind, Kind::kReply);
    EXPECT_EQ(reply.address, 128);
    EXPECT_EQ(reply.count, 2);
    EXPECT_EQ(reply.values, (std::vector<std::uint16_t>{250, 300}));
    // The pair links run both ways through seq.
    EXPECT_EQ(reply.pairSeq, run.entries[0].seq);
    EXPECT_EQ(run.entries[0].pairSeq, reply.seq);
    // The write request carries the values it wrote, and its reply carries the address and count
    // it echoed.
    EXPECT_EQ(run.entries[2].values, (std::vector<std::uint16_t>{1, 2, 3}));
    EXPECT_EQ(run.entries[3].address, 102);
    EXPECT_EQ(run.entries[3].count, 3);
    // Ten coils asked: the reply's sixteen bits cut to the ten.
    EXPECT_EQ(run.entries[5].values, (std::vector<std::uint16_t>{1, 0, 1, 0, 0, 1, 0, 1, 1, 1}));
    EXPECT_EQ(run.entries[5].address, 3);
    for (std::size_t k = 0; k < 3; ++k) {
      const Entry& r = run.entries[2 * k + 1];
      ASSERT_TRUE(r.turnaroundMs);
      const double truth = static_cast<double>(turns[k]) / 1000;
      // The measured turnaround may miss the true one by at most its spread, and the spread may be
      // at most the delivery bound in milliseconds, for example 16 for the slowest adapter.
      EXPECT_LE(std::abs(*r.turnaroundMs - truth), r.turnaroundSpreadMs + 1e-9)
          << *r.turnaroundMs << " ± " << r.turnaroundSpreadMs;
      EXPECT_LE(r.turnaroundSpreadMs, static_cast<double>(s.deliveryUs) / 1000 + 1e-9);
    }
  }
}

// The counts add up: frames, requests, replies, the outcomes among them.
TEST(Monitor, CountsOfAMixedLine) {
  const Bytes q = Read3(2, 128, 2);
  const Bytes a = Regs(2, {250, 300});
  const Bytes w6 = protocol::MbWriteRegisterRequest(2, 102, 5);
  const std::vector<Piece> pieces = {
      {0, q},      {kTurn, a},  {kPoll, q}, {200 * kMs, Bytes{1, 2, 3, 4}},
      {kPoll, w6}, {kTurn, w6}, {kPoll, q}, {kTurn, protocol::WithCrc({2, 0x83, 2})},
      {kPoll, a}};
  Settings s;
  const testing::Run run = Listen(s, Deliver(OnTheLine(pieces, CharUs(s)), Delivery::kBytes));
  Counts want;
  // Adds up q three times, a twice, the four noise bytes, w6 twice and the five-byte exception.
  want.bytesRead = want.bytesInEntries =
      2 * q.size() + 2 * a.size() + 4 + 2 * w6.size() + q.size() + 5;
  want.noiseBytes = 4;
  want.noiseEntries = 1;
  // The eight frames are q, a, q, w6, w6, q, the exception and the last a; the four noise bytes
  // make no frame.
  want.frames = 8;
  want.requests = 4;
  want.replies = 4;
  // The second q gets nothing back before w6 arrives. The last a comes after the third q was
  // already answered by the exception.
  want.noReply = 1;
  want.repliesWithoutRequest = 1;
  want.exceptions = 1;
  // A write's echo checks as a request too, and so does the request.
  want.ambiguous = 2;
  EXPECT_EQ(run.counts, want);
}

TEST(Monitor, DeadlinesAndTheCharacterTime) {
  Settings s;
  // Ten bits at 9600 baud take 1041.67 µs, which rounds up to 1042; 3.5 × 1042 gives the 3647 of
  // GapUs.
  EXPECT_EQ(CharUs(s), 1042);  // ten bits at 9600, rounded up
  EXPECT_EQ(GapUs(s), 3647);   // three and a half characters
  // A gapUs set in Settings replaces the computed gap.
  s.gapUs = 10000;
  EXPECT_EQ(GapUs(s), 10000);

  Monitor m(Settings{});
  std::vector<Entry> out;
  // A fresh monitor holds nothing and so names no deadline.
  EXPECT_FALSE(m.NextDeadlineUs());
  const Bytes q = Read3(2, 128, 2);
  m.Feed(kStartUs, q, out);
  EXPECT_TRUE(out.empty());  // held until its fate is known
  // The wait for the request ends one second and one microsecond after it was read.
  EXPECT_EQ(m.NextDeadlineUs(), kStartUs + 1000000 + 1);
  // Three bytes of noise: the gap, then the byte gap, since the last of them
  // may begin a frame whose function is still to come.
  m.Feed(kStartUs + 10 * kMs, Bytes(3, 0), out);
  EXPECT_EQ(m.NextDeadlineUs(), kStartUs + 10 * kMs + GapUs(Settings{}));
  // Nothing is given out at the gap, because the last noise byte may still begin a frame.
  m.Tick(*m.NextDeadlineUs(), out);
  EXPECT_TRUE(out.empty());
  EXPECT_EQ(m.NextDeadlineUs(), kStartUs + 30 * kMs);
  m.Tick(*m.NextDeadlineUs(), out);
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].bytes, Bytes(3, 0));
  EXPECT_EQ(out[0].kind, Kind::kNoise);
  // Once the noise is out, the held request's deadline comes next, unchanged. At that deadline the
  // request goes out as no reply, after the noise even though it was read first, and nothing is
  // left to wait for.
  EXPECT_EQ(m.NextDeadlineUs(), kStartUs + 1000000 + 1);
  m.Tick(*m.NextDeadlineUs(), out);
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[1].outcome, Outcome::kNoReply);
  EXPECT_FALSE(m.NextDeadlineUs());
}

}  // namespace
}  // namespace pelk::monitor
