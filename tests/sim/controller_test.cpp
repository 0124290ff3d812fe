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
#include "tests/support/rtu_frames.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;

using protocol::BytesToHex;
using protocol::HexToBytes;

// Register address and value pair, used both to seed a controller before a request and to state
// what a register must hold afterwards.
struct Reg {
  std::uint16_t address;
  std::uint16_t value;
};

// One table row: a request as spaced hex, the exact reply expected, and the registers before and
// after, all run against one controller.
struct Row {
  const char* name;
  std::vector<Reg> before;  // set before the request
  const char* request;
  const char* reply;       // "" for silence
  std::vector<Reg> after;  // expected afterwards
  // Station ID the controller is built with. The default 2 is the ID a default-built Controller
  // reports, so only rows about other IDs set it, e.g. ReadOwnStationSeven and
  // StationCodedAsLetter.
  std::uint8_t id = 2;
};

// GoogleTest calls PrintTo to show a parameter in failure messages; printing only the row name
// keeps those messages short.
void PrintTo(const Row& row, std::ostream* os) {
  *os << row.name;
}

class ReplyTable : public ::testing::TestWithParam<Row> {
 protected:
  // Runs one row through Reply() or, with viaAnswer, through Answer() with default faults. Both
  // paths start from a fresh controller seeded the same way, so any difference between them shows
  // up as a failing row.
  static void Check(const Row& row, bool viaAnswer) {
    Controller c(row.id);
    for (const Reg& r : row.before) c.set_reg(r.address, r.value);
    const Bytes request = HexToBytes(row.request);
    Bytes got;
    if (viaAnswer) {
      const std::vector<Chunk> chunks = c.Answer(request);
      // Without faults, Answer() must give either nothing or a single chunk with no delay. ASSERT
      // stops the check here, because indexing chunks[0] would be meaningless if there were more.
      ASSERT_LE(chunks.size(), 1u);
      if (!chunks.empty()) {
        EXPECT_EQ(chunks[0].delayMs, 0u);
        got = chunks[0].bytes;
        EXPECT_FALSE(got.empty()) << "an answer never holds an empty chunk";
      }
    } else {
      got = c.Reply(request);
    }
    // Both sides are rendered as hex text, so a failure prints the two frames in a readable form
    // rather than as byte vectors.
    EXPECT_EQ(BytesToHex(got), BytesToHex(HexToBytes(row.reply)));
    // The after-registers are checked even when the reply is silent. This is how rows such as
    // WriteOtherStationNotExecuted prove that a write was refused: register 102 still holds the 1
    // it was seeded with.
    for (const Reg& r : row.after) {
      EXPECT_EQ(c.reg(r.address), r.value) << "register " << r.address;
    }
  }
};

// The same row is run twice, once through Reply() and once through Answer(), so the two paths are
// held to agree.
TEST_P(ReplyTable, Reply) {
  Check(GetParam(), false);
}
TEST_P(ReplyTable, AnswerWithoutFaults) {
  Check(GetParam(), true);
}

// Turns the row's name into the test-name suffix. Names must be unique within one instantiation;
// ReadLastRegister appears in both tables but under the different prefixes SevenByte and Modbus.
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
// Every row of kSevenByte becomes two tests, Reply and AnswerWithoutFaults, under the SevenByte
// prefix.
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
    {"ReadCoils", {}, "02 01 00 00 00 01 fd f9", "02 01 01 00 51 cc", {}},
    {"ReadInput", {{128, 250}}, "02 04 00 80 00 01 30 11", "02 04 02 00 00 fd 30", {}},
    {"UnknownFunction7", {}, "02 07 41 12", "02 87 01 72 30", {}},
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
// The MODBUS rows run through the same two tests. Their requests still carry the CRC, and the
// request bytes alone decide which protocol answers.
INSTANTIATE_TEST_SUITE_P(Modbus, ReplyTable, ::testing::ValuesIn(kModbus), RowName);

// ---- MODBUS quantity limits: frames too long to write out ----

Bytes WriteMultipleRequest(std::uint16_t address, std::uint16_t quantity) {
  // Builds a function-16 request for station 2 with a 7-byte head. The byte count is 2 * quantity,
  // so quantity 123 gives 246. Register k of the request gets the high byte 0x10 and the low byte
  // k, so it holds 0x1000 + k.
  Bytes b = {0x02,
             protocol::kMbWriteMultiple,
             static_cast<std::uint8_t>(address >> 8),
             static_cast<std::uint8_t>(address & 0xFF),
             static_cast<std::uint8_t>(quantity >> 8),
             static_cast<std::uint8_t>(quantity & 0xFF),
             static_cast<std::uint8_t>(2 * quantity)};
  // Two data bytes per register. For 123 registers the frame grows to 7 + 246 = 253 bytes before
  // the CRC.
  for (std::uint16_t k = 0; k < quantity; ++k) {
    b.push_back(0x10);
    b.push_back(static_cast<std::uint8_t>(k));
  }
  // WithCrc appends the two CRC bytes: 253 + 2 = 255 bytes for quantity 123.
  return protocol::WithCrc(std::move(b));
}

// Fills registers 1000 to 1124 with 0 to 124 and reads them in one request: start 0x03E8 = 1000,
// quantity 0x7D = 125.
TEST(ModbusLimits, Reads125RegistersInOneReply) {
  Controller c;
  for (std::uint16_t k = 0; k < 125; ++k) c.set_reg(static_cast<std::uint16_t>(1000 + k), k);
  const Bytes reply =
      c.Reply(protocol::WithCrc({0x02, protocol::kMbReadHolding, 0x03, 0xE8, 0x00, 0x7D}));
  // The reply is station, function and byte count, then 125 * 2 = 250 data bytes, then 2 CRC
  // bytes: 255 in all.
  ASSERT_EQ(reply.size(), 3u + 250u + 2u);
  EXPECT_EQ(reply[2], 250);  // byte count
  // MbCrc over a whole frame, CRC included, is expected to be 0 for a well-formed reply; the tests
  // below use this as their validity check.
  EXPECT_EQ(protocol::MbCrc(reply), 0);
  // The last register, k = 124, starts at data offset 2 * 124 after the three head bytes. Its high
  // byte is 0 and its low byte is 124.
  EXPECT_EQ(reply[3 + 2 * 124], 0x00);
  EXPECT_EQ(reply[4 + 2 * 124], 124);
}

