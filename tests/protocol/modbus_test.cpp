// SPDX-License-Identifier: GPL-3.0-or-later
// The MODBUS builders and read decoders against the documented example
// frames (station 0x11), and the limits where a field could wrap.
#include "protocol/modbus.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/names.h"
#include "tests/support/rtu_frames.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads a big-endian 16-bit field, high byte at i and low byte at i+1, as the frames carry them:
// bytes 00 7f at offset 4 give 127. f[i] is promoted to int before the shift, so the high byte is
// not lost.
std::size_t WordAt(const Bytes& f, std::size_t i) {
  return static_cast<std::size_t>(f[i] << 8 | f[i + 1]);
}

// Turns a string such as "1011 0011 10" into bools in the same order, first character first.
// Spaces are skipped and any other character than '1' counts as false, so an empty string gives an
// empty vector.
std::vector<bool> BitsOf(const char* ones) {
  std::vector<bool> bits;
  for (const char* c = ones; *c; ++c) {
    if (*c != ' ') bits.push_back(*c == '1');
  }
  return bits;
}

// ---- requests ----

TEST(ModbusBuildersTest, DocumentedFrames) {
  // Each register goes out high byte first, so {0x000A, 0x0102} appears in the frame as 00 0a 01
  // 02.
  const std::uint16_t values17[] = {0x000A, 0x0102};
  const std::uint16_t values2[] = {1, 2};
  // Each row holds a label for the trace, a built frame, and its expected lowercase spaced hex
  // with the two CRC bytes last. In the coil rows the first coil lands in bit 0 of the first byte,
  // so "1011 0011 10" packs to cd and then 01.
  struct Row {
    const char* what;
    Bytes frame;
    const char* expected;
  } rows[] = {
      {"read coils 20 to 56", MbReadRequest(0x11, kMbReadCoils, 0x0013, 0x0025),
       "11 01 00 13 00 25 0e 84"},
      {"read discrete inputs", MbReadRequest(0x11, kMbReadDiscreteInputs, 0x00C4, 0x0016),
       "11 02 00 c4 00 16 ba a9"},
      {"read holding registers", MbReadRequest(0x11, kMbReadHolding, 0x006B, 3),
       "11 03 00 6b 00 03 76 87"},
      {"read input register", MbReadRequest(0x11, kMbReadInput, 0x0008, 1),
       "11 04 00 08 00 01 b2 98"},
      {"the form's read", MbReadRequest(2, kMbReadHolding, 128, 1), "02 03 00 80 00 01 85 d1"},
      {"write coil on", MbWriteCoilRequest(0x11, 0x00AC, true), "11 05 00 ac ff 00 4e 8b"},
      {"write coil off", MbWriteCoilRequest(0x11, 0x00AC, false), "11 05 00 ac 00 00 0f 7b"},
      {"write register", MbWriteRegisterRequest(0x11, 1, 3), "11 06 00 01 00 03 9a 9b"},
      {"the form's write", MbWriteRegisterRequest(2, 102, 2), "02 06 00 66 00 02 e8 27"},
      {"write ten coils", MbWriteCoilsRequest(0x11, 0x0013, BitsOf("1011 0011 10")),
       "11 0f 00 13 00 0a 02 cd 01 bf 0b"},
      {"nine coils: the ninth alone in bit 0", MbWriteCoilsRequest(2, 0, BitsOf("1111 1111 1")),
       "02 0f 00 00 00 09 02 ff 01 71 bc"},
      {"no coils", MbWriteCoilsRequest(2, 0, {}), "02 0f 00 00 00 00 00 38 3f"},
      {"write two registers", MbWriteRegistersRequest(0x11, 1, values17),
       "11 10 00 01 00 02 04 00 0a 01 02 c6 f0"},
      {"the form's multiple write", MbWriteRegistersRequest(2, 102, values2),
       "02 10 00 66 00 02 04 00 01 00 02 aa e8"},
      {"report server ID", MbReportServerIdRequest(0x11), "11 11 cd ec"},
  };
  // Comparing as hex text makes a failure print the whole frame, and SCOPED_TRACE names the row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(BytesToHex(r.frame), r.expected);
  }
}

