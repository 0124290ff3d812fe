// SPDX-License-Identifier: GPL-3.0-or-later
// The pure codecs against known frames from the line.
#include "protocol/frames.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "tests/support/rtu_frames.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// RegVal with a guard slot behind it, so a write past the four values shows.
constexpr std::int16_t kUntouched = 0x5A5A;
// Holds kRegVals value slots plus one guard slot. All start at kUntouched, so a slot a decoder
// left alone, or a write past the values, shows in the test.
struct RegVals {
  std::int16_t v[kRegVals + 1] = {kUntouched, kUntouched, kUntouched, kUntouched, kUntouched};
};

// ---- CRC-16 and the byte sum ----

TEST(MbCrcTest, CatalogueCheckValue) {
  const std::string text = "123456789";
  const Bytes bytes(text.begin(), text.end());
  // The standard check value of the MODBUS CRC-16 over the ASCII digits one to nine.
  EXPECT_EQ(MbCrc(bytes), 0x4B37);
  // With no input, the CRC is its initial value, 0xFFFF.
  EXPECT_EQ(MbCrc({}), 0xFFFF);
}

// Each frame is a request or reply taken whole, with its last two bytes being the CRC of the rest,
// low byte first.
TEST(MbCrcTest, WholeFramesLeaveZeroAndAnySplitAgrees) {
  const Bytes frames[] = {
      {0x02, 0x03, 0x00, 0x80, 0x00, 0x01, 0x85, 0xd1},
      {0x02, 0x03, 0x00, 0x80, 0x00, 0x03, 0x04, 0x10},
      {0x02, 0x06, 0x00, 0x66, 0x00, 0x02, 0xe8, 0x27},
      {0x02, 0x10, 0x00, 0x66, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02, 0xaa, 0xe8},
      {0x02, 0x03, 0x02, 0x00, 0xfa, 0x7c, 0x07},
      {0x02, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xe9, 0x84},
      {0x02, 0x83, 0x02, 0x30, 0xf1},
  };
  for (const Bytes& f : frames) {
    SCOPED_TRACE(BytesToHex(f));
    const std::span<const std::uint8_t> all(f);
    // Running the CRC over a frame that includes its own CRC, low byte first, leaves zero. This is
    // how a whole received frame can be checked in one pass.
    EXPECT_EQ(MbCrc(all), 0);
    // Run on from the CRC of any prefix, a byte at a time: the same CRC.
    const std::uint16_t whole = MbCrc(all.first(f.size() - 2));
    // cut runs from 0 to the payload length. That covers both the empty prefix, starting at
    // 0xFFFF, and the whole payload with nothing left to feed. MbCrcByte updates crc in place.
    for (std::size_t cut = 0; cut <= f.size() - 2; ++cut) {
      std::uint16_t crc = MbCrc(all.first(cut));
      for (std::uint8_t b : all.subspan(cut, f.size() - 2 - cut)) MbCrcByte(crc, b);
      EXPECT_EQ(crc, whole) << "cut at " << cut;
    }
    // For the first frame, the CRC of 02 03 00 80 00 01 is 0xd185, stored as 85 d1.
    EXPECT_EQ(whole, f[f.size() - 2] | f[f.size() - 1] << 8) << "CRC goes low byte first";
    // WithCrc appends the CRC the same way, so it rebuilds each frame from all but its last two
    // bytes.
    EXPECT_EQ(WithCrc(Bytes(f.begin(), f.end() - 2)), f);
  }
}

// Checksum8 is the byte sum modulo 256. For example, 0xff + 0x02 = 0x101 keeps 0x01, and 256 ones
// sum to 0x100, which keeps 0x00.
TEST(Checksum8Test, SumDropsCarries) {
  struct Row {
    Bytes bytes;
    std::uint8_t sum;
  } rows[] = {
      {{}, 0x00},
      {{0x52, 0x02, 0x00, 0x80, 0x00, 0x00}, 0xd4},
      {{0xff, 0x02}, 0x01},
      {{0x52, 0xff, 0xff, 0xff, 0x00, 0x00}, 0x4f},
      {Bytes(256, 0x01), 0x00},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(BytesToHex(r.bytes));
    EXPECT_EQ(Checksum8(r.bytes), r.sum);
  }
}