// The start 0xFF83 = 65411 plus 125 registers reaches 65536, so the read ends exactly at register
// 0xFFFF and is accepted.
TEST(ModbusLimits, ReadsUpToTheLastRegister) {
  Controller c;
  c.set_reg(0xFFFF, 7);
  const Bytes reply = c.Reply(
      protocol::WithCrc({0x02, protocol::kMbReadHolding, 0xFF, 0x83, 0x00, 0x7D}));  // 65411 + 125
  ASSERT_EQ(reply.size(), 255u);
  // Byte 252 = 3 head bytes + 2 * 124 + 1, which is the low byte of register 0xFFFF, the 125th
  // register read.
  EXPECT_EQ(reply[252], 7);  // low byte of the last value
}

// 123 registers fill a 255-byte request and are written; 124 registers are refused.
TEST(ModbusLimits, Writes123RegistersButNot124) {
  Controller c;
  const Bytes ok = WriteMultipleRequest(500, 123);
  ASSERT_EQ(ok.size(), 255u);
  // The write reply echoes station, function, start 0x01F4 = 500 and quantity 0x7B = 123, followed
  // by its own CRC.
  EXPECT_EQ(
      BytesToHex(c.Reply(ok)),
      BytesToHex(protocol::WithCrc({0x02, protocol::kMbWriteMultiple, 0x01, 0xF4, 0x00, 0x7B})));
  EXPECT_EQ(c.reg(500), 0x1000);
  // Register 622 = 500 + 122 was written with 0x1000 + 122 = 0x107A. Register 623 lies just past
  // the written range and stays 0.
  EXPECT_EQ(c.reg(622), 0x107A);
  EXPECT_EQ(c.reg(623), 0);

  // A fresh controller is used so that the refused 124-register write cannot be confused with the
  // writes of the first request.
  Controller d;
  // The refusal is exception code 03, the same frame the WriteMultipleByteCountMismatch row
  // expects. Register 500 stays 0, so nothing of the refused write lands.
  EXPECT_EQ(BytesToHex(d.Reply(WriteMultipleRequest(500, 124))), "02 90 03 fc 01");
  EXPECT_EQ(d.reg(500), 0);
}

// Writes registers 0xFFFE and 0xFFFF, which ends exactly at the top of the address space.
TEST(ModbusLimits, WritesUpToTheLastRegister) {
  Controller c;
  // A write reply is station, function, 2 address bytes, 2 quantity bytes and 2 CRC bytes: 8
  // bytes.
  EXPECT_EQ(c.Reply(WriteMultipleRequest(0xFFFE, 2)).size(), 8u);
  EXPECT_EQ(c.reg(0xFFFE), 0x1000);
  EXPECT_EQ(c.reg(0xFFFF), 0x1001);
  EXPECT_EQ(c.reg(0), 0) << "no wrap-around to register 0";
}

// ---- the controller itself ----

TEST(ControllerState, StartsAsStationTwoWithZeroRegisters) {
  // A default-built controller is station 2, and every register reads 0, including both ends of
  // the address space and addresses next to those the tables use.
  Controller c;
  EXPECT_EQ(c.id(), 2);
  for (unsigned a : {0u, 102u, 128u, 155u, 156u, 0xFFFFu}) {
    EXPECT_EQ(c.reg(static_cast<std::uint16_t>(a)), 0);
  }
}

// Moving the controller to ID 3 makes it ignore station 2 in both protocols and answer station 3
// in both.
TEST(ControllerState, ChangedIdTakesEffectForBothProtocols) {
  Controller c;
  c.set_reg(128, 250);
  c.set_id(3);
  EXPECT_TRUE(c.Reply(HexToBytes("52 02 00 80 00 00 d4")).empty());
  EXPECT_TRUE(c.Reply(HexToBytes("02 03 00 80 00 01 85 d1")).empty());
  // A seven-byte read is answered with 8 bytes, the same length as the replies in the seven-byte
  // table.
  EXPECT_EQ(c.Reply(HexToBytes("52 03 00 80 00 00 d5")).size(), 8u);
  // The MODBUS reply is built here with WithCrc rather than written out, so only its PDU has to be
  // stated: station 3, function, byte count 2, value 250.
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes("03 03 00 80 00 01 84 00"))),
            BytesToHex(protocol::WithCrc({3, protocol::kMbReadHolding, 2, 0, 0xFA})));
}

// Both protocols work on one set of registers. A seven-byte W write is read back with MODBUS
// function 3, and a MODBUS function-6 write is read back with a seven-byte read.
TEST(ControllerState, WriteIsSeenByTheOtherProtocol) {
  Controller c;
  c.Reply(HexToBytes("57 02 00 67 12 34 06"));
  // Reads address 0x67 = 103, the register that the seven-byte write just changed to 0x1234.
  EXPECT_EQ(BytesToHex(c.Reply(protocol::WithCrc({2, protocol::kMbReadHolding, 0, 0x67, 0, 1}))),
            BytesToHex(protocol::WithCrc({2, protocol::kMbReadHolding, 2, 0x12, 0x34})));
  c.Reply(HexToBytes("02 06 00 66 12 34 64 91"));
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes("52 02 00 66 00 00 ba"))), "00 52 02 00 66 12 34 00");
}

// ---- faults ----

struct FaultRow {
  // Name shown for the row, both in the test name and by PrintTo.
  const char* name;
  // Set on the controller wholesale before the request is answered.
  Faults faults;
  const char* request;
  // Expected chunks in order, each with its delay and its bytes. An empty list means no answer at
  // all.
  std::vector<Chunk> chunks;
  // Registers checked afterwards, which shows whether a write ran under the fault.
  std::vector<Reg> after;
};

// Prints only the row name in failure messages, as for Row.
void PrintTo(const FaultRow& row, std::ostream* os) {
  *os << row.name;
}

class FaultTable : public ::testing::TestWithParam<FaultRow> {};

// Every fault row starts from station 2 with register 128 set to 250, assigns the row's faults in
// one step, and compares each chunk's delay and bytes against the row.
TEST_P(FaultTable, Answer) {
  const FaultRow& row = GetParam();
  Controller c;
  c.set_reg(128, 250);
  c.faults() = row.faults;
  const std::vector<Chunk> got = c.Answer(HexToBytes(row.request));
  // ASSERT, because the loop below indexes both lists by the same i and would read past the
  // shorter one.
  ASSERT_EQ(got.size(), row.chunks.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].delayMs, row.chunks[i].delayMs) << "chunk " << i;
    EXPECT_EQ(BytesToHex(got[i].bytes), BytesToHex(row.chunks[i].bytes)) << "chunk " << i;
  }
  for (const Reg& r : row.after) EXPECT_EQ(c.reg(r.address), r.value) << "register " << r.address;
}

