// SPDX-License-Identifier: GPL-3.0-or-later
// The controller model's answers, request by request, as tables of the bytes
// on the wire. Every row goes through Reply() and through Answer() without
// faults, which must agree.

#include "sim/controller.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "protocol/frames.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

using protocol::BytesToHex;
using protocol::HexToBytes;

struct Reg {
  std::uint16_t address;
  std::uint16_t value;
};

struct Row {
  const char* name;
  std::vector<Reg> before;  // set before the request
  const char* request;
  const char* reply;       // "" for silence
  std::vector<Reg> after;  // expected afterwards
  std::uint8_t id = 2;
};

void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class ReplyTable : public ::testing::TestWithParam<Row> {
 protected:
  static void Check(const Row& row, bool viaAnswer) {
    Controller c(row.id);
    for (const Reg& r : row.before) c.set_reg(r.address, r.value);
    const Bytes request = HexToBytes(row.request);
    Bytes got;
    if (viaAnswer) {
      const std::vector<Chunk> chunks = c.Answer(request);
      ASSERT_LE(chunks.size(), 1u);
      if (!chunks.empty()) {
        EXPECT_EQ(chunks[0].delayMs, 0u);
        got = chunks[0].bytes;
        EXPECT_FALSE(got.empty()) << "an answer never holds an empty chunk";
      }
    } else {
      got = c.Reply(request);
    }
    EXPECT_EQ(BytesToHex(got), BytesToHex(HexToBytes(row.reply)));
    for (const Reg& r : row.after) {
      EXPECT_EQ(c.reg(r.address), r.value) << "register " << r.address;
    }
  }
};

TEST_P(ReplyTable, Reply) {
  Check(GetParam(), false);
}
TEST_P(ReplyTable, AnswerWithoutFaults) {
  Check(GetParam(), true);
}

std::string RowName(const ::testing::TestParamInfo<Row>& info) {
  return info.param.name;
}

// ---- seven-byte protocol ----

const Row kSevenByte[] = {
    // clang-format off
    {"ReadUpperCase", {{128, 250}}, "52 02 00 80 00 00 d4", "00 52 02 00 80 00 fa ce", {}},
    {"ReadHighByteSet", {{128, 300}}, "52 02 00 80 00 00 d4", "00 52 02 00 80 01 2c 01", {}},
    {"ReadLowerCaseEchoesLetter", {{128, 250}}, "72 02 00 80 00 00 f4", "00 72 02 00 80 00 fa ee",
     {}},
    {"ReadLastRegister", {{0xFFFF, 0x1234}}, "52 02 ff ff 00 00 52", "00 52 02 ff ff 12 34 98", {}},
    // The data field of a read is not looked at.
    {"ReadIgnoresData", {{128, 250}}, "52 02 00 80 ab cd 4c", "00 52 02 00 80 00 fa ce", {}},
    {"ReadOtherStation", {{128, 250}}, "52 03 00 80 00 00 d5", "", {}},
    {"ReadBadChecksum", {{128, 250}}, "52 02 00 80 00 00 d5", "", {}},
    {"ReadOwnStationSeven", {{128, 250}}, "52 07 00 80 00 00 d9", "00 52 07 00 80 00 fa d3", {}, 7},
    // Station 0 is no broadcast in this protocol.
    {"ReadStationZero", {{128, 250}}, "52 00 00 80 00 00 d2", "", {}},
    {"WriteM", {}, "4d 02 00 66 00 07 bc", "", {{102, 7}}},
    {"WriteW", {}, "57 02 00 67 12 34 06", "", {{103, 0x1234}}},
    {"WriteLowerW", {}, "77 02 ff ff ab cd ef", "", {{0xFFFF, 0xABCD}}},
    {"WriteOtherStationNotExecuted", {{102, 1}}, "57 03 00 66 00 07 c7", "", {{102, 1}}},
    {"WriteStationZeroNotExecuted", {{102, 1}}, "57 00 00 66 00 07 c4", "", {{102, 1}}},
    {"WriteBadChecksumNotExecuted", {{102, 1}}, "4d 02 00 66 00 07 bd", "", {{102, 1}}},
    {"UnknownLetter", {{128, 250}}, "58 02 00 80 00 00 da", "", {}},
    {"TooShort", {{128, 250}}, "52 02 00 80 00 d4", "", {}},
    {"TrailingByte", {{128, 250}}, "52 02 00 80 00 00 d4 00", "", {}},
    {"Empty", {}, "", "", {}},
    // clang-format on
};
INSTANTIATE_TEST_SUITE_P(SevenByte, ReplyTable, ::testing::ValuesIn(kSevenByte), RowName);

