// SPDX-License-Identifier: GPL-3.0-or-later
// Which requests a cycle sends: merged where registers touch, never over a
// gap, within what one request may carry, split for good after exception 2.
#include "watch/plan.h"

#include <gtest/gtest.h>

#include "protocol/frames.h"
#include "tests/support/rtu_frames.h"

namespace pelk::watch {
namespace {

// At builds a row with the defaults these tests share (station 2, function 3, u16), so each
// expectation changes only what it is about; every other field keeps Row's own default.
Row At(std::int64_t address, Type type = Type::kU16, int function = 3, std::int64_t station = 2) {
  Row r;
  r.station = station;
  r.address = address;
  r.type = type;
  r.function = function;
  return r;
}

// Seven starts from a plain row with function kSevenByteRead and then switches the protocol, so
// such rows plan and print as seven-byte requests (the "R" in the texts below).
Row Seven(std::int64_t address, Type type = Type::kU16) {
  Row r = At(address, type, kSevenByteRead);
  r.protocol = Protocol::kSevenByte;
  return r;
}

// "2/3 100x4 [0 1 2]": station/function address x count [rows].
std::string Text(const Request& r) {
  // The function goes through FunctionText together with the protocol, which is why seven-byte
  // requests show a letter ("R" or "r") where MODBUS ones show a number.
  std::string text = std::to_string(r.station) + "/" + FunctionText(r.protocol, r.function) + " " +
                     std::to_string(r.address) + "x" + std::to_string(r.count) + " [";
  for (std::size_t i = 0; i < r.rows.size(); ++i) {
    text += (i ? " " : "") + std::to_string(r.rows[i]);
  }
  return text + "]";
}

std::vector<std::string> Texts(const Plan& plan) {
  std::vector<std::string> texts;
  for (const Request& r : plan.requests()) texts.push_back(Text(r));
  return texts;
}

// A fresh Plan for every call, so no memory of an earlier split can leak from one expectation into
// the next.
std::vector<std::string> PlanOf(const std::vector<Row>& rows) {
  Plan plan;
  plan.Build(rows);
  return Texts(plan);
}

using Texts_ = std::vector<std::string>;

// The hex of a MODBUS frame with its CRC.
std::string Crc(const char* hex) {
  return protocol::BytesToHex(protocol::WithCrc(protocol::HexToBytes(hex)));
}

TEST(WatchPlan, TouchingAndOverlappingRegistersAreOneRequest) {
  // Worked example: 100 (u16) covers 100, 101 (u32) covers 101 and 102, and 103 (s16) covers 103;
  // they touch end to end, so one read of 100x4 serves all three rows.
  EXPECT_EQ(PlanOf({At(100), At(101, Type::kU32), At(103, Type::kS16)}),
            (Texts_{"2/3 100x4 [0 1 2]"}));
  EXPECT_EQ(PlanOf({At(101), At(100, Type::kF32)}), (Texts_{"2/3 100x2 [1 0]"}))
      << "overlapping, listed by address, placed at the first row";
  EXPECT_EQ(PlanOf({At(128), At(128, Type::kHex16)}), (Texts_{"2/3 128x1 [0 1]"}))
      << "two views of one register";
  // The fixed row reads its fraction one register below, so it covers 155 and 156; 157 touches
  // that span, giving 155x3 for two rows.
  Row fixed = At(156, Type::kFixed);  // fraction at 155
  EXPECT_EQ(PlanOf({fixed, At(157)}), (Texts_{"2/3 155x3 [0 1]"}));
}

TEST(WatchPlan, NeverOverAGap) {
  // Register 101 belongs to no row, so the two rows are not joined by reading it.
  EXPECT_EQ(PlanOf({At(100), At(102)}), (Texts_{"2/3 100x1 [0]", "2/3 102x1 [1]"}));
  // The u32 at 100 ends at 101, which leaves 102 as the gap between it and 103.
  EXPECT_EQ(PlanOf({At(100, Type::kU32), At(103)}), (Texts_{"2/3 100x2 [0]", "2/3 103x1 [1]"}));
  // Coils follow the same rule with function 1: address 1 is unread, so there are two requests.
  EXPECT_EQ(PlanOf({At(0, Type::kBit, 1), At(2, Type::kBit, 1)}),
            (Texts_{"2/1 0x1 [0]", "2/1 2x1 [1]"}));
}

TEST(WatchPlan, AtMostWhatOneRequestCarries) {
  std::vector<Row> rows;
  // Worked example: 130 one-register rows are split as 125 in the first request (0..124) and the
  // remaining 5 (125..129) in the second.
  for (int a = 0; a < 130; ++a) rows.push_back(At(a));
  std::vector<std::string> plan = PlanOf(rows);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].substr(0, 10), "2/3 0x125 ");
  EXPECT_EQ(plan[1], "2/3 125x5 [125 126 127 128 129]");