// Same request as the ReadUpperCase row, so its undisturbed reply is the one that row expects.
const char* const kRead7 = "52 02 00 80 00 00 d4";
// Same request as the MODBUS ReadOne row, with the same plain reply.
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
// The fault rows show how Answer() shapes a reply. The reply delay goes on the first chunk. A
// pause after byte n splits the bytes into two chunks, and stray bytes count towards n. A pause at
// or past the end splits nothing, and a pause after byte 0 adds to the delay. badCheck changes
// only the last byte of the reply.
INSTANTIATE_TEST_SUITE_P(Faults, FaultTable, ::testing::ValuesIn(kFaults),
                         [](const ::testing::TestParamInfo<FaultRow>& info) {
                           // FaultRow needs a name function of its own, because RowName takes Row
                           // parameters.
                           return std::string(info.param.name);
                         });

// Reply() is the plain answer: the faults are Answer's business only.
TEST(FaultsAndReply, ReplyIgnoresFaults) {
  // Every fault that changes a reply is switched on at once. Reply() must still give the plain
  // replies, and a seven-byte M write stays silent even though ackWrites is set.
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
  // Each case is a request plus the protocol whose check it must fail. The mix covers seven-byte
  // reads in both letter cases, MODBUS reads, both register writes and two exception replies.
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
  // Each request is tried with register values that make the data all zeros, all ones or mixed, so
  // the damaged check byte is tested against many different payloads.
  for (const auto& [request, sevenByte] : cases) {
    for (std::uint16_t value : {0, 1, 250, 0x00FF, 0xFF00, 0xFFFF}) {
      // A fresh controller for every pair, seeded at 128 to 130 so the three-register read also
      // sees the value.
      Controller c;
      for (unsigned a = 128; a < 131; ++a) c.set_reg(static_cast<std::uint16_t>(a), value);
      // The plain reply is taken before badCheck is set. For the write cases this executes the
      // write once, and Answer() then repeats the same write.
      const Bytes good = c.Reply(HexToBytes(request));
      c.faults().badCheck = true;
      const std::vector<Chunk> chunks = c.Answer(HexToBytes(request));
      ASSERT_EQ(chunks.size(), 1u) << request;
      const Bytes& bad = chunks[0].bytes;
      // The damaged reply must keep its length and every byte but the last one. Only the check
      // byte may differ.
      ASSERT_EQ(bad.size(), good.size());
      EXPECT_TRUE(std::equal(good.begin(), good.end() - 1, bad.begin())) << request;
      if (sevenByte) {
        // Output buffer that CheckReply7 fills. The test reads only the function's result: 1 for
        // the good reply and -1 for the damaged one.
        std::int16_t regVal[protocol::kRegVals] = {};
        EXPECT_EQ(protocol::CheckReply7(good, regVal), 1) << request;
        EXPECT_EQ(protocol::CheckReply7(bad, regVal), -1) << request;
      } else {
        // A zero CRC over the good frame and a non-zero one over the damaged frame, whatever the
        // data held.
        EXPECT_EQ(protocol::MbCrc(good), 0) << request;
        EXPECT_NE(protocol::MbCrc(bad), 0) << request;
      }
    }
  }
}

// ---- the four tables: every function, on a bus and on a lone station ----

// Requests and replies without their CRC, which the test adds: these rows
// are about the protocol data units, the CRC tables are above.
constexpr Table kH = Table::kHolding;
// Short aliases for the other three tables, so the preset rows fit on one line.
constexpr Table kI = Table::kInput;
constexpr Table kC = Table::kCoils;
constexpr Table kD = Table::kDiscrete;

// A row for the four-table model: presets with station, table, address and value, plus PDUs
// without CRC.
struct TableRow {
  const char* name;
  std::vector<Preset> before;  // loaded into the bus: set, and held
  const char* request;         // without CRC
  const char* reply;           // without CRC; "" for silence
  std::vector<Preset> after;   // expected afterwards
  // When true, the bus answers only for addresses that a preset holds; the Strict rows show the
  // exceptions this causes.
  bool strict = false;
  // Stations added to the bus before the presets are loaded. Loading adds any further station a
  // preset names, so rows can have a station that holds nothing.
  std::vector<std::uint8_t> stations = {2};  // on the bus besides those in before
};

void PrintTo(const TableRow& row, std::ostream* os) {
  *os << row.name;
}

// Appends the CRC to a hex PDU, so the rows can state their frames without CRC.
Bytes Crc(const char* hex) {
  return protocol::WithCrc(HexToBytes(hex));
}

// An empty reply column means silence and stays empty instead of gaining a CRC. Any other reply is
// compared with its CRC added.
std::string Expected(const char* reply) {
  return *reply == '\0' ? "" : BytesToHex(Crc(reply));
}

class FunctionTable : public ::testing::TestWithParam<TableRow> {
 protected:
  // Adds the row's stations first, then loads the presets, which also adds any station that only
  // the presets name, and finally applies strict to the whole bus.
  static Bus MakeBus(const TableRow& row) {
    Bus bus;
    for (std::uint8_t id : row.stations) bus.Add(id);
    bus.Load(row.before);
    bus.set_strict(row.strict);
    return bus;
  }
  static void CheckAfter(const TableRow& row, const Bus& bus) {
    for (const Preset& p : row.after) {
      // ASSERT, because an after-preset naming a station that is not on the bus would otherwise be
      // dereferenced as null.
      const Controller* c = bus.Find(p.station);
      ASSERT_NE(c, nullptr) << "station " << int(p.station);
      EXPECT_EQ(c->value(p.table, p.address), p.value)
          << "station " << int(p.station) << " table " << int(p.table) << " address " << p.address;
    }
  }
};

// Sends the request with its CRC to the whole bus; the addressed station or stations answer.
TEST_P(FunctionTable, BusReply) {
  const TableRow& row = GetParam();
  Bus bus = MakeBus(row);
  EXPECT_EQ(BytesToHex(bus.Reply(Crc(row.request))), Expected(row.reply));
  CheckAfter(row, bus);
}

// Answer() on a bus without faults must give the same frame as Reply(), in at most one chunk.
TEST_P(FunctionTable, BusAnswerWithoutFaults) {
  const TableRow& row = GetParam();
  Bus bus = MakeBus(row);
  const std::vector<Chunk> chunks = bus.Answer(Crc(row.request));
  ASSERT_LE(chunks.size(), 1u);
  EXPECT_EQ(chunks.empty() ? "" : BytesToHex(chunks[0].bytes), Expected(row.reply));
  CheckAfter(row, bus);
}

// The same rows on one station alone, for the rows about one station.
class LoneStationTable : public ::testing::TestWithParam<TableRow> {};