// ---- MODBUS RTU ----

const Row kModbus[] = {
    // clang-format off
    {"ReadOne", {{128, 250}}, "02 03 00 80 00 01 85 d1", "02 03 02 00 fa 7c 07", {}},
    {"ReadThree", {{128, 1}, {129, 2}, {130, 3}}, "02 03 00 80 00 03 04 10",
     "02 03 06 00 01 00 02 00 03 e9 84", {}},
    {"ReadLastRegister", {{0xFFFF, 0x1234}}, "02 03 ff ff 00 01 84 1d", "02 03 02 12 34 f1 33", {}},
    {"ReadPastTheEnd", {}, "02 03 ff ff 00 02 c4 1c", "02 83 02 30 f1", {}},
    {"ReadQuantityZero", {}, "02 03 00 80 00 00 44 11", "02 83 03 f1 31", {}},
    {"ReadQuantity126", {}, "02 03 00 80 00 7e c4 31", "02 83 03 f1 31", {}},
    {"ReadFrameTooShort", {}, "02 03 00 7d 31 bd", "02 83 03 f1 31", {}},
    {"ReadFrameTooLong", {}, "02 03 00 80 00 01 00 10 a3", "02 83 03 f1 31", {}},
    {"WriteSingleEchoes", {}, "02 06 00 66 00 02 e8 27", "02 06 00 66 00 02 e8 27", {{102, 2}}},
    {"WriteSingleLastRegister", {}, "02 06 ff ff ab cd 37 78", "02 06 ff ff ab cd 37 78",
     {{0xFFFF, 0xABCD}}},
    {"WriteSingleFrameTooShort", {{102, 1}}, "02 06 00 66 61 b7", "02 86 03 f2 61", {{102, 1}}},
    {"WriteMultiple", {}, "02 10 00 66 00 02 04 00 01 00 02 aa e8", "02 10 00 66 00 02 a1 e4",
     {{102, 1}, {103, 2}}},
    {"WriteMultipleByteCountMismatch", {{102, 9}}, "02 10 00 66 00 02 06 00 01 00 02 00 03 1d 2f",
     "02 90 03 fc 01", {{102, 9}}},
    {"WriteMultipleDataLongerThanCount", {{102, 9}}, "02 10 00 66 00 02 04 00 01 00 02 00 68 7f",
     "02 90 03 fc 01", {{102, 9}}},
    {"WriteMultipleQuantityZero", {}, "02 10 00 66 00 00 00 24 d8", "02 90 03 fc 01", {}},
    {"WriteMultiplePastTheEnd", {{0xFFFF, 9}}, "02 10 ff ff 00 02 04 00 01 00 02 26 1a",
     "02 90 02 3d c1", {{0xFFFF, 9}, {0, 0}}},
    {"ReadCoilsUnsupported", {}, "02 01 00 00 00 01 fd f9", "02 81 01 71 90", {}},
    {"ReadInputUnsupported", {}, "02 04 00 80 00 01 30 11", "02 84 01 72 c0", {}},
    {"OtherStation", {{128, 250}}, "03 03 00 80 00 01 84 00", "", {}},
    {"OtherStationWriteNotExecuted", {{102, 1}}, "07 06 00 66 12 34 64 c4", "", {{102, 1}}},
    {"BadCrc", {{128, 250}}, "02 03 00 80 00 01 85 d2", "", {}},
    {"BadCrcWriteNotExecuted", {{102, 1}}, "02 06 00 66 00 02 e8 28", "", {{102, 1}}},
    {"TwoBytes", {}, "02 03", "", {}},
    {"BroadcastWriteSingle", {}, "00 06 00 66 00 09 a8 02", "", {{102, 9}}},
    {"BroadcastWriteMultiple", {}, "00 10 00 66 00 02 04 00 0a 00 0b 10 94", "",
     {{102, 10}, {103, 11}}},
    {"BroadcastRead", {{128, 250}}, "00 03 00 80 00 01 84 33", "", {}},
    {"BroadcastUnsupported", {}, "00 04 00 80 00 01 31 f3", "", {}},
    // Eight bytes starting with a letter are MODBUS when the CRC says so.
    {"StationCodedAsLetter", {{128, 250}}, "52 03 00 80 00 01 89 81", "52 03 02 00 fa bc 0b", {},
     0x52},
    // clang-format on
};
INSTANTIATE_TEST_SUITE_P(Modbus, ReplyTable, ::testing::ValuesIn(kModbus), RowName);

// ---- MODBUS quantity limits: frames too long to write out ----