// ---- seven-byte protocol ----

TEST(BuildFrame7Test, KnownFrames) {
  // A frame is the letter, the id, and the address and data each most significant byte first, then
  // the Checksum8 of those six bytes. For 'M' with data 300: 0x4d + 0x02 + 0x01 + 0x2c = 0x7c.
  struct Row {
    char letter;
    std::uint8_t id;
    std::uint16_t address;
    std::uint16_t data;
    const char* expected;
  } rows[] = {
      {'R', 2, 128, 0, "52 02 00 80 00 00 d4"},
      {'M', 2, 0, 300, "4d 02 00 00 01 2c 7c"},
      {'W', 2, 0, 300, "57 02 00 00 01 2c 86"},
      {'R', 255, 0xFFFF, 0, "52 ff ff ff 00 00 4f"},
      {'r', 2, 128, 0, "72 02 00 80 00 00 f4"},
      {'w', 2, 128, 300, "77 02 00 80 01 2c 26"},
      // the sampling run's two reads
      {'R', 2, kSampleIntegerRegister, 0, "52 02 00 9c 00 00 f0"},
      {'R', 2, kSampleFractionRegister, 0, "52 02 00 9b 00 00 ef"},
      // the probes of the scan
      {'R', 2, 255, 0, "52 02 00 ff 00 00 53"},
      {'R', 0, 255, 0, "52 00 00 ff 00 00 51"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    std::array<std::uint8_t, kFrame7Len> out;
    // The 0xAA fill would show in the hex of any position BuildFrame7 leaves unwritten.
    out.fill(0xAA);  // every position must be written
    BuildFrame7(out, r.letter, r.id, r.address, r.data);
    EXPECT_EQ(BytesToHex(out), r.expected);
  }
}

// A reply is eight bytes: position 0 is unchecked, then six bytes whose sum must equal the last
// byte. The value at positions 5 and 6 is read as signed 16-bit, e.g. 0x52+0x02+0x80+0x01+0x2c =
// 0x101 gives checksum 0x01, and ff 38 gives -200. Success returns 1 and writes only regVal[0];
// failure returns -1 and writes nothing.
TEST(CheckReply7Test, Replies) {
  struct Row {
    Bytes reply;
    std::int32_t result;
    std::int16_t value;  // regVal[0] afterwards
  } rows[] = {
      {{0x00, 0x52, 0x02, 0x00, 0x80, 0x01, 0x2c, 0x01}, 1, 300},
      {{0x00, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce}, 1, 250},
      {{0x00, 0x52, 0x02, 0x00, 0x80, 0xff, 0x38, 0x0b}, 1, -200},
      {{0x00, 0x52, 0x02, 0x00, 0xff, 0x00, 0xfa, 0x4d}, 1, 250},
      {{0x00, 0x52, 0x02, 0x00, 0xff, 0xff, 0x38, 0x8a}, 1, -200},
      // position 0 is outside the check, whatever it holds
      {{0xff, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce}, 1, 250},
      {{0x52, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce}, 1, 250},
      // a wrong checksum, and a wrong byte the checksum covers
      {{0x00, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xcf}, -1, kUntouched},
      {{0x00, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfb, 0xce}, -1, kUntouched},
      {{0x00, 0x53, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce}, -1, kUntouched},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(BytesToHex(r.reply));
    RegVals reg;
    EXPECT_EQ(CheckReply7(r.reply, reg.v), r.result);
    EXPECT_EQ(reg.v[0], r.value);
    // Slots 1 to kRegVals, the last being the guard, must keep kUntouched after every reply, good
    // or bad.
    for (std::size_t k = 1; k <= kRegVals; ++k) EXPECT_EQ(reg.v[k], kUntouched) << k;
  }
}

TEST(CheckReply7Test, ShortReplyIsBadEvenOverAMatchingStaleTail) {
  // The buffer holds a good reply from before; only n bytes of it arrived now.
  const std::array<std::uint8_t, kBufSize> rx = {0x00, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce};
  for (std::size_t n = 0; n < kReply7Len; ++n) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    RegVals reg;
    // Every n below kReply7Len fails even though the buffer past n holds a good reply. So the
    // result depends only on the n bytes given, not on what the buffer held before.
    EXPECT_EQ(CheckReply7(std::span(rx).first(n), reg.v), -1);
    EXPECT_EQ(reg.v[0], kUntouched);
  }
}