// Builds one controller with the row's first station ID. The presets' station field is not
// consulted here; OneStation only passes rows whose presets all name that station.
TEST_P(LoneStationTable, Reply) {
  const TableRow& row = GetParam();
  Controller c(row.stations.front());
  for (const Preset& p : row.before) {
    // set_value followed by Hold does for one controller what Bus::Load does: the value is set and
    // the address is held, which matters when the row is strict.
    c.set_value(p.table, p.address, p.value);
    c.Hold(p.table, p.address);
  }
  c.set_strict(row.strict);
  EXPECT_EQ(BytesToHex(c.Reply(Crc(row.request))), Expected(row.reply));
  for (const Preset& p : row.after) EXPECT_EQ(c.value(p.table, p.address), p.value) << p.address;
}

// Keeps the rows that need no other station: exactly one station on the bus, and every before and
// after preset naming it. Presets that are empty pass, so ReportServerIdOfStation17, with station
// 17 and no presets, runs alone. StationNotInTheMapHoldsNothing, with stations 2 and 5, does not.
template <std::size_t N>
std::vector<TableRow> OneStation(const TableRow (&rows)[N]) {
  std::vector<TableRow> out;
  for (const TableRow& row : rows) {
    const auto here = [&](const Preset& p) { return p.station == row.stations.front(); };
    if (row.stations.size() == 1 && std::all_of(row.before.begin(), row.before.end(), here) &&
        std::all_of(row.after.begin(), row.after.end(), here)) {
      out.push_back(row);
    }
  }
  return out;
}

std::string TableRowName(const ::testing::TestParamInfo<TableRow>& info) {
  return info.param.name;
}

// Worked example for CoilsLeastSignificantFirst: coils 0, 2 and 3 are bits 0, 2 and 3 of byte 0,
// giving 0x0D; coils 9 and 15 are bits 1 and 7 of byte 1, giving 0x82. In CoilsFromAnOddAddress,
// coils 5 and 6 are bits 0 and 1, giving 0x03, and coil 8 lies past the quantity of 3.
const TableRow kBitReads[] = {
    // clang-format off
    // Coil k of the request is bit k % 8 of byte k / 8.
    {"CoilsLeastSignificantFirst",
     {{2, kC, 0, 1}, {2, kC, 2, 1}, {2, kC, 3, 1}, {2, kC, 9, 1}, {2, kC, 15, 1}},
     "02 01 00 00 00 10", "02 01 02 0d 82", {}},
    {"CoilsUnusedHighBitsZero", {{2, kC, 8, 1}, {2, kC, 9, 1}, {2, kC, 10, 1}, {2, kC, 11, 1}},
     "02 01 00 00 00 0a", "02 01 02 00 03", {}},
    {"CoilsFromAnOddAddress", {{2, kC, 5, 1}, {2, kC, 6, 1}, {2, kC, 8, 1}},
     "02 01 00 05 00 03", "02 01 01 03", {}},
    {"CoilsNinthBitStartsAByte", {{2, kC, 108, 1}}, "02 01 00 64 00 09", "02 01 02 00 01", {}},
    {"CoilLast", {{2, kC, 0xFFFF, 1}}, "02 01 ff ff 00 01", "02 01 01 01", {}},
    {"CoilsPastTheEnd", {}, "02 01 ff ff 00 02", "02 81 02", {}},
    {"CoilsQuantityZero", {}, "02 01 00 00 00 00", "02 81 03", {}},
    {"Coils2001", {}, "02 01 00 00 07 d1", "02 81 03", {}},
    {"CoilsQuantityBeforeAddress", {}, "02 01 ff ff 07 d1", "02 81 03", {}},
    {"CoilsFrameTooLong", {}, "02 01 00 00 00 01 00", "02 81 03", {}},
    {"CoilsFrameTooShort", {}, "02 01 00 00 00", "02 81 03", {}},
    {"DiscreteInputs", {{2, kD, 3, 1}, {2, kD, 7, 1}}, "02 02 00 00 00 08", "02 02 01 88", {}},
    {"DiscreteApartFromCoils", {{2, kC, 3, 1}}, "02 02 00 00 00 08", "02 02 01 00", {}},
    {"CoilsApartFromDiscrete", {{2, kD, 3, 1}}, "02 01 00 00 00 08", "02 01 01 00", {}},
    {"DiscretePastTheEnd", {}, "02 02 ff f0 00 11", "02 82 02", {}},
    {"Discrete2001", {}, "02 02 00 00 07 d1", "02 82 03", {}},
    // clang-format on
};
// Bit reads on the bus, and again through LoneStationTable below for the rows OneStation keeps.
INSTANTIATE_TEST_SUITE_P(BitReads, FunctionTable, ::testing::ValuesIn(kBitReads), TableRowName);
INSTANTIATE_TEST_SUITE_P(BitReads, LoneStationTable, ::testing::ValuesIn(OneStation(kBitReads)),
                         TableRowName);

// Rows for input registers, and checks that the input and holding tables never see each other's
// values.
const TableRow kRegisterReads[] = {
    // clang-format off
    {"InputRegisters", {{2, kI, 10, 0x1234}, {2, kI, 11, 5}}, "02 04 00 0a 00 02",
     "02 04 04 12 34 00 05", {}},
    {"InputApartFromHolding", {{2, kH, 10, 7}}, "02 04 00 0a 00 01", "02 04 02 00 00", {}},
    {"HoldingApartFromInput", {{2, kI, 10, 7}}, "02 03 00 0a 00 01", "02 03 02 00 00", {}},
    {"InputLast", {{2, kI, 0xFFFF, 0xBEEF}}, "02 04 ff ff 00 01", "02 04 02 be ef", {}},
    {"InputPastTheEnd", {}, "02 04 ff ff 00 02", "02 84 02", {}},
    {"InputQuantityZero", {}, "02 04 00 00 00 00", "02 84 03", {}},
    {"Input126", {}, "02 04 00 00 00 7e", "02 84 03", {}},
    {"InputFrameTooShort", {}, "02 04 00 00 00", "02 84 03", {}},
    // clang-format on
};
// Same pattern as the bit reads: every row on the bus, and the one-station rows alone.
INSTANTIATE_TEST_SUITE_P(RegisterReads, FunctionTable, ::testing::ValuesIn(kRegisterReads),
                         TableRowName);
INSTANTIATE_TEST_SUITE_P(RegisterReads, LoneStationTable,
                         ::testing::ValuesIn(OneStation(kRegisterReads)), TableRowName);