// The fixed-buffer builders write into a kBufSize array and return the length used. Only those
// first n bytes are compared with the vector the generic builder returns.
TEST(ModbusBuildersTest, AgreeWithTheFormsBuilders) {
  std::array<std::uint8_t, kBufSize> out{};
  for (std::uint16_t q : {1, 2, 4}) {
    const std::size_t n = BuildReadHolding(out, 7, 0xBEEF, q);
    EXPECT_EQ(MbReadRequest(7, kMbReadHolding, 0xBEEF, q), Bytes(out.begin(), out.begin() + n));
  }
  const std::uint16_t values[] = {0xFFFF, 0x8000, 0, 1};
  const std::size_t n = BuildWriteMultiple(out, 7, 0xBEEF, values);
  EXPECT_EQ(MbWriteRegistersRequest(7, 0xBEEF, values), Bytes(out.begin(), out.begin() + n));
}

// The byte count is one byte: past it the builders leave data out, never let
// the count or the quantity wrap, and the frame stays self-consistent.
TEST(ModbusBuildersTest, DataBeyondTheByteCountIsLeftOut) {
  // given is how many values are passed in, and quantity is how many the frame must carry after
  // the cap.
  struct Row {
    std::size_t given;
    std::size_t quantity;
  };
  // 127 registers take 254 bytes, the largest even count one byte can hold. 128 would need 256,
  // which wraps to 0, so 128 and 70000 both stop at 127.
  for (const Row& r : {Row{123, 123}, Row{127, 127}, Row{128, 127}, Row{70000, 127}}) {
    SCOPED_TRACE(r.given);
    std::vector<std::uint16_t> values(r.given);
    for (std::size_t i = 0; i < values.size(); ++i) values[i] = static_cast<std::uint16_t>(i);
    const Bytes f = MbWriteRegistersRequest(2, 0, values);
    // The 9 fixed bytes are station, function, two address, two quantity, one byte count and two
    // CRC, so 127 registers give a 263-byte frame.
    ASSERT_EQ(f.size(), 9 + 2 * r.quantity);
    EXPECT_EQ(WordAt(f, 4), r.quantity);
    EXPECT_EQ(f[6], 2 * r.quantity);
    // values[i] is i, so the last word kept before the two CRC bytes must equal quantity - 1.
    EXPECT_EQ(WordAt(f, f.size() - 4), r.quantity - 1);  // the last value kept
    // A CRC run over a frame that ends in its own CRC yields 0, which shows the CRC covers the
    // trimmed frame.
    EXPECT_EQ(MbCrc(f), 0);
  }
  // For coils the cap is 255 bytes times 8 bits, which is 2040. Anything above that is cut back to
  // 2040.
  for (const Row& r :
       {Row{1001, 1001}, Row{1968, 1968}, Row{2040, 2040}, Row{2041, 2040}, Row{70000, 2040}}) {
    SCOPED_TRACE(r.given);
    const Bytes f = MbWriteCoilsRequest(2, 0, std::vector<bool>(r.given, true));
    // The count rounds up to whole bytes: 1001 coils need (1001 + 7) / 8 = 126 bytes.
    const std::size_t byteCount = (r.quantity + 7) / 8;
    ASSERT_EQ(f.size(), 9 + byteCount);
    EXPECT_EQ(WordAt(f, 4), r.quantity);
    EXPECT_EQ(f[6], byteCount);
    // no bit beyond the quantity is set in the last byte
    const unsigned tail = r.quantity % 8;
    // The last data byte sits just before the two CRC bytes. With 1001 coils, 1001 % 8 = 1, so
    // only bit 0 is set and the byte is 0x01. With 2040 the tail is 0 and the byte is full, 0xFF.
    EXPECT_EQ(f[f.size() - 3], tail == 0 ? 0xFFu : (1u << tail) - 1);
    EXPECT_EQ(MbCrc(f), 0);
  }
}

// ---- read replies ----

