// SPDX-License-Identifier: GPL-3.0-or-later
// Registers to values and texts for every type and word order, and values
// back to registers within each type's range.
#include "watch/decode.h"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <optional>
#include <string>
#include <vector>

namespace pelk::watch {
namespace {

// Builds a row at station 2, address 10 with the given type and word order. Bit rows get function
// 1, which Encode refuses as read-only (see ReadOnlyInvalidAndNoNumber), so the round trip in
// EveryTypeInEveryOrder skips kBit.
Row RowOf(Type type, Order order = Order::kABCD) {
  Row r;
  r.station = 2;
  r.address = 10;
  r.type = type;
  r.order = order;
  if (type == Type::kBit) r.function = 1;
  return r;
}

// Copies the encoded registers into a vector so EXPECT_EQ can compare them with a case's list. The
// cases expect a refused encoding to give an empty list.
std::vector<std::uint16_t> Regs(const Encoded& e) {
  return {e.values().begin(), e.values().end()};
}

// Each case gives the registers as read, the expected raw value, the text at 0 decimals and the
// raw text. For the 32-bit types, CDAB swaps the two registers, BADC swaps the bytes inside each
// register (0x1234 0x5678 becomes 0x3412 0x7856), and DCBA reverses all four bytes (0x7856
// 0x3412).
TEST(WatchDecode, EveryTypeInEveryOrder) {
  struct Case {
    Type type;
    Order order;
    std::vector<std::uint16_t> registers;
    // Also expected as the scaled value, so the scale and offset that RowOf leaves must not change
    // a value.
    double raw;
    const char* text;  // decimals 0, no unit
    // Each register as a four-digit hex word, separated by spaces; bit rows show a bare 0 or 1
    // instead.
    const char* rawText;
  } cases[] = {
      {Type::kU16, Order::kABCD, {0xFF38}, 65336, "65336", "0xFF38"},
      {Type::kS16, Order::kABCD, {0xFF38}, -200, "-200", "0xFF38"},
      {Type::kS16, Order::kABCD, {0x8000}, -32768, "-32768", "0x8000"},
      {Type::kHex16, Order::kABCD, {0x00FA}, 250, "0x00FA", "0x00FA"},
      {Type::kBits16, Order::kABCD, {0xA50F}, 0xA50F, "1010 0101 0000 1111", "0xA50F"},
      {Type::kBit, Order::kABCD, {1}, 1, "1", "1"},
      {Type::kBit, Order::kABCD, {0}, 0, "0", "0"},
      // 0x12345678: A = 0x12 ... D = 0x78.
      {Type::kU32, Order::kABCD, {0x1234, 0x5678}, 305419896, "305419896", "0x1234 0x5678"},
      {Type::kU32, Order::kCDAB, {0x5678, 0x1234}, 305419896, "305419896", "0x5678 0x1234"},
      {Type::kU32, Order::kBADC, {0x3412, 0x7856}, 305419896, "305419896", "0x3412 0x7856"},
      {Type::kU32, Order::kDCBA, {0x7856, 0x3412}, 305419896, "305419896", "0x7856 0x3412"},
      {Type::kU32, Order::kABCD, {0xFFFF, 0xFFFF}, 4294967295, "4294967295", "0xFFFF 0xFFFF"},
      // -2 is 0xFFFFFFFE.
      {Type::kS32, Order::kABCD, {0xFFFF, 0xFFFE}, -2, "-2", "0xFFFF 0xFFFE"},
      {Type::kS32, Order::kCDAB, {0xFFFE, 0xFFFF}, -2, "-2", "0xFFFE 0xFFFF"},
      {Type::kS32, Order::kBADC, {0xFFFF, 0xFEFF}, -2, "-2", "0xFFFF 0xFEFF"},
      {Type::kS32, Order::kDCBA, {0xFEFF, 0xFFFF}, -2, "-2", "0xFEFF 0xFFFF"},
      {Type::kS32, Order::kABCD, {0x8000, 0x0000}, -2147483648.0, "-2147483648", "0x8000 0x0000"},
      // 12.25 is 0x41440000.
      {Type::kF32, Order::kABCD, {0x4144, 0x0000}, 12.25, "12", "0x4144 0x0000"},
      {Type::kF32, Order::kCDAB, {0x0000, 0x4144}, 12.25, "12", "0x0000 0x4144"},
      {Type::kF32, Order::kBADC, {0x4441, 0x0000}, 12.25, "12", "0x4441 0x0000"},
      {Type::kF32, Order::kDCBA, {0x0000, 0x4441}, 12.25, "12", "0x0000 0x4441"},
      {Type::kF32, Order::kABCD, {0xC2F7, 0x0000}, -123.5, "-124", "0xC2F7 0x0000"},
      // Integer part, then fraction in 1/65536; the fraction adds to a negative part.
      {Type::kFixed, Order::kABCD, {0x0015, 0x8000}, 21.5, "22", "0x0015 0x8000"},
      {Type::kFixed, Order::kABCD, {0xFFFE, 0x4000}, -1.75, "-2", "0xFFFE 0x4000"},
      {Type::kFixed,
       Order::kABCD,
       {0x7FFF, 0xFFFF},
       32767 + 65535 / 65536.0,
       "32768",
       "0x7FFF 0xFFFF"},
  };
  // Each case is checked first on decoding and then on encoding back, so every order has to be its
  // own inverse.
  for (const Case& c : cases) {
    Row row = RowOf(c.type, c.order);
    // With 0 places, 12.25 shows as "12", 21.5 as "22", -123.5 as "-124" and 32767.99998 as
    // "32768".
    row.decimals = 0;
    const Reading r = Decode(row, c.registers);
    // Labels every failure with the type and order names, because many cases share one type.
    const std::string what = std::string(TypeName(c.type)) + " " + std::string(OrderName(c.order));
    EXPECT_EQ(r.raw, c.raw) << what;
    EXPECT_EQ(r.value, c.raw) << what;
    // With no unit, number and text must match exactly; ScaleOffsetDecimalsAndUnit covers the unit
    // suffix.
    EXPECT_EQ(r.number, c.text) << what;
    EXPECT_EQ(r.text, c.text) << what;
    EXPECT_EQ(r.rawText, c.rawText) << what;
    // And back: the value writes the same registers.
    if (c.type != Type::kBit) {
      // Passes the raw value as the value; this works only because the row's scale and offset
      // leave values unchanged.
      const Encoded e = Encode(row, c.raw);
      EXPECT_TRUE(e.ok()) << what << ": " << e.problem;
      EXPECT_EQ(Regs(e), c.registers) << what;
    }
  }
}

// Decoding an f32 that is NaN or infinite must give text rather than throw, whatever the scale or
// word order.
TEST(WatchDecode, NotANumberAndTheInfinitiesAreShownNotThrown) {
  struct Case {
    std::vector<std::uint16_t> registers;
    Order order;
    // Multiplies the float. A scale of -2 turns +inf into -inf, and 1e300 times the largest float,
    // about 3.4e38, overflows a double to inf.
    double scale;
    const char* text;
  } cases[] = {
      {{0x7FC0, 0x0000}, Order::kABCD, 1, "nan"},
      {{0x0000, 0x7FC0}, Order::kCDAB, 0.1, "nan"},
      {{0xFFFF, 0xFFFF}, Order::kABCD, 1, "nan"},  // a negative NaN with a payload
      {{0x7F80, 0x0000}, Order::kABCD, 1, "inf"},
      {{0x7F80, 0x0000}, Order::kABCD, -2, "-inf"},
      {{0x0000, 0x80FF}, Order::kDCBA, 1, "-inf"},
      {{0x7F7F, 0xFFFF}, Order::kABCD, 1e300, "inf"},  // the largest float scaled beyond a double
  };
  for (const Case& c : cases) {
    Row row = RowOf(Type::kF32, c.order);
    row.scale = c.scale;
    // The unit and two places are set only to show that neither applies: the text stays "nan", not
    // "nan.00 degC".
    row.unit = "degC";
    row.decimals = 2;
    const Reading r = Decode(row, c.registers);
    EXPECT_EQ(r.number, c.text) << r.rawText;
    EXPECT_EQ(r.text, c.text) << "no unit after what is no number";
  }
  // The largest float is written out whole.
  Row big = RowOf(Type::kF32);
  // At 0 places the largest float is written out digit by digit, not in exponent form.
  big.decimals = 0;
  const std::uint16_t largest[] = {0x7F7F, 0xFFFF};
  EXPECT_EQ(Decode(big, largest).number, "340282346638528859811704183484516925440");
}

TEST(WatchDecode, ScaleOffsetDecimalsAndUnit) {
  struct Case {
    Type type;
    std::uint16_t reg;
    double scale, offset;
    int decimals;
    const char* unit;
    const char* text;
  } cases[] = {
      {Type::kS16, 215, 0.1, 0, 1, "degC", "21.5 degC"},
      {Type::kS16, 0xFF38, 0.1, 0, 1, "degC", "-20.0 degC"},
      {Type::kU16, 1000, 0.01, -5, 2, "", "5.00"},
      {Type::kU16, 1, 1, 0, 3, "bar", "1.000 bar"},
      {Type::kS16, 0xFFFF, 0.01, 0, 1, "", "0.0"},  // -0.01 rounds to zero, unsigned
      {Type::kS16, 0xFFFF, 1, 0.5, 0, "", "0"},     // -0.5 too
      {Type::kU16, 3, -1, 0, 0, "", "-3"},
      {Type::kU16, 27315, 0.01, -273.15, 2, "degC", "0.00 degC"},
      {Type::kHex16, 0xBEEF, 1, 0, 4, "raw", "0xBEEF raw"},  // decimals do not apply
      {Type::kBits16, 0x0001, 1, 0, 0, "", "0000 0000 0000 0001"},
  };
  // Every case uses a single register, so word order does not matter here.
  for (const Case& c : cases) {
    Row row = RowOf(c.type);
    row.scale = c.scale;
    row.offset = c.offset;
    row.decimals = c.decimals;
    row.unit = c.unit;
    const std::uint16_t regs[] = {c.reg};
    EXPECT_EQ(Decode(row, regs).text, c.text);
  }
  // Here 0x2000 / 65536 is 0.125, so 21 + 0.125 at four places gives "21.1250".
  Row fixed = RowOf(Type::kFixed);
  fixed.decimals = 4;
  const std::uint16_t sample[] = {0x0015, 0x2000};
  EXPECT_EQ(Decode(fixed, sample).text, "21.1250");
  // Bits16Text writes all 16 bits, most significant first, in groups of four.
  EXPECT_EQ(Bits16Text(0x8000), "1000 0000 0000 0000");
}

// Splits a float's bit pattern into two registers, high word first. This matches the ABCD order
// that RowOf uses by default.
std::vector<std::uint16_t> FloatRegs(float f) {
  const auto bits = std::bit_cast<std::uint32_t>(f);
  return {static_cast<std::uint16_t>(bits >> 16), static_cast<std::uint16_t>(bits & 0xFFFF)};
}

// Without decimals a value shows in full where it can have a fraction, and
// scaling shows none of binary's rounding; given decimals are places. The
// full text is the same whatever the decimals.
TEST(WatchDecode, WithoutDecimalsAValueShowsAsFarAsItGoes) {
  // An empty optional means no decimals are given, so the value shows as far as it goes.
  const std::optional<int> none;
  const struct Case {
    Type type;
    std::vector<std::uint16_t> registers;
    double scale, offset;
    std::optional<int> decimals;
    const char* number;
    const char* full;
    // True when the given places dropped digits that the full text keeps. For example, 62.5 at 0
    // places gives "62", so rounded is true. At 2 places it gives "62.50", which loses nothing.
    bool rounded;
  } cases[] = {
      {Type::kF32, FloatRegs(62.5f), 1, 0, none, "62.5", "62.5", false},
      {Type::kF32, FloatRegs(0.1f), 1, 0, none, "0.1", "0.1", false},
      {Type::kF32, FloatRegs(1e20f), 1, 0, none, "1e+20", "1e+20", false},  // the float it is
      {Type::kF32, {0x7F7F, 0xFFFF}, 1, 0, none, "3.4028235e+38", "3.4028235e+38", false},
      {Type::kF32, {0x8000, 0x0000}, 1, 0, none, "0", "0", false},  // -0
      {Type::kF32, {0x7FC0, 0x0000}, 1, 0, none, "nan", "nan", false},
      {Type::kF32, {0x7F80, 0x0000}, -2, 0, none, "-inf", "-inf", false},
      // The float's digits and the scale's: 0.30000000447034836 is 0.1f x 3.
      {Type::kF32, FloatRegs(0.1f), 3, 0, none, "0.3", "0.3", false},
      {Type::kF32, FloatRegs(0.1f), 10, 0, none, "1", "1", false},
      {Type::kF32, FloatRegs(62.5f), 1, 0.05, none, "62.55", "62.55", false},
      {Type::kFixed, {0x0015, 0x8000}, 1, 0, none, "21.5", "21.5", false},
      {Type::kFixed,
       {0x0000, 0x0001},
       1,
       0,
       none,
       "0.0000152587890625",
       "0.0000152587890625",
       false},
      {Type::kFixed, {0xFFFE, 0x4000}, 0.1, 0, none, "-0.175", "-0.175", false},
      {Type::kFixed, {0x0015, 0x8000}, 0.7, 0, none, "15.05", "15.05", false},
      // Integer types: 3 x 0.1 is 0.30000000000000004 as a double.
      {Type::kU16, {3}, 0.1, 0, none, "0.3", "0.3", false},
      {Type::kU16, {29810}, 0.01, -273.15, none, "24.95", "24.95", false},
      {Type::kU16, {27315}, 0.01, -273.15, none, "0", "0", false},
      {Type::kU32, {0xFFFF, 0xFFFF}, 0.001, 0, none, "4294967.295", "4294967.295", false},
      {Type::kS16, {0xFFFF}, 0.01, 0, none, "-0.01", "-0.01", false},
      {Type::kS16, {0x0000}, -0.1, 0, none, "0", "0", false},  // -0
      {Type::kU16, {1}, 1.0 / 3, 0, none, "0.3333333333333333", "0.3333333333333333", false},
      {Type::kU16, {3}, 1.0 / 3, 0, none, "1", "1", false},
      {Type::kU16, {65535}, 1, 0, none, "65535", "65535", false},
      {Type::kS16, {0xFF38}, 1, 0, none, "-200", "-200", false},
      {Type::kU16, {215}, 10, -40, none, "2110", "2110", false},  // no fraction possible
      {Type::kHex16, {0x00FB}, 1, 0, none, "0x00FB", "0x00FB", false},
      {Type::kBit, {1}, 1, 0, none, "1", "1", false},
      // Given: that many places, the full text as without.
      {Type::kF32, FloatRegs(62.5f), 1, 0, 0, "62", "62.5", true},
      {Type::kF32, FloatRegs(62.5f), 1, 0, 2, "62.50", "62.5", false},
      {Type::kF32, FloatRegs(0.1f), 1, 0, 2, "0.10", "0.1", false},
      {Type::kF32, FloatRegs(0.1f), 1, 0, 0, "0", "0.1", true},
      {Type::kU16, {251}, 0.1, 0, 0, "25", "25.1", true},
      {Type::kU16, {3}, 0.1, 0, 3, "0.300", "0.3", false},
      {Type::kU16, {7}, 1, 0, 2, "7.00", "7", false},
      {Type::kFixed, {0xFFFE, 0x4000}, 1, 0, 1, "-1.8", "-1.75", true},
      {Type::kF32, {0x7FC0, 0x0000}, 1, 0, 2, "nan", "nan", false},
  };
  // Every row gets the unit "bar" so the loop can check when the unit is appended.
  for (const Case& c : cases) {
    Row row = RowOf(c.type);
    row.scale = c.scale;
    row.offset = c.offset;
    row.decimals = c.decimals;
    row.unit = "bar";
    // Fixed cases work as 0x0015 0x8000 = 21.5, then 21.5 × 0.7 = 15.05 exactly, and {0, 1} =
    // 1/65536 = 0.0000152587890625.
    const Reading r = Decode(row, c.registers);
    SCOPED_TRACE(std::string(TypeName(c.type)) + " " + r.rawText + " x " + std::to_string(c.scale) +
                 " + " + std::to_string(c.offset) + " decimals " +
                 (c.decimals ? std::to_string(*c.decimals) : "none"));
    EXPECT_EQ(r.number, c.number);
    // Checks that NumberText and FullText, given only the raw value and the row, agree with what
    // Decode produced.
    EXPECT_EQ(NumberText(row, r.raw), c.number);
    EXPECT_EQ(r.full, c.full);
    EXPECT_EQ(FullText(row, r.raw), c.full);
    EXPECT_EQ(r.rounded, c.rounded);
    // The unit is expected only after finite values or types for which ShowsBits holds. So "0x00FB
    // bar" gets it, but "nan" and "-inf" stay bare.
    const bool number = std::isfinite(r.value) || ShowsBits(c.type);
    EXPECT_EQ(r.text, number ? std::string(c.number) + " bar" : std::string(c.number));
  }
}

// Encode works backwards as raw = (value - offset) / scale and checks raw against the type's
// range. For example, value 0 with offset -273.15 and scale 0.01 gives raw 27315. Where raw
// differs from the value, the problem names it: 3276.8 at scale 0.1 is raw 32768, one past s16.
TEST(WatchEncode, RangesOfEachTypeAfterScaleAndOffset) {
  struct Case {
    Type type;
    double scale, offset;
    double value;
    std::vector<std::uint16_t> registers;  // empty: refused with problem
    const char* problem;
  } cases[] = {
      {Type::kU16, 1, 0, 65535, {0xFFFF}, ""},
      {Type::kU16, 1, 0, 0, {0x0000}, ""},
      {Type::kU16, 1, 0, 65536, {}, "65536 is not within 0..65535 of u16"},
      {Type::kU16, 1, 0, -1, {}, "-1 is not within 0..65535 of u16"},
      {Type::kU16, 1, 0, 2.5, {}, "2.5 is not a whole number, as u16 needs"},
      {Type::kU16, 1, -40, 0, {40}, ""},
      {Type::kS16, 1, 0, -32768, {0x8000}, ""},
      {Type::kS16, 1, 0, 32768, {}, "32768 is not within -32768..32767 of s16"},
      {Type::kS16, 0.1, 0, 21.5, {215}, ""},
      {Type::kS16, 0.1, 0, -20, {0xFF38}, ""},
      {Type::kS16, 0.1, 0, 3276.7, {32767}, ""},
      {Type::kS16, 0.1, 0, 3276.8, {}, "3276.8 (raw 32768) is not within -32768..32767 of s16"},
      {Type::kS16, 0.1, 0, 21.55, {}, "21.55 falls between two steps of scale 0.1 (raw 215.5)"},
      {Type::kU16, 0.01, -273.15, 0, {27315}, ""},
      {Type::kHex16, 1, 0, 0xBEEF, {0xBEEF}, ""},
      {Type::kBits16, 1, 0, 65536, {}, "65536 is not within 0..65535 of bits16"},
      {Type::kU32, 1, 0, 4294967295.0, {0xFFFF, 0xFFFF}, ""},
      {Type::kU32, 1, 0, 4294967296.0, {}, "4294967296 is not within 0..4294967295 of u32"},
      {Type::kU32, 0.001, 0, 4294967.295, {0xFFFF, 0xFFFF}, ""},
      {Type::kS32, 1, 0, -2147483648.0, {0x8000, 0x0000}, ""},
      {Type::kS32,
       1,
       0,
       2147483648.0,
       {},
       "2147483648 is not within -2147483648..2147483647 of s32"},
      {Type::kF32, 1, 0, 12.25, {0x4144, 0x0000}, ""},
      {Type::kF32, 1, 0, 0.1, {0x3DCC, 0xCCCD}, ""},  // the nearest float
      {Type::kF32, 1, 0, 1e39, {}, "1e+39 is beyond the range of f32"},
      {Type::kF32, 2, 0, 1e39, {}, "1e+39 (raw 5e+38) is beyond the range of f32"},
      {Type::kFixed, 1, 0, -1.75, {0xFFFE, 0x4000}, ""},
      {Type::kFixed, 1, 0, 21.5, {0x0015, 0x8000}, ""},
      {Type::kFixed, 1, 0, -32768, {0x8000, 0x0000}, ""},
      {Type::kFixed, 1, 0, 32767.99998, {0x7FFF, 0xFFFF}, ""},
      {Type::kFixed, 1, 0, 0.99999999, {0x0001, 0x0000}, ""},  // the nearest 1/65536 is 1
      {Type::kFixed, 1, 0, 32768, {}, "32768 is not within -32768..32767.99998 of fixed"},
      {Type::kFixed, 1, 0, -32768.1, {}, "-32768.1 is not within -32768..32767.99998 of fixed"},
  };
  // Each case is checked on the exact problem text and the registers. Accepted cases have an empty
  // problem; refused ones have no registers.
  for (const Case& c : cases) {
    Row row = RowOf(c.type);
    row.scale = c.scale;
    row.offset = c.offset;
    const Encoded e = Encode(row, c.value);
    const std::string what = std::string(TypeName(c.type)) + " " + std::to_string(c.value);
    EXPECT_EQ(e.problem, c.problem) << what;
    EXPECT_EQ(Regs(e), c.registers) << what;
  }
}

// Functions 4, 1 and 2 are refused as read-only. A seven-byte row with kSevenByteReadLower is
// still writable. A zero scale fails row validation, and NaN or infinity is refused before any
// range check.
TEST(WatchEncode, ReadOnlyInvalidAndNoNumber) {
  Row input = RowOf(Type::kU16);
  input.function = 4;
  EXPECT_EQ(Encode(input, 1).problem, "function 4 reads what cannot be written");
  EXPECT_EQ(Encode(RowOf(Type::kBit), 1).problem, "function 1 reads what cannot be written");
  Row discrete = RowOf(Type::kBit);
  discrete.function = 2;
  EXPECT_FALSE(Encode(discrete, 0).ok());
  Row seven = RowOf(Type::kFixed);
  seven.protocol = Protocol::kSevenByte;
  seven.function = kSevenByteReadLower;
  EXPECT_TRUE(Encode(seven, 1.5).ok()) << "written with 'w'";
  Row zero = RowOf(Type::kU16);
  zero.scale = 0;
  EXPECT_EQ(Encode(zero, 1).problem, "the row is not valid: scale must not be 0");
  EXPECT_EQ(Encode(RowOf(Type::kU16), std::nan("")).problem, "the value is not a finite number");
  EXPECT_EQ(Encode(RowOf(Type::kF32), INFINITY).problem, "the value is not a finite number");
}

// EncodeText parses a typed string before encoding it. It ignores surrounding spaces and accepts a
// leading plus sign. A 0x prefix gives the register bits directly, so "0xFFFF" on s16 is -1. Hex
// is refused on scaled rows and beyond the type's width. Bits16 also accepts grouped binary
// digits. A comma decimal separator, empty text and letters are refused, all with the same
// message.
TEST(WatchEncode, TypedTexts) {
  struct Case {
    Type type;
    double scale;
    const char* text;
    std::vector<std::uint16_t> registers;
    const char* problem;
  } cases[] = {
      {Type::kU16, 1, "300", {300}, ""},
      {Type::kU16, 1, "  +300 ", {300}, ""},
      {Type::kU16, 1, "0x012C", {300}, ""},
      {Type::kS16, 1, "0xFFFF", {0xFFFF}, ""},  // the register's bits: -1
      {Type::kS16, 1, "-1", {0xFFFF}, ""},
      {Type::kS32, 1, "0xFFFFFFFE", {0xFFFF, 0xFFFE}, ""},
      {Type::kU16, 1, "0x10000", {}, "'0x10000' is not a number"},
      {Type::kHex16, 1, "0xbeef", {0xBEEF}, ""},
      {Type::kBits16, 1, "1111 0000 1010 0101", {0xF0A5}, ""},
      {Type::kBits16, 1, "0xF0A5", {0xF0A5}, ""},
      {Type::kS16, 0.1, "21.5", {215}, ""},
      {Type::kS16, 0.1, "0x10", {}, "'0x10' is not a number"},  // hex is for unscaled rows
      {Type::kF32, 1, "-123.5", {0xC2F7, 0x0000}, ""},
      {Type::kF32, 1, "nan", {}, "the value is not a finite number"},
      {Type::kU16, 1, "21,5", {}, "'21,5' is not a number"},
      {Type::kU16, 1, "", {}, "'' is not a number"},
      {Type::kU16, 1, "abc", {}, "'abc' is not a number"},
  };
  // The text is echoed into every failure message, since several cases share a type.
  for (const Case& c : cases) {
    Row row = RowOf(c.type);
    row.scale = c.scale;
    const Encoded e = EncodeText(row, c.text);
    EXPECT_EQ(e.problem, c.problem) << c.text;
    EXPECT_EQ(Regs(e), c.registers) << c.text;
  }
}

}  // namespace
}  // namespace pelk::watch