// Write rows. A single coil takes only 0xFF00 for on or 0x0000 for off; any other value, such as
// 0x0001, 0x00FF or 0xFFFF, is refused with exception 03 and the coil keeps its state. In
// CoilsIgnoreUnusedBits, 0xFF with quantity 3 sets coils 0 to 2 and leaves coil 3 alone.
const TableRow kWrites[] = {
    // clang-format off
    {"CoilOn", {}, "02 05 00 07 ff 00", "02 05 00 07 ff 00",
     {{2, kC, 7, 1}, {2, kC, 6, 0}, {2, kC, 8, 0}}},
    {"CoilOff", {{2, kC, 7, 1}}, "02 05 00 07 00 00", "02 05 00 07 00 00", {{2, kC, 7, 0}}},
    {"CoilLast", {}, "02 05 ff ff ff 00", "02 05 ff ff ff 00", {{2, kC, 0xFFFF, 1}}},
    {"CoilValueOne", {}, "02 05 00 07 00 01", "02 85 03", {{2, kC, 7, 0}}},
    {"CoilValueFF", {}, "02 05 00 07 00 ff", "02 85 03", {{2, kC, 7, 0}}},
    {"CoilValueFFFF", {{2, kC, 7, 1}}, "02 05 00 07 ff ff", "02 85 03", {{2, kC, 7, 1}}},
    {"CoilFrameTooShort", {}, "02 05 00 07 ff", "02 85 03", {{2, kC, 7, 0}}},
    {"CoilNotAHoldingRegister", {}, "02 05 00 07 ff 00", "02 05 00 07 ff 00", {{2, kH, 7, 0}}},
    // 0xCD 0x01 are coils 16 to 25: 1 0 1 1 0 0 1 1, 1 0.
    {"Coils", {{2, kC, 25, 1}}, "02 0f 00 10 00 0a 02 cd 01", "02 0f 00 10 00 0a",
     {{2, kC, 16, 1}, {2, kC, 17, 0}, {2, kC, 18, 1}, {2, kC, 19, 1}, {2, kC, 20, 0},
      {2, kC, 21, 0}, {2, kC, 22, 1}, {2, kC, 23, 1}, {2, kC, 24, 1}, {2, kC, 25, 0},
      {2, kC, 26, 0}}},
    {"CoilsIgnoreUnusedBits", {}, "02 0f 00 00 00 03 01 ff", "02 0f 00 00 00 03",
     {{2, kC, 2, 1}, {2, kC, 3, 0}, {2, kC, 7, 0}}},
    {"CoilsToTheLast", {}, "02 0f ff fe 00 02 01 03", "02 0f ff fe 00 02",
     {{2, kC, 0xFFFE, 1}, {2, kC, 0xFFFF, 1}, {2, kC, 0, 0}}},
    {"CoilsPastTheEnd", {}, "02 0f ff ff 00 02 01 03", "02 8f 02",
     {{2, kC, 0xFFFF, 0}, {2, kC, 0, 0}}},
    {"CoilsByteCountShort", {}, "02 0f 00 10 00 0a 01 cd", "02 8f 03", {{2, kC, 16, 0}}},
    {"CoilsByteCountLong", {}, "02 0f 00 10 00 08 02 cd 01", "02 8f 03", {{2, kC, 16, 0}}},
    {"CoilsDataLongerThanCount", {}, "02 0f 00 10 00 08 01 cd 01", "02 8f 03", {{2, kC, 16, 0}}},
    {"CoilsQuantityZero", {}, "02 0f 00 10 00 00 00", "02 8f 03", {}},
    {"CoilsFrameTooShort", {}, "02 0f 00 10 00 01", "02 8f 03", {}},
    {"RegisterNotAnInput", {}, "02 06 00 0a 12 34", "02 06 00 0a 12 34",
     {{2, kH, 10, 0x1234}, {2, kI, 10, 0}}},
    {"RegistersNotInputs", {}, "02 10 00 0a 00 01 02 12 34", "02 10 00 0a 00 01",
     {{2, kH, 10, 0x1234}, {2, kI, 10, 0}}},
    // clang-format on
};
// Writes run on the bus and, where OneStation keeps them, on one station alone.
INSTANTIATE_TEST_SUITE_P(Writes, FunctionTable, ::testing::ValuesIn(kWrites), TableRowName);
INSTANTIATE_TEST_SUITE_P(Writes, LoneStationTable, ::testing::ValuesIn(OneStation(kWrites)),
                         TableRowName);

// An unknown function is answered with the function code OR 0x80 and exception 01: 0x00 becomes
// 0x80 and 0x41 becomes 0xC1. A code that already has the exception bit, such as 0x83, keeps it.
// Broadcast requests get no reply.
const TableRow kOtherFunctions[] = {
    // clang-format off
    // Byte count, the server ID (the station's own ID), run indicator on.
    {"ReportServerId", {}, "02 11", "02 11 02 02 ff", {}},
    {"ReportServerIdOfStation17", {}, "11 11", "11 11 02 11 ff", {}, false, {17}},
    {"ReportServerIdFrameTooLong", {}, "02 11 00", "02 91 03", {}},
    {"ReportServerIdBroadcast", {}, "00 11", "", {}},
    {"Unknown0", {}, "02 00", "02 80 01", {}},
    {"Unknown7", {}, "02 07 00 00", "02 87 01", {}},
    {"Unknown8", {}, "02 08 00 00 12 34", "02 88 01", {}},
    {"Unknown2B", {}, "02 2b 0e 01 00", "02 ab 01", {}},
    {"Unknown41", {}, "02 41", "02 c1 01", {}},
    {"UnknownWithTheExceptionBit", {}, "02 83 00 00 00 01", "02 83 01", {}},
    {"UnknownBroadcast", {}, "00 41", "", {}},
    // clang-format on
};
// Function rows on the bus and, filtered, on one station alone.
INSTANTIATE_TEST_SUITE_P(OtherFunctions, FunctionTable, ::testing::ValuesIn(kOtherFunctions),
                         TableRowName);
// ReportServerIdOfStation17 is kept by OneStation and runs alone as station 17.
INSTANTIATE_TEST_SUITE_P(OtherFunctions, LoneStationTable,
                         ::testing::ValuesIn(OneStation(kOtherFunctions)), TableRowName);

// ---- several stations on the bus, and broadcasts ----