// ---- MODBUS requests ----

TEST(ModbusRequestTest, Builders) {
  // Both builders write the same eight-byte shape and return its length. The shape is the id, the
  // function, then address and word most significant byte first, then the CRC low byte first.
  enum class Kind { kReadHolding, kWriteSingle };
  struct Row {
    Kind kind;
    std::uint8_t id;
    std::uint16_t address;
    std::uint16_t word;  // quantity or value
    const char* expected;
  } rows[] = {
      {Kind::kReadHolding, 2, 128, 1, "02 03 00 80 00 01 85 d1"},
      {Kind::kReadHolding, 2, 128, 3, "02 03 00 80 00 03 04 10"},
      {Kind::kReadHolding, 2, kSampleIntegerRegister, 1, "02 03 00 9c 00 01 44 17"},
      {Kind::kReadHolding, 2, kSampleFractionRegister, 1, "02 03 00 9b 00 01 f5 d6"},
      {Kind::kWriteSingle, 2, 102, 2, "02 06 00 66 00 02 e8 27"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    std::array<std::uint8_t, kBufSize> out{};
    const std::size_t n = r.kind == Kind::kReadHolding
                              ? BuildReadHolding(out, r.id, r.address, r.word)
                              : BuildWriteSingle(out, r.id, r.address, r.word);
    ASSERT_EQ(n, 8u);
    EXPECT_EQ(BytesToHex(std::span(out).first(n)), r.expected);
  }
}

// A write-multiple request is the id, 0x10, the address, the quantity, a byte count of twice the
// quantity, the values, and the CRC. That makes 9 + 2 × count bytes: 13 for two values and 17 for
// four.
TEST(ModbusRequestTest, WriteMultipleAndItsMemoLine) {
  struct Row {
    std::vector<std::uint16_t> values;
    const char* expected;
    const char* memo;
  } rows[] = {
      {{1, 2},
       "02 10 00 66 00 02 04 00 01 00 02 aa e8",
       "13> 02 10 00 66 00 02 04 00 01 00 02 aa e8"},
      {{1, 2, 3, 4},
       "02 10 00 66 00 04 08 00 01 00 02 00 03 00 04 e5 30",
       "17> 02 10 00 66 00 04 08 00 01 00 02 00 03 00 04 e5 30"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    std::array<std::uint8_t, kBufSize> out{};
    const std::size_t n = BuildWriteMultiple(out, 2, 102, r.values);
    EXPECT_EQ(n, 9 + 2 * r.values.size());
    const auto request = std::span<const std::uint8_t>(out).first(n);
    EXPECT_EQ(BytesToHex(request), r.expected);
    // MemoLine puts the request length and "> " before the hex.
    EXPECT_EQ(MemoLine(request), r.memo);
  }
}

TEST(ModbusRequestTest, WriteMultipleCarriesNegativeValuesAsTwosComplement) {
  // As uint16 in two's complement, -200 is 0xff38, and 0x8000 is the most negative int16.
  const std::uint16_t values[] = {static_cast<std::uint16_t>(-200), 0xFFFF, 0x8000};
  std::array<std::uint8_t, kBufSize> out{};
  const std::size_t n = BuildWriteMultiple(out, 7, 0x1234, values);
  ASSERT_EQ(n, 15u);
  const auto request = std::span<const std::uint8_t>(out).first(n);
  // Only the first 13 bytes are spelled out. The CRC is checked by the rule that a frame followed
  // by its CRC gives zero.
  EXPECT_EQ(BytesToHex(request.first(13)), "07 10 12 34 00 03 06 ff 38 ff ff 80 00");
  EXPECT_EQ(MbCrc(request), 0);
}

// ---- hex text ----

TEST(HexTest, LowerCaseTwoDigits) {
  struct Row {
    std::uint8_t b;
    const char* expected;
  } rows[] = {{0x00, "00"}, {0x0a, "0a"}, {0xfa, "fa"}, {0xff, "ff"}};
  // Hex2 gives two lower-case digits, keeping a leading zero.
  for (const Row& r : rows) EXPECT_EQ(Hex2(r.b), r.expected);
}

// HexToBytes reads pairs of digits in either case, allowing spaces or colons between pairs and
// spaces around the text. BytesToHex writes lower case with single spaces, so any accepted text
// comes back in that one form.
TEST(HexTest, TextAndBytesBothWays) {
  struct Row {
    const char* text;
    Bytes bytes;
    const char* written;  // BytesToHex(bytes)
  } rows[] = {
      {"52 02 00 80", {0x52, 0x02, 0x00, 0x80}, "52 02 00 80"},
      {"", {}, ""},
      {"ff", {0xff}, "ff"},
      {"FF0a", {0xff, 0x0a}, "ff 0a"},
      {"ff:00 7E", {0xff, 0x00, 0x7e}, "ff 00 7e"},
      {"  00  52 ", {0x00, 0x52}, "00 52"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    EXPECT_EQ(HexToBytes(r.text), r.bytes);
    EXPECT_EQ(BytesToHex(r.bytes), r.written);
    EXPECT_EQ(HexToBytes(BytesToHex(r.bytes)), r.bytes);
  }
}

// An odd digit, a pair split by a space, a separator other than space or colon, a 0x prefix, or a
// non-hex letter makes the whole text give no bytes. An empty result thus stands both for bad text
// and for empty text.
TEST(HexTest, TextThatIsNotBytesGivesNone) {
  for (const char* text : {"f", "52 0", "5 2", "f f", "52,02", "0x52", "g0", "52\t02", "52-02"}) {
    EXPECT_TRUE(HexToBytes(text).empty()) << text;
  }
}

TEST(HexTest, EveryByteValueRoundTrips) {
  Bytes all(256);
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = static_cast<std::uint8_t>(i);
  const std::string text = BytesToHex(all);
  // Two digits per byte and one space between bytes: 256 × 3 − 1 = 767 characters.
  EXPECT_EQ(text.size(), 256 * 3 - 1);
  EXPECT_EQ(HexToBytes(text), all);
}

// ---- MODBUS reply decoder ----

TEST(DecodeModbusReplyTest, Replies) {
  // U marks a slot the decoder must leave unwritten.
  constexpr std::int16_t U = kUntouched;
  // For a read, the result is the announced register count, and at most kRegVals values are stored
  // (six read, four stored). Write single gives 1 and stores the echoed value. Write multiple
  // gives the quantity, 0x8001 staying positive, and stores nothing. An exception or unknown
  // function gives 0; a bad CRC or too few bytes for the function gives -1.
  struct Row {
    const char* what;
    Bytes reply;
    std::int32_t result;
    std::array<std::int16_t, kRegVals + 1> after;  // the four values and the guard
  } rows[] = {
      {"read one", {0x02, 0x03, 0x02, 0x00, 0xfa, 0x7c, 0x07}, 1, {250, U, U, U, U}},
      {"read three",
       {0x02, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xe9, 0x84},
       3,
       {1, 2, 3, U, U}},
      {"read negative", WithCrc({0x02, 0x03, 0x02, 0xff, 0x38}), 1, {-200, U, U, U, U}},
      {"read four", WithCrc({0x02, 0x03, 0x08, 0, 1, 0, 2, 0, 3, 0, 4}), 4, {1, 2, 3, 4, U}},
      {"read six, four stored",
       WithCrc({0x02, 0x03, 0x0c, 0, 1, 0, 2, 0, 3, 0, 4, 0, 5, 0, 6}),
       6,
       {1, 2, 3, 4, U}},
      {"read none", WithCrc({0x02, 0x03, 0x00}), 0, {U, U, U, U, U}},
      {"write single echo", {0x02, 0x06, 0x00, 0x66, 0x00, 0x02, 0xe8, 0x27}, 1, {2, U, U, U, U}},
      {"write multiple", WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x02}), 2, {U, U, U, U, U}},
      {"write multiple, quantity above int16",
       WithCrc({0x02, 0x10, 0x00, 0x66, 0x80, 0x01}),
       0x8001,
       {U, U, U, U, U}},
      {"exception", {0x02, 0x83, 0x02, 0x30, 0xf1}, 0, {U, U, U, U, U}},
      {"unknown function", WithCrc({0x02, 0x04, 0x02, 0x00, 0xfa}), 0, {U, U, U, U, U}},
      // a good CRC over fewer bytes than the reply announces
      {"read, data cut short", WithCrc({0x03, 0x03, 0x04, 0x00, 0x01}), -1, {U, U, U, U, U}},
      {"read, byte count missing", WithCrc({0x02, 0x03}), -1, {U, U, U, U, U}},
      {"write single, six bytes", WithCrc({0x02, 0x06, 0x00, 0x66}), -1, {U, U, U, U, U}},
      {"write multiple, six bytes", WithCrc({0x02, 0x10, 0x00, 0x66}), -1, {U, U, U, U, U}},
      // a bad CRC
      {"corrupted", {0x02, 0x03, 0x02, 0x00, 0xfb, 0x7c, 0x07}, -1, {U, U, U, U, U}},
      {"CRC bytes swapped", {0x02, 0x03, 0x02, 0x00, 0xfa, 0x07, 0x7c}, -1, {U, U, U, U, U}},
      {"one byte", {0x02}, -1, {U, U, U, U, U}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.what << ": " << BytesToHex(r.reply));
    RegVals reg;
    EXPECT_EQ(DecodeModbusReply(r.reply, reg.v), r.result);
    for (std::size_t k = 0; k <= kRegVals; ++k) EXPECT_EQ(reg.v[k], r.after[k]) << "slot " << k;
  }
}

// A one-byte change is an error burst of at most eight bits, which a 16-bit CRC always detects. So
// every flip at every position, CRC bytes included, must give -1 and leave regVal[0] alone.
TEST(DecodeModbusReplyTest, AnyOneCorruptedByteIsABadReply) {
  const Bytes good[] = {
      {0x02, 0x03, 0x06, 0x00, 0x01, 0x00, 0x02, 0x00, 0x03, 0xe9, 0x84},
      {0x02, 0x06, 0x00, 0x66, 0x00, 0x02, 0xe8, 0x27},
      {0x02, 0x83, 0x02, 0x30, 0xf1},
  };
  for (const Bytes& g : good) {
    for (std::size_t pos = 0; pos < g.size(); ++pos) {
      // 0x01 and 0x80 flip the lowest and the highest bit, and 0xff flips every bit of the byte.
      for (std::uint8_t flip : {0x01, 0x80, 0xff}) {
        Bytes bad = g;
        bad[pos] ^= flip;
        SCOPED_TRACE(BytesToHex(bad));
        RegVals reg;
        EXPECT_EQ(DecodeModbusReply(bad, reg.v), -1);
        EXPECT_EQ(reg.v[0], kUntouched);
      }
    }
  }
}

TEST(DecodeModbusReplyTest, ARoundTripThroughTheBuilders) {
  // A write-single request is its own reply when the controller accepts it.
  std::array<std::uint8_t, kBufSize> out{};
  // -32768 is cast to 0x8000 for the wire and decoded back as the int16 -32768, the low end of the
  // range.
  const std::size_t n = BuildWriteSingle(out, 9, 0x0102, static_cast<std::uint16_t>(-32768));
  RegVals reg;
  EXPECT_EQ(DecodeModbusReply(std::span(out).first(n), reg.v), 1);
  EXPECT_EQ(reg.v[0], -32768);
}

}  // namespace
}  // namespace pelk::protocol