Bytes WriteMultipleRequest(std::uint16_t address, std::uint16_t quantity) {
  Bytes b = {0x02,
             protocol::kMbWriteMultiple,
             static_cast<std::uint8_t>(address >> 8),
             static_cast<std::uint8_t>(address & 0xFF),
             static_cast<std::uint8_t>(quantity >> 8),
             static_cast<std::uint8_t>(quantity & 0xFF),
             static_cast<std::uint8_t>(2 * quantity)};
  for (std::uint16_t k = 0; k < quantity; ++k) {
    b.push_back(0x10);
    b.push_back(static_cast<std::uint8_t>(k));
  }
  return protocol::WithCrc(std::move(b));
}

TEST(ModbusLimits, Reads125RegistersInOneReply) {
  Controller c;
  for (std::uint16_t k = 0; k < 125; ++k) c.set_reg(static_cast<std::uint16_t>(1000 + k), k);
  const Bytes reply =
      c.Reply(protocol::WithCrc({0x02, protocol::kMbReadHolding, 0x03, 0xE8, 0x00, 0x7D}));
  ASSERT_EQ(reply.size(), 3u + 250u + 2u);
  EXPECT_EQ(reply[2], 250);  // byte count
  EXPECT_EQ(protocol::MbCrc(reply), 0);
  EXPECT_EQ(reply[3 + 2 * 124], 0x00);
  EXPECT_EQ(reply[4 + 2 * 124], 124);
}

TEST(ModbusLimits, ReadsUpToTheLastRegister) {
  Controller c;
  c.set_reg(0xFFFF, 7);
  const Bytes reply = c.Reply(
      protocol::WithCrc({0x02, protocol::kMbReadHolding, 0xFF, 0x83, 0x00, 0x7D}));  // 65411 + 125
  ASSERT_EQ(reply.size(), 255u);
  EXPECT_EQ(reply[252], 7);  // low byte of the last value
}

TEST(ModbusLimits, Writes123RegistersButNot124) {
  Controller c;
  const Bytes ok = WriteMultipleRequest(500, 123);
  ASSERT_EQ(ok.size(), 255u);
  EXPECT_EQ(
      BytesToHex(c.Reply(ok)),
      BytesToHex(protocol::WithCrc({0x02, protocol::kMbWriteMultiple, 0x01, 0xF4, 0x00, 0x7B})));
  EXPECT_EQ(c.reg(500), 0x1000);
  EXPECT_EQ(c.reg(622), 0x107A);
  EXPECT_EQ(c.reg(623), 0);

  Controller d;
  EXPECT_EQ(BytesToHex(d.Reply(WriteMultipleRequest(500, 124))), "02 90 03 fc 01");
  EXPECT_EQ(d.reg(500), 0);
}

TEST(ModbusLimits, WritesUpToTheLastRegister) {
  Controller c;
  EXPECT_EQ(c.Reply(WriteMultipleRequest(0xFFFE, 2)).size(), 8u);
  EXPECT_EQ(c.reg(0xFFFE), 0x1000);
  EXPECT_EQ(c.reg(0xFFFF), 0x1001);
  EXPECT_EQ(c.reg(0), 0) << "no wrap-around to register 0";
}

// ---- the controller itself ----

TEST(ControllerState, StartsAsStationTwoWithZeroRegisters) {
  Controller c;
  EXPECT_EQ(c.id(), 2);
  for (unsigned a : {0u, 102u, 128u, 155u, 156u, 0xFFFFu}) {
    EXPECT_EQ(c.reg(static_cast<std::uint16_t>(a)), 0);
  }
}

TEST(ControllerState, ChangedIdTakesEffectForBothProtocols) {
  Controller c;
  c.set_reg(128, 250);
  c.set_id(3);
  EXPECT_TRUE(c.Reply(HexToBytes("52 02 00 80 00 00 d4")).empty());
  EXPECT_TRUE(c.Reply(HexToBytes("02 03 00 80 00 01 85 d1")).empty());
  EXPECT_EQ(c.Reply(HexToBytes("52 03 00 80 00 00 d5")).size(), 8u);
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes("03 03 00 80 00 01 84 00"))),
            BytesToHex(protocol::WithCrc({3, protocol::kMbReadHolding, 2, 0, 0xFA})));
}

TEST(ControllerState, WriteIsSeenByTheOtherProtocol) {
  Controller c;
  c.Reply(HexToBytes("57 02 00 67 12 34 06"));
  EXPECT_EQ(BytesToHex(c.Reply(protocol::WithCrc({2, protocol::kMbReadHolding, 0, 0x67, 0, 1}))),
            BytesToHex(protocol::WithCrc({2, protocol::kMbReadHolding, 2, 0x12, 0x34})));
  c.Reply(HexToBytes("02 06 00 66 12 34 64 91"));
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes("52 02 00 66 00 00 ba"))), "00 52 02 00 66 12 34 00");
}