const TableRow kStations[] = {
    // clang-format off
    {"EachStationItsOwn", {{2, kH, 128, 1}, {5, kH, 128, 5}, {17, kH, 128, 17}},
     "05 03 00 80 00 01", "05 03 02 00 05", {}},
    {"LastStation", {{2, kH, 128, 1}, {5, kH, 128, 5}, {17, kH, 128, 17}}, "11 03 00 80 00 01",
     "11 03 02 00 11", {}},
    {"AbsentStationSilent", {{2, kH, 128, 1}, {5, kH, 128, 5}}, "09 03 00 80 00 01", "", {}},
    {"AbsentStationWriteNotExecuted", {{2, kH, 102, 1}}, "09 06 00 66 00 07", "",
     {{2, kH, 102, 1}}, false, {2, 5}},
    {"WriteReachesOnlyItsStation", {}, "05 06 00 66 00 07", "05 06 00 66 00 07",
     {{5, kH, 102, 7}, {2, kH, 102, 0}, {17, kH, 102, 0}}, false, {2, 5, 17}},
    {"CoilReachesOnlyItsStation", {}, "11 05 00 01 ff 00", "11 05 00 01 ff 00",
     {{17, kC, 1, 1}, {2, kC, 1, 0}, {5, kC, 1, 0}}, false, {2, 5, 17}},
    {"BroadcastWriteSingle", {}, "00 06 00 66 00 09", "",
     {{2, kH, 102, 9}, {5, kH, 102, 9}, {17, kH, 102, 9}},
     false, {2, 5, 17}},
    {"BroadcastWriteMultiple", {}, "00 10 00 66 00 02 04 00 0a 00 0b", "",
     {{2, kH, 102, 10}, {2, kH, 103, 11}, {5, kH, 102, 10}, {5, kH, 103, 11}}, false, {2, 5}},
    {"BroadcastWriteCoil", {}, "00 05 00 03 ff 00", "",
     {{2, kC, 3, 1}, {5, kC, 3, 1}, {17, kC, 3, 1}},
     false, {2, 5, 17}},
    {"BroadcastWriteCoils", {}, "00 0f 00 00 00 04 01 0a", "",
     {{2, kC, 1, 1}, {2, kC, 3, 1}, {2, kC, 0, 0}, {5, kC, 1, 1}, {5, kC, 3, 1}}, false, {2, 5}},
    {"BroadcastBadCoilValueNotExecuted", {}, "00 05 00 03 12 34", "",
     {{2, kC, 3, 0}, {5, kC, 3, 0}},
     false, {2, 5}},
    {"BroadcastPastTheEndNotExecuted", {{2, kH, 0xFFFF, 9}}, "00 10 ff ff 00 02 04 00 01 00 02", "",
     {{2, kH, 0xFFFF, 9}, {5, kH, 0xFFFF, 0}}, false, {2, 5}},
    {"BroadcastReadUnanswered", {{2, kH, 128, 1}, {5, kH, 128, 5}}, "00 03 00 80 00 01", "", {}},
    {"BroadcastReadCoilsUnanswered", {{2, kC, 0, 1}}, "00 01 00 00 00 01", "", {}, false, {2, 5}},
    // clang-format on
};
// Only on the bus. Nearly every row here names several stations, so OneStation would keep at most
// a few of them.
INSTANTIATE_TEST_SUITE_P(Stations, FunctionTable, ::testing::ValuesIn(kStations), TableRowName);

// ---- strict: only what the map holds answers ----

const std::vector<Preset> kMap2 = {
    {2, kH, 128, 250}, {2, kH, 129, 17018}, {2, kI, 10, 3}, {2, kC, 0, 1}, {2, kD, 3, 1},
};

// kMap2 holds holding registers 128 and 129, input register 10, coil 0 and discrete input 3. Under
// strict, a range that reaches one address outside the map is refused as a whole with exception
// 02. The quantity or coil value is checked before the address, so those errors give 03. A station
// with no presets holds nothing, yet the report-server-ID function still answers.
const TableRow kStrict[] = {
    // clang-format off
    {"HeldRegisters", kMap2, "02 03 00 80 00 02", "02 03 04 00 fa 42 7a", {}, true},
    {"OneBeyondTheHeld", kMap2, "02 03 00 80 00 03", "02 83 02", {}, true},
    {"OneBeforeTheHeld", kMap2, "02 03 00 7f 00 02", "02 83 02", {}, true},
    {"AnywhereElse", kMap2, "02 03 10 00 00 01", "02 83 02", {}, true},
    {"QuantityCheckedFirst", kMap2, "02 03 00 80 00 00", "02 83 03", {}, true},
    {"TablesApart", kMap2, "02 04 00 80 00 01", "02 84 02", {}, true},
    {"HeldInput", kMap2, "02 04 00 0a 00 01", "02 04 02 00 03", {}, true},
    {"HeldCoil", kMap2, "02 01 00 00 00 01", "02 01 01 01", {}, true},
    {"CoilsBeyondTheHeld", kMap2, "02 01 00 00 00 02", "02 81 02", {}, true},
    {"HeldDiscrete", kMap2, "02 02 00 03 00 01", "02 02 01 01", {}, true},
    {"DiscreteNotHeld", kMap2, "02 02 00 00 00 04", "02 82 02", {}, true},
    {"WriteHeld", kMap2, "02 06 00 80 00 07", "02 06 00 80 00 07", {{2, kH, 128, 7}}, true},
    {"WriteNotHeld", kMap2, "02 06 00 82 00 07", "02 86 02", {{2, kH, 130, 0}}, true},
    {"WriteMultipleHeld", kMap2, "02 10 00 80 00 02 04 00 01 00 02", "02 10 00 80 00 02",
     {{2, kH, 128, 1}, {2, kH, 129, 2}}, true},
    {"WriteMultipleOverAGap", kMap2, "02 10 00 80 00 03 06 00 01 00 02 00 03", "02 90 02",
     {{2, kH, 128, 250}, {2, kH, 129, 17018}, {2, kH, 130, 0}}, true},
    {"WriteCoilHeld", kMap2, "02 05 00 00 00 00", "02 05 00 00 00 00", {{2, kC, 0, 0}}, true},
    {"WriteCoilNotHeld", kMap2, "02 05 00 01 ff 00", "02 85 02", {{2, kC, 1, 0}}, true},
    {"WriteCoilValueCheckedFirst", kMap2, "02 05 00 01 12 34", "02 85 03", {}, true},
    {"WriteCoilsOverAGap", kMap2, "02 0f 00 00 00 02 01 02", "02 8f 02",
     {{2, kC, 0, 1}, {2, kC, 1, 0}}, true},
    {"ServerIdStillAnswers", kMap2, "02 11", "02 11 02 02 ff", {}, true},
    {"StationNotInTheMapHoldsNothing", kMap2, "05 03 00 80 00 01", "05 83 02", {}, true, {2, 5}},
    {"BroadcastOnlyWhereHeld", {{2, kH, 102, 1}}, "00 06 00 66 00 09", "",
     {{2, kH, 102, 9}, {5, kH, 102, 0}},
     true, {2, 5}},
    // Without strict the map only gives values: every address answers.
    {"NotStrictAnswersEverywhere", kMap2, "02 03 00 80 00 03", "02 03 06 00 fa 42 7a 00 00", {}},
    {"NotStrictWritesEverywhere", kMap2, "02 05 00 01 ff 00", "02 05 00 01 ff 00", {{2, kC, 1, 1}}},
    // clang-format on
};
// Strict rows on the bus, and on one station where all the row's presets are for station 2.
INSTANTIATE_TEST_SUITE_P(Strict, FunctionTable, ::testing::ValuesIn(kStrict), TableRowName);
// Lone-station runs use set_value plus Hold, so strict shows the same refusals there as on the
// bus.
INSTANTIATE_TEST_SUITE_P(Strict, LoneStationTable, ::testing::ValuesIn(OneStation(kStrict)),
                         TableRowName);