TEST(DecodeRegistersTest, Replies) {
  // 125 registers take 250 data bytes, and with 3 header bytes and 2 CRC bytes the frame is 255
  // bytes. k >> 8 is 0 for every k below 125, so register k reads back as (3k) & 0xFF.
  Bytes long125 = {0x02, 0x03, 250};
  for (int k = 0; k < 125; ++k) {
    long125.push_back(static_cast<std::uint8_t>(k >> 8));
    long125.push_back(static_cast<std::uint8_t>(k * 3));
  }
  long125 = WithCrc(long125);
  const Bytes documented = HexToBytes("11 03 06 ae 41 56 52 43 40 49 ad");
  // quantity is the number of registers asked for. values is what a kOk decode returns, and it
  // stays empty for every failing status.
  struct Row {
    const char* what;
    Bytes reply;
    std::uint16_t quantity;
    ReplyStatus status;
    std::vector<std::uint16_t> values;
  } rows[] = {
      {"documented holding", documented, 3, ReplyStatus::kOk, {0xAE41, 0x5652, 0x4340}},
      {"documented input", HexToBytes("11 04 02 00 0a f8 f4"), 1, ReplyStatus::kOk, {10}},
      {"none asked, none given", WithCrc({0x02, 0x03, 0x00}), 0, ReplyStatus::kOk, {}},
      {"125 registers, 255 bytes", long125, 125, ReplyStatus::kOk, {}},  // values checked below
      // cut on the line: the CRC no longer holds
      {"cut after the data",
       Bytes(documented.begin(), documented.end() - 2),
       3,
       ReplyStatus::kBadCheck,
       {}},
      {"cut inside the data",
       Bytes(documented.begin(), documented.begin() + 5),
       3,
       ReplyStatus::kBadCheck,
       {}},
      {"one byte flipped",
       HexToBytes("11 03 06 ae 41 56 53 43 40 49 ad"),
       3,
       ReplyStatus::kBadCheck,
       {}},
      {"nothing", {}, 1, ReplyStatus::kBadCheck, {}},
      // a good CRC over fewer bytes than announced
      {"count beyond the bytes",
       WithCrc({0x11, 0x03, 0x06, 0xae, 0x41}),
       3,
       ReplyStatus::kTooShort,
       {}},
      {"count missing", WithCrc({0x11, 0x03}), 1, ReplyStatus::kTooShort, {}},
      {"CRC of nothing", WithCrc({}), 1, ReplyStatus::kTooShort, {}},
      // a good CRC, but not the reply to this read
      {"fewer registers than asked", documented, 4, ReplyStatus::kMismatch, {}},
      {"more registers than asked", documented, 2, ReplyStatus::kMismatch, {}},
      {"an odd count", WithCrc({0x11, 0x03, 0x01, 0x00}), 0, ReplyStatus::kMismatch, {}},
      {"bytes beyond the count",
       WithCrc({0x11, 0x03, 0x02, 0x00, 0x0a, 0x55}),
       1,
       ReplyStatus::kMismatch,
       {}},
      {"an exception", HexToBytes("02 83 02 30 f1"), 1, ReplyStatus::kMismatch, {}},
      {"a bits reply", HexToBytes("11 01 05 cd 6b b2 0e 1b 45 e6"), 2, ReplyStatus::kMismatch, {}},
      {"a write's echo", HexToBytes("02 06 00 66 00 02 e8 27"), 1, ReplyStatus::kMismatch, {}},
  };
  // The table separates the statuses. kBadCheck means the CRC fails, empty input included.
  // kTooShort means the CRC holds but the bytes fall short of the count or lack it. kMismatch
  // means a valid frame that is not this read's reply.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const RegistersReply got = DecodeRegisters(RtuFraming(), r.reply, r.quantity);
    EXPECT_EQ(got.status, r.status);
    // The 125 values are not spelled out in the table, so a few are checked here. values[100] is
    // 300 & 0xFF = 44.
    if (r.reply == long125) {
      ASSERT_EQ(got.values.size(), 125u);
      EXPECT_EQ(got.values[1], 3);
      EXPECT_EQ(got.values[100], 300 & 0xFF);
      EXPECT_EQ(got.values[124], (124 * 3) & 0xFF);
    } else {
      EXPECT_EQ(got.values, r.values);
    }
  }
}