// ---- faults ----

struct FaultRow {
  const char* name;
  Faults faults;
  const char* request;
  std::vector<Chunk> chunks;
  std::vector<Reg> after;
};

void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.name;
}

class FaultTable : public ::testing::TestWithParam<FaultRow> {};

TEST_P(FaultTable, Answer) {
  const FaultRow& row = GetParam();
  Controller c;
  c.set_reg(128, 250);
  c.faults() = row.faults;
  const std::vector<Chunk> got = c.Answer(HexToBytes(row.request));
  ASSERT_EQ(got.size(), row.chunks.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].delayMs, row.chunks[i].delayMs) << "chunk " << i;
    EXPECT_EQ(BytesToHex(got[i].bytes), BytesToHex(row.chunks[i].bytes)) << "chunk " << i;
  }
  for (const Reg& r : row.after) EXPECT_EQ(c.reg(r.address), r.value) << "register " << r.address;
}

const char* const kRead7 = "52 02 00 80 00 00 d4";
const char* const kRead3 = "02 03 00 80 00 01 85 d1";

// Each row names only the faults it sets; the rest keep their defaults.
const FaultRow kFaults[] = {
    // clang-format off
    {"Delay", {.replyDelayMs = 150}, kRead7,
     {{150, HexToBytes("00 52 02 00 80 00 fa ce")}}, {}},
    {"PauseSplitsSevenByte", {.pauseAfterByte = 3, .pauseMs = 5}, kRead7,
     {{0, HexToBytes("00 52 02")}, {5, HexToBytes("00 80 00 fa ce")}}, {}},
    {"PauseAfterDelay", {.replyDelayMs = 20, .pauseAfterByte = 2, .pauseMs = 40}, kRead3,
     {{20, HexToBytes("02 03")}, {40, HexToBytes("02 00 fa 7c 07")}}, {}},
    {"PauseBeforeLastByte", {.pauseAfterByte = 6, .pauseMs = 5}, kRead3,
     {{0, HexToBytes("02 03 02 00 fa 7c")}, {5, HexToBytes("07")}}, {}},
    {"PauseAtEndSplitsNothing", {.pauseAfterByte = 7, .pauseMs = 5}, kRead3,
     {{0, HexToBytes("02 03 02 00 fa 7c 07")}}, {}},
    {"PauseBeyondEndSplitsNothing", {.pauseAfterByte = 200, .pauseMs = 5}, kRead3,
     {{0, HexToBytes("02 03 02 00 fa 7c 07")}}, {}},
    {"PauseAfterZeroAddsToDelay", {.replyDelayMs = 10, .pauseAfterByte = 0, .pauseMs = 5}, kRead3,
     {{15, HexToBytes("02 03 02 00 fa 7c 07")}}, {}},
    {"StrayBytesFirst", {.stray = {0xFF, 0x00}}, kRead7,
     {{0, HexToBytes("ff 00 00 52 02 00 80 00 fa ce")}}, {}},
    {"PauseCountsStrayBytes", {.pauseAfterByte = 1, .pauseMs = 5, .stray = {0xFF, 0x00}}, kRead3,
     {{0, HexToBytes("ff")}, {5, HexToBytes("00 02 03 02 00 fa 7c 07")}}, {}},
    {"BadCheckSevenByte", {.badCheck = true}, kRead7,
     {{0, HexToBytes("00 52 02 00 80 00 fa 31")}}, {}},
    {"BadCheckModbus", {.badCheck = true}, kRead3,
     {{0, HexToBytes("02 03 02 00 fa 7c f8")}}, {}},
    {"BadCheckLeavesStrayAlone", {.badCheck = true, .stray = {0xAA}}, "02 06 00 66 00 02 e8 27",
     {{0, HexToBytes("aa 02 06 00 66 00 02 e8 d8")}}, {{102, 2}}},
    {"SilentSevenByte", {.silent = true}, kRead7, {}, {}},
    {"SilentStillWrites", {.silent = true}, "02 06 00 66 00 02 e8 27", {}, {{102, 2}}},
    {"NoStrayWithoutReply", {.replyDelayMs = 5, .stray = {0xFF}}, "03 03 00 80 00 01 84 00",
     {}, {}},
    {"ForcedExceptionOnRead", {.forcedException = 4}, kRead3,
     {{0, HexToBytes("02 83 04 b0 f3")}}, {}},
    {"ForcedExceptionWriteNotExecuted", {.forcedException = 4}, "02 06 00 66 12 34 64 91",
     {{0, HexToBytes("02 86 04 b3 a3")}}, {{102, 0}}},
    {"ForcedExceptionOverridesOwn", {.forcedException = 4}, "02 10 00 66 00 00 00 24 d8",
     {{0, HexToBytes("02 90 04 bd c3")}}, {}},
    {"ForcedExceptionBroadcastSilentNotExecuted", {.forcedException = 4},
     "00 06 00 66 00 09 a8 02", {}, {{102, 0}}},
    {"ForcedExceptionOtherStationSilent", {.forcedException = 4}, "03 03 00 80 00 01 84 00",
     {}, {}},
    {"ForcedExceptionLeavesSevenByte", {.forcedException = 4}, kRead7,
     {{0, HexToBytes("00 52 02 00 80 00 fa ce")}}, {}},
    {"AckWriteM", {.ackWrites = true}, "4d 02 00 66 00 07 bc",
     {{0, HexToBytes("00 4d 02 00 66 00 07 bc")}}, {{102, 7}}},
    {"AckWriteW", {.ackWrites = true}, "57 02 00 67 12 34 06",
     {{0, HexToBytes("00 57 02 00 67 12 34 06")}}, {{103, 0x1234}}},
    {"AckWriteLowerW", {.ackWrites = true}, "77 02 ff ff ab cd ef",
     {{0, HexToBytes("00 77 02 ff ff ab cd ef")}}, {{0xFFFF, 0xABCD}}},
    {"AckWriteOtherStationSilent", {.ackWrites = true}, "57 03 00 66 00 07 c7", {}, {{102, 0}}},
    {"AckWriteWithBadCheck", {.badCheck = true, .ackWrites = true}, "4d 02 00 66 00 07 bc",
     {{0, HexToBytes("00 4d 02 00 66 00 07 43")}}, {{102, 7}}},
    // clang-format on
};
INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           return std::string(info.param.name);
                         });