// ---- bit limits: frames too long to write out ----

Bytes Pdu(std::initializer_list<std::uint8_t> head, std::size_t filler = 0,
          std::uint8_t value = 0) {
  // Head bytes, then filler copies of value, then the CRC. This lets frames too long to write out
  // be built from a short head.
  Bytes b(head);
  b.insert(b.end(), filler, value);
  return protocol::WithCrc(std::move(b));
}

// Sets every third coil from 100 and reads 2000 coils from 0x0064 = 100, since 0x07D0 = 2000. That
// is 2000 / 8 = 250 data bytes, a 255-byte reply.
TEST(BitLimits, Reads2000CoilsInOneReply) {
  Controller c;
  for (unsigned k = 0; k < 2000; k += 3) c.set_value(kC, static_cast<std::uint16_t>(100 + k), 1);
  const Bytes reply = c.Reply(Pdu({0x02, 0x01, 0x00, 0x64, 0x07, 0xD0}));
  ASSERT_EQ(reply.size(), 3u + 250u + 2u);
  EXPECT_EQ(reply[2], 250);
  EXPECT_EQ(protocol::MbCrc(reply), 0);
  for (unsigned k = 0; k < 2000; ++k) {
    // Coil k of the request is bit k % 8 of data byte k / 8, set exactly when k is a multiple of
    // 3.
    EXPECT_EQ((reply[3 + k / 8] >> (k % 8)) & 1, k % 3 == 0 ? 1 : 0) << k;
  }
}

// The start 0xF830 = 63536 plus 2000 inputs ends exactly at 0xFFFF.
TEST(BitLimits, ReadsDiscreteInputsUpToTheLast) {
  Controller c;
  c.set_value(kD, 0xFFFF, 1);
  // 63536 + 2000 = 65536: the last 2000.
  const Bytes reply = c.Reply(Pdu({0x02, 0x02, 0xF8, 0x30, 0x07, 0xD0}));
  ASSERT_EQ(reply.size(), 255u);
  // The last data byte is at offset 3 + 249 = 252. Bit 1999 is 1999 % 8 = 7 of that byte, so it
  // reads 0x80.
  EXPECT_EQ(reply[252], 0x80) << "bit 1999 is the high bit of the last byte";
  // Starting one address later, at 0xF831, the range runs past 0xFFFF and is refused with
  // exception 02.
  EXPECT_EQ(BytesToHex(c.Reply(Pdu({0x02, 0x02, 0xF8, 0x31, 0x07, 0xD0}))), Expected("02 82 02"));
}

// 1968 coils with all 246 data bytes 0xFF: a 7-byte head + 246 + 2 CRC = 255 bytes. Every one of
// the coils is set, and coil 1968 just past them stays off.
TEST(BitLimits, Writes1968CoilsButNot1969) {
  Controller c;
  // 1968 coils are 246 bytes: 0x07B0.
  const Bytes ok = Pdu({0x02, 0x0F, 0x00, 0x00, 0x07, 0xB0, 246}, 246, 0xFF);
  ASSERT_EQ(ok.size(), 255u);
  EXPECT_EQ(BytesToHex(c.Reply(ok)), Expected("02 0f 00 00 07 b0"));
  EXPECT_EQ(c.value(kC, 0), 1);
  EXPECT_EQ(c.value(kC, 1967), 1);
  EXPECT_EQ(c.value(kC, 1968), 0);

  Controller d;
  // 1969 coils need 247 data bytes, so the request is refused with exception 03. The fresh
  // controller shows that coil 0 was not written.
  const Bytes tooMany = Pdu({0x02, 0x0F, 0x00, 0x00, 0x07, 0xB1, 247}, 247, 0xFF);
  EXPECT_EQ(BytesToHex(d.Reply(tooMany)), Expected("02 8f 03"));
  EXPECT_EQ(d.value(kC, 0), 0);
}

// ---- the tables themselves ----

TEST(StationTables, StartAtZeroAndKeepBitsAsBits) {
  // All four tables start at 0 at both ends and in the middle of the address space.
  Controller c;
  for (Table t : {kH, kI, kC, kD}) {
    for (unsigned a : {0u, 128u, 0xFFFFu}) EXPECT_EQ(c.value(t, static_cast<std::uint16_t>(a)), 0);
  }
  // Bit tables store only 0 or 1: 0x1234 in a coil reads back as 1. The input table keeps the full
  // 16 bits, and setting coil 5 or input 7 leaves holding registers 5 and 7 untouched.
  c.set_value(kC, 5, 0x1234);
  c.set_value(kD, 6, 1);
  c.set_value(kI, 7, 0xFFFF);
  EXPECT_EQ(c.value(kC, 5), 1) << "any non-zero value sets a bit";
  EXPECT_EQ(c.value(kD, 6), 1);
  EXPECT_EQ(c.value(kI, 7), 0xFFFF);
  EXPECT_EQ(c.value(kH, 5), 0);
  EXPECT_EQ(c.value(kH, 7), 0);
  // reg and set_reg work on the holding table in both directions.
  c.set_reg(9, 99);
  EXPECT_EQ(c.value(kH, 9), 99) << "reg is the holding table";
  c.set_value(kH, 10, 100);
  EXPECT_EQ(c.reg(10), 100);
}

// Without strict, holds() is true for every address. With strict, only addresses passed to Hold,
// in that one table, are held. Switching strict off makes every address held again.
TEST(StationTables, HoldMattersOnlyWhenStrict) {
  Controller c;
  EXPECT_TRUE(c.holds(kH, 5));
  c.set_strict(true);
  EXPECT_FALSE(c.holds(kH, 5));
  c.Hold(kH, 5);
  EXPECT_TRUE(c.holds(kH, 5));
  EXPECT_FALSE(c.holds(kI, 5)) << "held in one table only";
  EXPECT_FALSE(c.holds(kH, 6));
  c.set_strict(false);
  EXPECT_TRUE(c.holds(kI, 5));
}

