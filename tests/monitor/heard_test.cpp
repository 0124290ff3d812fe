// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor's entries in the traffic record: a pair as one exchange, the
// rest one entry each, every one marked heard in the record and in its CSV
// and text lines.
#include "monitor/heard.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "tests/monitor/line.h"
#include "tests/support/rtu_frames.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/record.h"
#include "traffic/writers.h"

namespace pelk::monitor {
namespace {

using Bytes = std::vector<std::uint8_t>;
using traffic::Outcome;
constexpr std::int64_t kMs = 1000;

TEST(Heard, EntriesGoIntoTheRecordMarkedHeard) {
  const Bytes q = protocol::MbReadRequest(2, protocol::kMbReadHolding, 128, 1);
  const Bytes a = protocol::WithCrc({2, 3, 2, 0, 250});
  const Bytes q3 = protocol::MbReadRequest(3, protocol::kMbReadHolding, 128, 1);
  const Bytes noise = {0xff, 0x00};
  const std::vector<testing::Piece> pieces = {
      {0, q}, {4 * kMs, a}, {50 * kMs, noise}, {50 * kMs, q3}, {200 * kMs, a}};
  Settings s;
  const auto run = testing::Listen(
      s, testing::Deliver(testing::OnTheLine(pieces, CharUs(s)), testing::Delivery::kWhole));
  ASSERT_EQ(run.entries.size(), 5u);  // request, reply, noise, request, reply

  traffic::testing::LocalZone zone("UTC0");
  const TimeBase base{testing::kStartUs, traffic::testing::Wall(0)};
  traffic::Record record;
  EXPECT_EQ(AddToRecord(record, run.entries, base), 4u);
  ASSERT_EQ(record.size(), 4u);

  struct Want {
    Outcome outcome;
    Bytes request;
    Bytes reply;
    std::optional<std::int32_t> responseMs;
    std::string meaning;
  };
  // The second request's reply is that of station 2 again: no request
  // before it (the one held was to station 3, which never answered).
  const Want wants[] = {
      {Outcome::kOk, q, a, 4, "fn 3 id 2 reg 128 ×1 → 250"},
      {Outcome::kNoise, {}, noise, std::nullopt, "2 bytes"},
      {Outcome::kNoReply, q3, {}, std::nullopt, "fn 3 id 3 reg 128 ×1"},
      {Outcome::kReplyWithoutRequest, {}, a, std::nullopt, "fn 3 id 2"},
  };
  for (std::size_t i = 0; i < std::size(wants); ++i) {
    SCOPED_TRACE(i);
    const traffic::Entry* e = record.Find(i);
    ASSERT_NE(e, nullptr);
    EXPECT_TRUE(e->heard);
    EXPECT_FALSE(e->isEvent);
    EXPECT_EQ(e->outcome, wants[i].outcome);
    EXPECT_EQ(Bytes(e->request().begin(), e->request().end()), wants[i].request);
    EXPECT_EQ(Bytes(e->reply().begin(), e->reply().end()), wants[i].reply);
    EXPECT_EQ(e->responseMs, wants[i].responseMs);
    EXPECT_EQ(e->meaning, wants[i].meaning);
  }
  // The wall time is the first byte's.
  EXPECT_EQ(record.Find(0)->wall, base.WallAt(run.entries[0].firstUs));

  std::string csv, text;
  traffic::AppendCsvRow(csv, *record.Find(0));
  traffic::AppendTextLine(text, *record.Find(1));
  EXPECT_EQ(csv, "2026-12-15T09:00:00.008+00:00,,MODBUS heard," + protocol::BytesToHex(q) + "," +
                     protocol::BytesToHex(a) + ",ok,4,fn 3 id 2 reg 128 ×1 → 250\r\n");
  EXPECT_EQ(text, "2026-12-15 09:00:00.071  heard MODBUS  bytes ff 00  noise  2 bytes\n");
  text.clear();
  traffic::AppendTextLine(text, *record.Find(0));
  EXPECT_NE(text.find("  heard MODBUS  request " + protocol::BytesToHex(q) + "  reply " +
                      protocol::BytesToHex(a) + "  ok  4 ms  "),
            std::string::npos)
      << text;
}

// A slot of the ring that held a heard entry, reused for an exchange sent,
// is no longer marked heard.
TEST(Heard, AReusedSlotForgetsTheMark) {
  traffic::Record record(1);
  const Bytes q = protocol::MbReadRequest(2, protocol::kMbReadHolding, 128, 1);
  traffic::Heard h;
  h.request = q;
  record.AddHeard(h);
  ASSERT_TRUE(record.Find(0)->heard);
  record.AddExchange(traffic::testing::Awaited(q, {}, true));
  EXPECT_FALSE(record.Find(1)->heard);
  std::string csv;
  traffic::AppendCsvRow(csv, *record.Find(1));
  EXPECT_EQ(csv.find("heard"), std::string::npos);
}

}  // namespace
}  // namespace pelk::monitor