  // A 32-bit row is never cut in two: it starts the next request.
  rows.assign(0, Row{});
  // Rows 0..123 fill 124 registers with function 4. The s32 at 124 needs 124 and 125, which would
  // make 126, more than 125, so the whole row moves to the second request 124x2.
  for (int a = 0; a < 124; ++a) rows.push_back(At(a, Type::kU16, 4));
  rows.push_back(At(124, Type::kS32, 4));
  plan = PlanOf(rows);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].substr(0, 10), "2/4 0x124 ");
  EXPECT_EQ(plan[1], "2/4 124x2 [124]");

  rows.clear();
  // The 2001 discrete inputs (function 2) split as 2000 in one read and the last bit alone.
  for (int a = 0; a <= 2000; ++a) rows.push_back(At(a, Type::kBit, 2));
  plan = PlanOf(rows);
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan[0].substr(0, 11), "2/2 0x2000 ");
  EXPECT_EQ(plan[1], "2/2 2000x1 [2000]");
}

TEST(WatchPlan, StationsFunctionsAndProtocolsApart) {
  // Expected: row 3 joins row 0 because 101 touches 100. Station 5 and function 4 each get their
  // own request. The seven-byte rows at 102 and 103 touch but still go one per request.
  EXPECT_EQ(PlanOf({At(100), At(101, Type::kU16, 3, 5), At(101, Type::kU16, 4), At(101), Seven(102),
                    Seven(103)}),
            (Texts_{"2/3 100x2 [0 3]", "5/3 101x1 [1]", "2/4 101x1 [2]", "2/R 102x1 [4]",
                    "2/R 103x1 [5]"}));
  // With the lower-read function, the plan holds only register 156, the integer part, as one
  // register; ReadFrame7 in the Frames test reads the fraction by its own address.
  Row fixed = Seven(156, Type::kFixed);
  fixed.function = kSevenByteReadLower;
  EXPECT_EQ(PlanOf({fixed}), (Texts_{"2/r 156x1 [0]"})) << "the integer part's register";
}

TEST(WatchPlan, InvalidRowsAreNotPlanned) {
  Row zero = At(101);
  zero.scale = 0;
  // Rows 1 to 3 are dropped: scale 0, an address above 65535, and a u32 at the last register. Row
  // 4 at 102 cannot join row 0 because row 1 at 101 is not read, which leaves a gap.
  EXPECT_EQ(PlanOf({At(100), zero, At(70000), At(65535, Type::kU32), At(102)}),
            (Texts_{"2/3 100x1 [0]", "2/3 102x1 [4]"}))
      << "and a row that is not planned leaves a gap";
}

TEST(WatchPlan, AfterExceptionTwoTheRowsGoOneByOne) {
  // Worked plan: 7 stands alone. The u16 at 100, the u32 over 101–102 and the s16 at 100 touch, so
  // they form 100x3. Rows are listed by address and then by list position, giving [1 3 2].
  const std::vector<Row> rows = {At(7), At(100), At(101, Type::kU32), At(100, Type::kS16)};
  Plan plan;
  plan.Build(rows);
  EXPECT_EQ(Texts(plan), (Texts_{"2/3 7x1 [0]", "2/3 100x3 [1 3 2]"}));
  // Request 0 serves only row 0, so there is nothing to split and false is returned.
  EXPECT_FALSE(plan.SplitOnException(0)) << "a request of one row stays";
  // Request 1 is replaced by one request per row, each covering only that row's own registers. The
  // request for row 7 before it is untouched.
  ASSERT_TRUE(plan.SplitOnException(1));
  EXPECT_EQ(Texts(plan),
            (Texts_{"2/3 7x1 [0]", "2/3 100x1 [1]", "2/3 100x1 [3]", "2/3 101x2 [2]"}));
  // One merged group is remembered as one to read row by row.
  EXPECT_EQ(plan.readAlone().size(), 1u);

  plan.Build(rows);  // remembered
  EXPECT_EQ(Texts(plan),
            (Texts_{"2/3 7x1 [0]", "2/3 100x1 [1]", "2/3 100x1 [3]", "2/3 101x2 [2]"}));

  // Rows that merge into another request try it; the memory of the old one goes.
  std::vector<Row> more = rows;
  more.push_back(At(103));
  // Adding row 4 at 103 changes the group, so the old memory no longer matches and is dropped, and
  // all five rows merge again.
  plan.Build(more);
  EXPECT_EQ(Texts(plan), (Texts_{"2/3 7x1 [0]", "2/3 100x4 [1 3 2 4]"}));
  EXPECT_TRUE(plan.readAlone().empty());
  // The memory is gone, so building the original rows merges them again.
  plan.Build(rows);
  EXPECT_EQ(Texts(plan), (Texts_{"2/3 7x1 [0]", "2/3 100x3 [1 3 2]"}));

  plan.SplitOnException(1);
  // Forget drops the remembered split explicitly, so the next Build merges as it did at first.
  plan.Forget();
  plan.Build(rows);
  EXPECT_EQ(Texts(plan), (Texts_{"2/3 7x1 [0]", "2/3 100x3 [1 3 2]"}));
}

