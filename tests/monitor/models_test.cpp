// SPDX-License-Identifier: GPL-3.0-or-later
// The stations and the registers seen, from the monitor's entries over a
// line heard byte by byte.
#include "monitor/models.h"

#include <gtest/gtest.h>

#include <vector>

#include "monitor/monitor.h"
#include "protocol/modbus.h"
#include "tests/monitor/line.h"
#include "tests/support/rtu_frames.h"
#include "tests/traffic/traffic_helpers.h"

namespace pelk::monitor {
namespace {

using testing::Deliver;
using testing::Delivery;
using testing::Listen;
using testing::OnTheLine;
using testing::Piece;
using Bytes = std::vector<std::uint8_t>;

constexpr std::int64_t kMs = 1000;

// Builds a read reply from the station, the function, a byte count and the data, passed through
// WithCrc. The count is data.size(), so Reply(2, 3, {0, 250}) starts as 2, 3, 2, 0, 250.
Bytes Reply(std::uint8_t id, std::uint8_t fn, Bytes data) {
  Bytes b{id, fn, static_cast<std::uint8_t>(data.size())};
  b.insert(b.end(), data.begin(), data.end());
  return protocol::WithCrc(b);
}

// Runs the pieces through a monitor at default settings, with each byte in a read of its own, and
// keeps only the entries; the counts are dropped.
std::vector<Entry> Heard(const std::vector<Piece>& pieces) {
  Settings s;
  return Listen(s, Deliver(OnTheLine(pieces, CharUs(s)), Delivery::kBytes)).entries;
}

TEST(Stations, OneRowPerStationAndFunction) {
  const Bytes q = protocol::MbReadRequest(2, protocol::kMbReadHolding, 128, 1);
  const Bytes a = Reply(2, 3, {0, 250});
  const Bytes q4 = protocol::MbReadRequest(2, protocol::kMbReadInput, 0, 1);
  const Bytes exc = protocol::WithCrc({2, 0x84, 2});
  Bytes bad = a;
  // Flipping the low bit of the last byte keeps the frame's length, so a reply of the right size
  // is still heard, but it no longer checks; that is what badChecks counts.
  bad.back() ^= 1;
  // Station 2, function 3: replies after 2, 4 and 9 ms, one bad, one none,
  // five requests 100 ms apart. Function 4: one exception.
  const std::vector<Piece> pieces = {
      {0, q},         {2 * kMs, a},    {100 * kMs, q}, {4 * kMs, a},
      {100 * kMs, q}, {9 * kMs, a},    {100 * kMs, q}, {3 * kMs, bad},
      {100 * kMs, q}, {100 * kMs, q4}, {5 * kMs, exc}, {100 * kMs, Reply(5, 3, {0, 1})}};
  Stations stations;
  std::vector<std::int64_t> polled;
  for (const Entry& e : Heard(pieces)) {
    stations.Add(e);
    // Takes the first-byte times the monitor gave the function 3 requests, so the expected rate
    // below follows the line's real timing, character times included, and not just the pauses.
    if (e.kind == Kind::kRequest && e.function == 3) polled.push_back(e.firstUs);
  }

  // There are three keys: station 2 with functions 3 and 4, and station 5 with function 3. Rows
  // gives them in that order.
  ASSERT_EQ(stations.size(), 3u);
  const auto rows = stations.Rows();
  EXPECT_EQ(rows[0].function, 3);
  EXPECT_EQ(rows[1].function, 4);
  EXPECT_EQ(rows[2].station, 5);

  const auto s3 = stations.Find(protocol::Protocol::kModbus, 2, 3);
  ASSERT_TRUE(s3);
  EXPECT_EQ(s3->requests, 5u);
  // The four replies include the bad one. The fifth request is followed 100 ms later by the
  // function 4 request, so it has no reply.
  EXPECT_EQ(s3->replies, 4u);
  EXPECT_EQ(s3->noReply, 1u);
  EXPECT_EQ(s3->badChecks, 1u);
  EXPECT_EQ(s3->exceptions, 0u);
  // Turnarounds of 2, 4, 9 and the bad one's 3 ms, within a millisecond's
  // delivery either way.
  ASSERT_TRUE(s3->turnaroundLowMs && s3->turnaroundMedianMs && s3->turnaroundHighMs);
  EXPECT_NEAR(*s3->turnaroundLowMs, 2, 0.6);
  // Sorted, the turnarounds are 2, 3, 4 and 9; with no single middle value, the median is the mean
  // of 3 and 4, which is 3.5.
  EXPECT_NEAR(*s3->turnaroundMedianMs, 3.5, 0.6);
  EXPECT_NEAR(*s3->turnaroundHighMs, 9, 0.6);
  // Five requests over the four intervals between them.
  ASSERT_EQ(polled.size(), 5u);
  ASSERT_TRUE(s3->pollsPerSecond);
  // Four intervals over their span in seconds gives the polls per second. Each interval also holds
  // two frames and a reply's pause, so the rate comes out a little under 10.
  EXPECT_DOUBLE_EQ(*s3->pollsPerSecond, 4e6 / static_cast<double>(polled[4] - polled[0]));

  const auto s4 = stations.Find(protocol::Protocol::kModbus, 2, 4);
  ASSERT_TRUE(s4);
  EXPECT_EQ(s4->requests, 1u);
  EXPECT_EQ(s4->exceptions, 1u);
  EXPECT_FALSE(s4->pollsPerSecond);  // one request gives no rate

  const auto s5 = stations.Find(protocol::Protocol::kModbus, 5, 3);
  ASSERT_TRUE(s5);
  // Station 5's reply comes after the exception has already answered the function 4 request, so it
  // counts as without request and not among the replies.
  EXPECT_EQ(s5->withoutRequest, 1u);
  EXPECT_EQ(s5->replies, 0u);
}

// The median over the latest window: old turnarounds leave it, the lowest
// and highest stay.
TEST(Stations, MedianOverTheLatestTurnarounds) {
  Stations stations;
  Entry e;
  e.kind = Kind::kReply;
  e.checks = true;
  e.outcome = traffic::Outcome::kOk;
  e.station = 1;
  e.function = 3;
  // Fills the whole window with turnarounds of 100 ms.
  for (std::size_t i = 0; i < Stations::kTurnaroundWindow; ++i) {
    e.turnaroundMs = 100;
    stations.Add(e);
  }
  // Then adds more than half a window of 1 ms turnarounds. Whatever 100s are left, the ones hold
  // the middle, so the median is 1 while the highest is still 100.
  for (std::size_t i = 0; i < Stations::kTurnaroundWindow / 2 + 1; ++i) {
    e.turnaroundMs = 1;
    stations.Add(e);
  }
  const auto row = stations.Find(protocol::Protocol::kModbus, 1, 3);
  ASSERT_TRUE(row);
  EXPECT_EQ(row->turnaroundMedianMs, 1);
  EXPECT_EQ(row->turnaroundLowMs, 1);
  EXPECT_EQ(row->turnaroundHighMs, 100);
}

TEST(RegistersSeen, ReadsAtTheirRequestsAddressAndWritesThatWentThrough) {
  const std::vector<std::uint16_t> three = {7, 8, 9};
  const Bytes w16 = protocol::MbWriteRegistersRequest(2, 200, three);
  const Bytes w6 = protocol::MbWriteRegisterRequest(2, 300, 42);
  // Station 2 answers this write with 0x86, which is function 6 with its top bit set, so register
  // 301 never shows up as seen.
  const Bytes w6refused = protocol::MbWriteRegisterRequest(2, 301, 43);
  const std::vector<Piece> pieces = {
      {0, protocol::MbReadRequest(2, protocol::kMbReadHolding, 128, 2)},
      {2 * kMs, Reply(2, 3, {0, 250, 1, 44})},
      {50 * kMs, protocol::MbReadRequest(2, protocol::kMbReadInput, 128, 1)},
      {2 * kMs, Reply(2, 4, {0xff, 0xff})},
      {50 * kMs, protocol::MbReadRequest(2, protocol::kMbReadCoils, 10, 3)},
      {2 * kMs, Reply(2, 1, {0b101})},
      {50 * kMs, w16},
      {2 * kMs, protocol::WithCrc({2, 0x10, 0, 200, 0, 3})},
      {50 * kMs, w6},
      {2 * kMs, w6},
      {50 * kMs, w6refused},
      {2 * kMs, protocol::WithCrc({2, 0x86, 2})},
      // A broadcast write goes through unanswered.
      {50 * kMs, protocol::MbWriteCoilRequest(0, 5, true)},
      // A read that no one answered says nothing.
      {50 * kMs, protocol::MbReadRequest(2, protocol::kMbReadHolding, 500, 1)},
  };
  RegistersSeen seen;
  std::int64_t w6At = 0;
  for (const Entry& e : Heard(pieces)) {
    seen.Add(e);
    // Keeps the time of the write request. The value at 300 is dated by the request, not by its
    // echo, even though the echo names the same address.
    if (e.kind == Kind::kRequest && e.address == 300) w6At = e.firstUs;
  }
  struct Want {
    std::uint8_t station;
    Table table;
    std::uint16_t address;
    std::uint16_t value;
  };
  // Coils are read from the reply byte lowest bit first, so 0b101 gives 1, 0 and 1 at addresses
  // 10, 11 and 12. The holding read's bytes 1, 44 are 0x012C, which is 300 at address 129. Writes
  // count once echoed, and the broadcast coil write counts with no reply at all.
  const Want wants[] = {
      {2, Table::kCoils, 10, 1},
      {2, Table::kCoils, 11, 0},
      {2, Table::kCoils, 12, 1},
      {2, Table::kInputRegisters, 128, 0xffff},
      {2, Table::kHoldingRegisters, 128, 250},
      {2, Table::kHoldingRegisters, 129, 300},
      {2, Table::kHoldingRegisters, 200, 7},
      {2, Table::kHoldingRegisters, 201, 8},
      {2, Table::kHoldingRegisters, 202, 9},
      {2, Table::kHoldingRegisters, 300, 42},
      {0, Table::kCoils, 5, 1},
  };
  EXPECT_EQ(seen.size(), std::size(wants));
  for (const Want& w : wants) {
    SCOPED_TRACE(std::to_string(w.station) + " " + std::to_string(w.address));
    const auto v = seen.Find(w.station, w.table, w.address);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->value, w.value);
  }
  EXPECT_FALSE(seen.Find(2, Table::kHoldingRegisters, 301));
  EXPECT_FALSE(seen.Find(2, Table::kHoldingRegisters, 500));
  EXPECT_EQ(seen.Find(2, Table::kHoldingRegisters, 300)->seenUs, w6At);
  const auto rows = seen.Rows();
  ASSERT_EQ(rows.size(), std::size(wants));
  // The broadcast's station 0 sorts ahead of station 2.
  EXPECT_EQ(rows.front().station, 0);
}

// The frames are heard whole. The read's reply gives register 128 the value 250, and the write,
// which awaits nothing, gives register 130 the value 77.
TEST(RegistersSeen, SevenByteReadsAndWrites) {
  Settings s;
  s.protocols = Protocols::kSevenByte;
  const std::vector<Piece> pieces = {{0, traffic::testing::Frame7('R', 2, 128, 0)},
                                     {3 * kMs, traffic::testing::Reply7('R', 2, 128, 250)},
                                     {50 * kMs, traffic::testing::Frame7('W', 2, 130, 77)}};
  RegistersSeen seen;
  for (const Entry& e : Listen(s, Deliver(OnTheLine(pieces, CharUs(s)), Delivery::kWhole)).entries)
    seen.Add(e);
  ASSERT_EQ(seen.size(), 2u);
  EXPECT_EQ(seen.Find(2, Table::kSevenByte, 128)->value, 250);
  EXPECT_EQ(seen.Find(2, Table::kSevenByte, 130)->value, 77);
  EXPECT_EQ(seen.Rows().front().protocol, protocol::Protocol::kSevenByte);
}

}  // namespace
}  // namespace pelk::monitor