TEST(DecodeBitsTest, Replies) {
  const Bytes coils = HexToBytes("11 01 05 cd 6b b2 0e 1b 45 e6");  // 37 coils asked
  const Bytes inputs = HexToBytes("11 02 03 ac db 35 20 18");       // 22 inputs asked
  // bits lists each coil in order, taking bit 0 of each byte first, so 0xcd reads as 10110011.
  struct Row {
    const char* what;
    Bytes reply;
    std::uint16_t quantity;
    ReplyStatus status;
    const char* bits;  // "1" and "0", spaces ignored
  } rows[] = {
      {"documented coils", coils, 37, ReplyStatus::kOk,
       "10110011 11010110 01001101 01110000 11011"},
      {"documented inputs", inputs, 22, ReplyStatus::kOk, "00110101 11011011 101011"},
      // the byte count says only how many bytes: any quantity they hold exactly
      {"33 of them", coils, 33, ReplyStatus::kOk, "10110011 11010110 01001101 01110000 1"},
      {"40 of them", coils, 40, ReplyStatus::kOk, "10110011 11010110 01001101 01110000 11011000"},
      {"none", WithCrc({0x02, 0x01, 0x00}), 0, ReplyStatus::kOk, ""},
      {"41 asked", coils, 41, ReplyStatus::kMismatch, ""},
      {"32 asked", coils, 32, ReplyStatus::kMismatch, ""},
      {"more than a count can hold", coils, 0xFFFF, ReplyStatus::kMismatch, ""},
      {"cut", Bytes(coils.begin(), coils.end() - 1), 37, ReplyStatus::kBadCheck, ""},
      {"wrong CRC", HexToBytes("11 01 05 cd 6b b2 0e 1b 45 e7"), 37, ReplyStatus::kBadCheck, ""},
      {"count beyond the bytes", WithCrc({0x11, 0x01, 0x05, 0xcd, 0x6b}), 37,
       ReplyStatus::kTooShort, ""},
      {"bytes beyond the count", WithCrc({0x11, 0x02, 0x01, 0x01, 0x00}), 8, ReplyStatus::kMismatch,
       ""},
      {"a registers reply", HexToBytes("11 04 02 00 0a f8 f4"), 16, ReplyStatus::kMismatch, ""},
      {"an exception", WithCrc({0x11, 0x81, 0x02}), 8, ReplyStatus::kMismatch, ""},
  };
  // Every failing row gives "", which BitsOf turns into an empty vector. This checks that a failed
  // decode returns no bits.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const BitsReply got = DecodeBits(RtuFraming(), r.reply, r.quantity);
    EXPECT_EQ(got.status, r.status);
    EXPECT_EQ(got.values, BitsOf(r.bits));
  }
}

// 250 data bytes hold 250 * 8 = 2000 bits in a 255-byte frame. Only bit 7 of byte 249 is set,
// which is bit 249 * 8 + 7 = 1999, so this checks the bit order holds at the very end.
TEST(DecodeBitsTest, TheLongestReply) {
  Bytes reply = {0x02, 0x02, 250};
  for (int k = 0; k < 250; ++k) reply.push_back(k == 249 ? 0x80 : 0x00);
  reply = WithCrc(reply);
  ASSERT_EQ(reply.size(), 255u);
  const BitsReply got = DecodeBits(RtuFraming(), reply, kMbMaxReadBits);
  ASSERT_EQ(got.status, ReplyStatus::kOk);
  ASSERT_EQ(got.values.size(), 2000u);
  EXPECT_TRUE(got.values[1999]);
  EXPECT_FALSE(got.values[1998]);
}

// ---- names ----

TEST(NamesTest, ProtocolLabelsByUse) {
  // Each protocol has three labels, one for records, one for run headers and one for machine
  // output. Only MODBUS differs between them.
  EXPECT_EQ(RecordLabel(Protocol::kSevenByte), "seven-byte");
  EXPECT_EQ(RecordLabel(Protocol::kModbus), "MODBUS");
  EXPECT_EQ(RunHeaderLabel(Protocol::kSevenByte), "seven-byte");
  EXPECT_EQ(RunHeaderLabel(Protocol::kModbus), "MODBUS RTU");
  EXPECT_EQ(MachineLabel(Protocol::kSevenByte), "seven-byte");
  EXPECT_EQ(MachineLabel(Protocol::kModbus), "modbus");
}

// Only codes 1–6, 8, 10 and 11 have names, and every other code, 7, 9 and 12 among them, gives an
// empty string.
TEST(NamesTest, ExceptionNames) {
  struct Row {
    std::uint8_t code;
    const char* name;
  } rows[] = {
      {1, "illegal function"},
      {2, "illegal data address"},
      {3, "illegal data value"},
      {4, "server device failure"},
      {5, "acknowledge"},
      {6, "server device busy"},
      {8, "memory parity error"},
      {10, "gateway path unavailable"},
      {11, "gateway target device failed to respond"},
      // no standard name
      {0, ""},
      {7, ""},
      {9, ""},
      {12, ""},
      {0x82, ""},
      {0xFF, ""},
  };
  // The int cast makes the failure message print the code as a number, since a uint8_t would
  // stream as a character.
  for (const Row& r : rows) EXPECT_EQ(ExceptionName(r.code), r.name) << int(r.code);
}

}  // namespace
}  // namespace pelk::protocol