// The seven-byte protocol has no way to refuse: strict leaves it alone.
TEST(StationTables, StrictLeavesTheSevenByteProtocolAlone) {
  // Under strict, with nothing held, the seven-byte read still answers and the seven-byte write
  // still lands.
  Controller c;
  c.set_strict(true);
  c.set_reg(128, 250);
  EXPECT_EQ(BytesToHex(c.Reply(HexToBytes("52 02 00 80 00 00 d4"))), "00 52 02 00 80 00 fa ce");
  c.Reply(HexToBytes("57 02 00 67 12 34 06"));
  EXPECT_EQ(c.reg(103), 0x1234);
}

// ---- the bus itself ----

TEST(BusStations, AddFindAndLoad) {
  // Find gives null before a station is added. Add returns the station, and adding the same ID
  // again returns the same controller.
  Bus bus;
  EXPECT_EQ(bus.Find(2), nullptr);
  Controller& two = bus.Add(2);
  EXPECT_EQ(two.id(), 2);
  two.set_reg(1, 11);
  EXPECT_EQ(&bus.Add(2), &two) << "an ID is one station";
  EXPECT_EQ(bus.Find(2)->reg(1), 11);
  const Preset presets[] = {{5, kI, 3, 33}, {2, kC, 4, 1}};
  // Load adds station 5, which only a preset names, and sets values on station 2 without clearing
  // its register 1, so the bus ends with two stations.
  bus.Load(presets);
  ASSERT_NE(bus.Find(5), nullptr) << "a station the presets name is added";
  EXPECT_EQ(bus.Find(5)->id(), 5);
  EXPECT_EQ(bus.Find(5)->value(kI, 3), 33);
  EXPECT_EQ(bus.Find(2)->value(kC, 4), 1);
  EXPECT_EQ(bus.Find(2)->reg(1), 11) << "loading keeps what was there";
  EXPECT_EQ(bus.stations().size(), 2u);
}

// The bus's strict setting reaches stations already on the bus, stations added after it, and a
// later switch back off.
TEST(BusStations, StrictReachesStationsAddedLater) {
  Bus bus;
  bus.Add(2);
  bus.set_strict(true);
  EXPECT_TRUE(bus.Find(2)->strict());
  EXPECT_TRUE(bus.Add(7).strict());
  bus.set_strict(false);
  EXPECT_FALSE(bus.Find(7)->strict());
}

// Seven-byte frames go to the station named in the frame: station 7 answers with its own 251 and
// station 2 with 250. Station 3 is absent and stays silent.
TEST(BusStations, SevenByteFramesGoToTheirStation) {
  Bus bus;
  bus.Add(2).set_reg(128, 250);
  bus.Add(7).set_reg(128, 251);
  EXPECT_EQ(BytesToHex(bus.Reply(HexToBytes("52 07 00 80 00 00 d9"))), "00 52 07 00 80 00 fb d4");
  EXPECT_EQ(BytesToHex(bus.Reply(HexToBytes("52 02 00 80 00 00 d4"))), "00 52 02 00 80 00 fa ce");
  EXPECT_TRUE(bus.Reply(HexToBytes("52 03 00 80 00 00 d5")).empty());
  // Station 0 is no broadcast in this protocol: the write reaches nobody.
  bus.Reply(HexToBytes("57 00 00 66 00 07 c4"));
  EXPECT_EQ(bus.Find(2)->reg(102), 0);
  EXPECT_EQ(bus.Find(7)->reg(102), 0);
}

// With no stations, both protocols get no answer, not even an empty chunk.
TEST(BusStations, EmptyBusIsSilent) {
  Bus bus;
  EXPECT_TRUE(bus.Answer(HexToBytes(kRead3)).empty());
  EXPECT_TRUE(bus.Answer(HexToBytes(kRead7)).empty());
}

// The bus's faults shape every answer; those of the stations are not used.
TEST(BusFaults, BusFaultsApplyToEveryStation) {
  // Station 3's own silent fault is set but takes no effect. The bus's delay and stray byte shape
  // the replies of both stations.
  Bus bus;
  bus.Add(2).set_reg(128, 250);
  bus.Add(3).set_reg(128, 250);
  bus.Find(3)->faults().silent = true;
  bus.faults().replyDelayMs = 20;
  bus.faults().stray = {0xAA};
  const std::vector<Chunk> two = bus.Answer(HexToBytes(kRead3));
  ASSERT_EQ(two.size(), 1u);
  // One chunk with the 20 ms delay, and the stray 0xAA ahead of the plain station-2 reply.
  EXPECT_EQ(two[0], (Chunk{20, HexToBytes("aa 02 03 02 00 fa 7c 07")}));
  const std::vector<Chunk> three = bus.Answer(HexToBytes("03 03 00 80 00 01 84 00"));
  ASSERT_EQ(three.size(), 1u);
  EXPECT_EQ(BytesToHex(three[0].bytes), "aa " + BytesToHex(Crc("03 03 02 00 fa")));
  // Bus::Reply gives the plain 7-byte MODBUS reply, without the stray byte.
  EXPECT_EQ(bus.Reply(HexToBytes(kRead3)).size(), 7u) << "Reply is without faults";
}

// Under the bus's forced exception 4, a broadcast write is unanswered and runs on neither station.
// An addressed coil write gets exception 04 and is not executed either.
TEST(BusFaults, ForcedExceptionRefusesBroadcastsEverywhere) {
  Bus bus;
  bus.Add(2);
  bus.Add(5);
  bus.faults().forcedException = 4;
  EXPECT_TRUE(bus.Answer(Crc("00 06 00 66 00 09")).empty());
  EXPECT_EQ(bus.Find(2)->reg(102), 0);
  EXPECT_EQ(bus.Find(5)->reg(102), 0);
  const std::vector<Chunk> five = bus.Answer(Crc("05 05 00 00 ff 00"));
  ASSERT_EQ(five.size(), 1u);
  EXPECT_EQ(BytesToHex(five[0].bytes), Expected("05 85 04"));
  EXPECT_EQ(bus.Find(5)->value(kC, 0), 0);
}

// With ackWrites set on the bus, a seven-byte M write is answered with its own frame after a
// leading 00, as in the AckWriteM fault row for a lone controller.
TEST(BusFaults, AckWritesOnTheBus) {
  Bus bus;
  bus.Add(2);
  bus.faults().ackWrites = true;
  const std::vector<Chunk> got = bus.Answer(HexToBytes("4d 02 00 66 00 07 bc"));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(BytesToHex(got[0].bytes), "00 4d 02 00 66 00 07 bc");
}

}  // namespace
}  // namespace pelk::sim