// Reply() is the plain answer: the faults are Answer's business only.
TEST(FaultsAndReply, ReplyIgnoresFaults) {
  Controller c;
  c.set_reg(128, 250);
  Faults& f = c.faults();
  f.silent = true;
  f.badCheck = true;
  f.stray = {0xFF};
  f.forcedException = 4;
  f.ackWrites = true;
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes(kRead7))), "00 52 02 00 80 00 fa ce");
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes(kRead3))), "02 03 02 00 fa 7c 07");
  EXPECT_TRUE(c.Reply(HexToBytes("4d 02 00 66 00 07 bc")).empty());
}

// Whatever the reply, badCheck makes the master's own check reject it.
TEST(FaultsAndReply, BadCheckFailsEveryReplyKind) {
  const struct {
    const char* request;
    bool sevenByte;
  } cases[] = {
      {kRead7, true},
      {"72 02 00 80 00 00 f4", true},
      {kRead3, false},
      {"02 03 00 80 00 03 04 10", false},
      {"02 06 00 66 00 02 e8 27", false},
      {"02 10 00 66 00 02 04 00 01 00 02 aa e8", false},
      {"02 04 00 80 00 01 30 11", false},  // exception
      {"02 03 ff ff 00 02 c4 1c", false},  // exception
  };
  for (const auto& [request, sevenByte] : cases) {
    for (std::uint16_t value : {0, 1, 250, 0x00FF, 0xFF00, 0xFFFF}) {
      Controller c;
      for (unsigned a = 128; a < 131; ++a) c.set_reg(static_cast<std::uint16_t>(a), value);
      const Bytes good = c.Reply(HexToBytes(request));
      c.faults().badCheck = true;
      const std::vector<Chunk> chunks = c.Answer(HexToBytes(request));
      ASSERT_EQ(chunks.size(), 1u) << request;
      const Bytes& bad = chunks[0].bytes;
      ASSERT_EQ(bad.size(), good.size());
      EXPECT_TRUE(std::equal(good.begin(), good.end() - 1, bad.begin())) << request;
      if (sevenByte) {
        std::int16_t regVal[protocol::kRegVals] = {};
        EXPECT_EQ(protocol::CheckReply7(good, regVal), 1) << request;
        EXPECT_EQ(protocol::CheckReply7(bad, regVal), -1) << request;
      } else {
        EXPECT_EQ(protocol::MbCrc(good), 0) << request;
        EXPECT_NE(protocol::MbCrc(bad), 0) << request;
      }
    }
  }
}

}  // namespace
}  // namespace pelk::sim