TEST(WatchPlan, Frames) {
  Plan plan;
  plan.Build(std::vector<Row>{At(128, Type::kU16, 4), Seven(156)});
  // A function 4 read of one register at 128 is an ordinary MODBUS request with its CRC appended.
  EXPECT_EQ(protocol::BytesToHex(ReadFrame(plan.requests()[0])), Crc("02 04 00 80 00 01"));
  // The seven-byte read frame carries no CRC, so it is compared with fixed bytes.
  EXPECT_EQ(protocol::BytesToHex(ReadFrame(plan.requests()[1])), "52 02 00 9c 00 00 f0");
  Row lower = Seven(155);
  lower.function = kSevenByteReadLower;
  // ReadFrame7 takes the address apart from the row, here the fraction at 155. The lower-read
  // function changes the first byte compared with the frame above.
  EXPECT_EQ(protocol::BytesToHex(ReadFrame7(lower, 155)), "72 02 00 9b 00 00 0f");
}

TEST(WatchPlan, WriteFrames) {
  // The hex helper encodes the value for the row, renders each resulting frame in hex, and marks
  // frames that expect no reply.
  auto hex = [](const Row& row, double value) {
    std::vector<std::string> texts;
    for (const WriteFrame& f : WriteFrames(row, Encode(row, value))) {
      texts.push_back(protocol::BytesToHex(f.bytes) + (f.awaitsReply ? "" : " (no reply)"));
    }
    return texts;
  };
  // A single register is written with function 6.
  EXPECT_EQ(hex(At(102), 2), (Texts_{Crc("02 06 00 66 00 02")}));
  // A u32 takes function 16 with two registers and four bytes, high word first by default.
  EXPECT_EQ(hex(At(102, Type::kU32), 0x00010002),
            (Texts_{Crc("02 10 00 66 00 02 04 00 01 00 02")}));
  Row cdab = At(102, Type::kF32);
  cdab.order = Order::kCDAB;
  // CDAB swaps the words, so 12.25's high word 0x4144 is sent second, after 0x0000.
  EXPECT_EQ(hex(cdab, 12.25), (Texts_{Crc("02 10 00 66 00 02 04 00 00 41 44")}));
  // A fixed row's fraction below its integer part: one request from the fraction.
  EXPECT_EQ(hex(At(156, Type::kFixed), 21.5), (Texts_{Crc("02 10 00 9b 00 02 04 80 00 00 15")}));
  Row above = At(156, Type::kFixed);
  above.fractionAddress = 157;
  // With the fraction above, the write starts at 156 with the integer 0x0015 (21), then the
  // fraction 0x8000 (32768/65536 = 0.5).
  EXPECT_EQ(hex(above, 21.5), (Texts_{Crc("02 10 00 9c 00 02 04 00 15 80 00")}));
  // 300 is 0x012c in the value bytes; seven-byte writes expect no reply.
  EXPECT_EQ(hex(Seven(102), 300), (Texts_{"57 02 00 66 01 2c ec (no reply)"}));
  Row seven = Seven(156, Type::kFixed);
  seven.function = kSevenByteReadLower;
  // Worked example: -1.75 = -2 + 0.25. The integer part 0xfffe (-2) goes to 156 first, then the
  // fraction 0x4000 (16384/65536 = 0.25) goes to 155 in a second frame.
  EXPECT_EQ(hex(seven, -1.75),
            (Texts_{"77 02 00 9c ff fe 12 (no reply)", "77 02 00 9b 40 00 54 (no reply)"}));
  // -1 does not fit a u16, so Encode refuses it and no frame is built.
  EXPECT_TRUE(WriteFrames(At(1), Encode(At(1), -1)).empty()) << "refused: nothing to send";
}

}  // namespace
}  // namespace pelk::watch
