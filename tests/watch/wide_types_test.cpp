// SPDX-License-Identifier: GPL-3.0-or-later
// The 64-bit and text types of a watch row: their orders, their exact
// texts, their writes and range refusals, the rows they make invalid, their
// requests, the watch file and the record.
#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>

#include "protocol/modbus.h"
#include "watch/decode.h"
#include "watch/plan.h"
#include "watch/record.h"
#include "watch/register_map.h"
#include "watch/row.h"
#include "watch/watch_file.h"

namespace pelk::watch {
namespace {

// Builds the row every test starts from: station 2, address 100, and the given type, order and
// length, with every other field left at its default. The write-frame check further down counts on
// that station and address. Length defaults to 1, which the 64-bit types ignore and a string takes
// as its register count.
Row Make(Type type, Order order, std::int64_t length = 1) {
  Row r;
  r.station = 2, r.address = 100, r.type = type, r.order = order, r.length = length;
  return r;
}

// 0x0102030405060708 in each order: A = 0x01 ... H = 0x08.
TEST(WatchWideTypes, EveryOrderOfFourRegistersWhole) {
  // Each case holds the same 64-bit value, 0x0102030405060708, laid out in one of the four 64-bit
  // orders. For example, GHEFCDAB reverses the order of the registers but keeps the bytes inside
  // each one, so it starts with 0x0708.
  const struct {
    Order order;
    std::vector<std::uint16_t> registers;
  } cases[] = {
      {Order::kABCDEFGH, {0x0102, 0x0304, 0x0506, 0x0708}},
      {Order::kGHEFCDAB, {0x0708, 0x0506, 0x0304, 0x0102}},
      {Order::kBADCFEHG, {0x0201, 0x0403, 0x0605, 0x0807}},
      {Order::kHGFEDCBA, {0x0807, 0x0605, 0x0403, 0x0201}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(OrderName(c.order));
    // Bits64 has to undo every order to the same pattern, or the decode and encode checks below
    // would be checking different values.
    EXPECT_EQ(Bits64(c.order, c.registers), 0x0102030405060708u);
    for (Type type : {Type::kU64, Type::kS64}) {
      const Row row = Make(type, c.order);
      const Reading r = Decode(row, c.registers);
      // 0x0102030405060708 is 72623859790382856, which is above 2^53. The exact digits show that
      // the value was never passed through a double. Its top bit is clear, so u64 and s64 read it
      // alike.
      EXPECT_EQ(r.full, "72623859790382856");
      EXPECT_EQ(r.number, "72623859790382856");
      EXPECT_FALSE(r.rounded);
      // Encoding the shown full text must give back the registers in the row's own order, which
      // closes the round trip.
      const Encoded e = EncodeText(row, r.full);
      ASSERT_TRUE(e.ok()) << e.problem;
      EXPECT_EQ(e.registers, c.registers) << "and back";
    }
    const Row f64 = Make(Type::kF64, c.order);
    // The f64 case compares bit patterns, not digits. The double built from these bits is what
    // Decode must return as raw, and what Encode must lay out again in the row's order.
    const double d = std::bit_cast<double>(std::uint64_t{0x0102030405060708});
    EXPECT_EQ(Decode(f64, c.registers).raw, d);
    const Encoded e = Encode(f64, d);
    ASSERT_TRUE(e.ok()) << e.problem;
    EXPECT_EQ(e.registers, c.registers);
  }
}

// Cases 1 and 5 are 2^53 + 1, which is 9007199254740993, and its negative. As s64, 0xFFDF FFFF
// FFFF FFFF is the two's complement of 0x0020 0000 0000 0001. With decimals set to 2, number gains
// ".00" but full keeps the exact integer. With scale and offset, -5 (0x...FFFB) plus offset 100
// gives 95, and -5 times scale 10 gives -50.
TEST(WatchWideTypes, IntegersKeepEveryDigit) {
  const auto none = std::optional<int>();
  const struct {
    Type type;
    std::vector<std::uint16_t> registers;
    double scale, offset;
    std::optional<int> decimals;
    const char* number;
    const char* full;  // nullptr: the number
  } cases[] = {
      // 2^53 + 1 is no double: the nearest is 2^53.
      {Type::kU64, {0x20, 0, 0, 1}, 1, 0, none, "9007199254740993", nullptr},
      {Type::kU64, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 1, 0, none, "18446744073709551615", nullptr},
      {Type::kS64, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, 1, 0, none, "-1", nullptr},
      {Type::kS64, {0x8000, 0, 0, 0}, 1, 0, none, "-9223372036854775808", nullptr},
      {Type::kS64, {0xFFDF, 0xFFFF, 0xFFFF, 0xFFFF}, 1, 0, none, "-9007199254740993", nullptr},
      {Type::kU64, {0x20, 0, 0, 1}, 1, 0, 2, "9007199254740993.00", "9007199254740993"},
      // Scale and offset apply to the value shown.
      {Type::kU64, {0, 0, 0, 215}, 0.1, 0, none, "21.5", nullptr},
      {Type::kS64, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFB}, 1, 100, none, "95", nullptr},
      {Type::kS64, {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFB}, 10, 0, none, "-50", nullptr},
  };
  for (const auto& c : cases) {
    Row row = Make(c.type, Order::kABCDEFGH);
    row.scale = c.scale;
    row.offset = c.offset;
    row.decimals = c.decimals;
    row.unit = "Wh";
    // A null full means the case expects full to equal number.
    const std::string full = c.full != nullptr ? c.full : c.number;
    const std::string what = std::string(TypeName(c.type)) + " " + full;
    const Reading r = Decode(row, c.registers);
    EXPECT_EQ(r.number, c.number) << what;
    EXPECT_EQ(r.full, full) << what;
    // text is number, a space and the unit, so the decimals show there too.
    EXPECT_EQ(r.text, std::string(c.number) + " Wh") << what;
    // NumberOf gives the full text, not the rounded number, so a reading taken as a number keeps
    // every digit.
    EXPECT_EQ(NumberOf(row, r), full) << what;
  }
  // Registers {0, 0, 1, 0} in ABCDEFGH make 1 << 16. raw is a double, so it compares equal to
  // 65536.0.
  EXPECT_EQ(Decode(Make(Type::kU64, Order::kABCDEFGH), std::vector<std::uint16_t>{0, 0, 1, 0}).raw,
            65536.0);
}

// Finite doubles must appear in their shortest text, with -0.0 shown as "0". NaN and the
// infinities get a text but no number and no unit.
TEST(WatchWideTypes, DoublesShortestAndNotANumber) {
  // Splits a double's bit pattern into four registers, most significant first, which is the
  // ABCDEFGH layout.
  const auto regs = [](double d) {
    const auto b = std::bit_cast<std::uint64_t>(d);
    return std::vector<std::uint16_t>{
        static_cast<std::uint16_t>(b >> 48), static_cast<std::uint16_t>(b >> 32),
        static_cast<std::uint16_t>(b >> 16), static_cast<std::uint16_t>(b)};
  };
  const struct {
    double value;
    double scale;
    const char* full;
    bool hasNumber;
  } cases[] = {
      {0.1, 1, "0.1", true},
      {1e300, 1, "1e+300", true},
      {5e-324, 1, "5e-324", true},
      {9007199254740992.0, 1, "9007199254740992", true},
      {-0.0, 1, "0", true},
      {0.1, 3, "0.3", true},
      {std::numeric_limits<double>::quiet_NaN(), 1, "nan", false},
      {std::numeric_limits<double>::infinity(), 1, "inf", false},
      {-std::numeric_limits<double>::infinity(), 1, "-inf", false},
  };
  for (const auto& c : cases) {
    Row row = Make(Type::kF64, Order::kABCDEFGH);
    row.scale = c.scale;
    row.unit = "m3";
    const Reading r = Decode(row, regs(c.value));
    EXPECT_EQ(r.full, c.full);
    EXPECT_EQ(r.number, c.full);
    // A non-finite reading's text is its name alone, with the unit left off.
    EXPECT_EQ(r.text, c.hasNumber ? std::string(c.full) + " m3" : std::string(c.full));
    EXPECT_EQ(NumberOf(row, r).has_value(), c.hasNumber) << c.full;
    // The round-trip check only runs at scale 1. With scale 3, the text "0.3" describes the scaled
    // value, not the double held in the registers.
    if (c.hasNumber && c.scale == 1) {
      // What is shown reads back as the same double.
      EXPECT_EQ(std::strtod(r.full.c_str(), nullptr), c.value) << c.full;
    }
  }
}

// Each register gives two bytes: AB puts the high byte first and BA the low byte first. The run of
// NULs and blanks at the end is cut, while leading blanks and inner NULs stay. Bytes that do not
// print become \xHH, one escape per byte, so C3 A9 is not read as one character. A backslash stays
// as itself.
TEST(WatchWideTypes, StringsCutAndEscaped) {
  const struct {
    Order order;
    std::vector<std::uint16_t> registers;
    const char* text;
  } cases[] = {
      {Order::kAB, {0x7065, 0x6C6B}, "pelk"},
      {Order::kBA, {0x6570, 0x6B6C}, "pelk"},
      {Order::kAB, {0x5349, 0x4D2D, 0x3100, 0x0000}, "SIM-1"},
      {Order::kAB, {0x4142, 0x2020, 0x2000}, "AB"},
      {Order::kAB, {0x2041, 0x0020}, " A"},  // leading blanks stay
      {Order::kAB, {0x4100, 0x4200}, "A\\x00B"},
      {Order::kAB, {0x0141, 0xC3A9}, "\\x01A\\xC3\\xA9"},
      {Order::kAB, {0x7F5C}, "\\x7F\\"},
      {Order::kAB, {0x0000, 0x0000}, ""},
      {Order::kBA, {0x4100}, "\\x00A"},
      {Order::kBA, {0x0041}, "A"},
  };
  for (const auto& c : cases) {
    // A string's length is its register count, so each case sets it from the number of registers.
    Row row = Make(Type::kString, c.order, static_cast<std::int64_t>(c.registers.size()));
    // The unit is set only to show that string readings never append it.
    row.unit = "ignored";
    const Reading r = Decode(row, c.registers);
    EXPECT_EQ(StringText(c.order, c.registers), c.text);
    EXPECT_EQ(r.number, c.text);
    EXPECT_EQ(r.full, c.text);
    EXPECT_EQ(r.text, c.text) << "no unit after text";
    EXPECT_TRUE(r.isText);
    EXPECT_FALSE(r.rounded);
    // A string reading never has a number, even when it is all digits, and its value is NaN.
    EXPECT_FALSE(NumberOf(row, r));
    EXPECT_TRUE(std::isnan(r.value));
  }
  // rawText lists each register as four hex digits, separated by spaces.
  EXPECT_EQ(Decode(Make(Type::kString, Order::kAB, 2), std::vector<std::uint16_t>{0x7065, 0x6C6B})
                .rawText,
            "0x7065 0x6C6B");
}

// An empty problem means the write was accepted. A refusal leaves registers empty. For u64, "-0",
// a leading "+" and a 0x hex pattern are all accepted. "12.5" is seen as a number but not a whole
// one, while "1e3" is not parsed at all. For s64, a hex pattern such as 0xFFFF FFFF FFFF FFFF is
// taken as bits, which is -1. A length-3 string holds 6 bytes and zero-fills the rest. Each \xHH
// counts as one character, and \x with fewer than two hex digits is written as plain characters.
TEST(WatchWideTypes, WritesAndTheirRangeRefusals) {
  const Row u64 = Make(Type::kU64, Order::kABCDEFGH);
  const Row s64 = Make(Type::kS64, Order::kGHEFCDAB);
  const Row ab = Make(Type::kString, Order::kAB, 3);
  const Row ba = Make(Type::kString, Order::kBA, 3);
  const struct {
    const Row& row;
    const char* text;
    std::vector<std::uint16_t> registers;  // empty: refused
    const char* problem;
  } cases[] = {
      {u64, "18446744073709551615", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, ""},
      {u64,
       "18446744073709551616",
       {},
       "18446744073709551616 is not within 0..18446744073709551615 of u64"},
      {u64, "-1", {}, "-1 is not within 0..18446744073709551615 of u64"},
      {u64, "-0", {0, 0, 0, 0}, ""},
      {u64, "+9007199254740993", {0x0020, 0, 0, 1}, ""},
      {u64, "0x0020000000000001", {0x0020, 0, 0, 1}, ""},
      {u64, "12.5", {}, "12.5 is not a whole number, as u64 needs"},
      {u64, "1e3", {}, "'1e3' is not a number"},
      {s64, "-9223372036854775808", {0, 0, 0, 0x8000}, ""},
      {s64,
       "-9223372036854775809",
       {},
       "-9223372036854775809 is not within -9223372036854775808..9223372036854775807 of s64"},
      {s64,
       "9223372036854775808",
       {},
       "9223372036854775808 is not within -9223372036854775808..9223372036854775807 of s64"},
      {s64, "0xFFFFFFFFFFFFFFFF", {0xFFFF, 0xFFFF, 0xFFFF, 0xFFFF}, ""},
      {ab, "pelk", {0x7065, 0x6C6B, 0x0000}, ""},
      {ba, "pelk", {0x6570, 0x6B6C, 0x0000}, ""},
      {ab, "SIM-1", {0x5349, 0x4D2D, 0x3100}, ""},
      {ab, " a b  ", {0x2061, 0x2062, 0x2020}, ""},  // blanks are the text's own
      {ab, "", {0, 0, 0}, ""},
      // What the text shows of a byte that does not print writes that byte.
      {ab, "A\\x00B\\xc3\\xA9", {0x4100, 0x42C3, 0xA900}, ""},
      {ab, "\\x4", {0x5C78, 0x3400, 0}, ""},  // no two digits: the characters
      {ab,
       "\\x01\\x02\\x03\\x04\\x05\\x06\\x07",
       {},
       "'\\x01\\x02\\x03\\x04\\x05\\x06\\x07' is 7 characters, and string of length 3 holds 6"},
      {ab, "pelk-cli", {}, "'pelk-cli' is 8 characters, and string of length 3 holds 6"},
  };
  // The trace names the type and text, because several cases share a row.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(TypeName(c.row.type)) + " '" + c.text + "'");
    const Encoded e = EncodeText(c.row, c.text);
    EXPECT_EQ(e.problem, c.problem);
    EXPECT_EQ(e.registers, c.registers);
  }

  // A number given as a double: 2^64 is one, and refused.
  EXPECT_EQ(Encode(u64, 18446744073709551616.0).problem,
            "18446744073709551616 is not within 0..18446744073709551615 of u64");
  // -2^63 is exactly a double and lies inside s64, so it is accepted. By contrast, 2^64 just above
  // lies outside u64.
  EXPECT_EQ(Encode(s64, -9223372036854775808.0).problem, "");
  // A string row refuses a numeric value outright.
  EXPECT_EQ(Encode(ab, 12).problem, "string takes text, not a number");
  Row f64 = Make(Type::kF64, Order::kABCDEFGH);
  // 0.1 as an IEEE double is 0x3FB999999999999A, written most significant register first.
  EXPECT_EQ(EncodeText(f64, "0.1").registers,
            (std::vector<std::uint16_t>{0x3FB9, 0x9999, 0x9999, 0x999A}));
  // Only finite doubles can be written.
  EXPECT_EQ(Encode(f64, std::numeric_limits<double>::infinity()).problem,
            "the value is not a finite number");
  Row readOnly = ab;
  // Function 4 is the Modbus read of input registers. The refusal comes before any encoding is
  // attempted.
  readOnly.function = 4;
  EXPECT_EQ(EncodeText(readOnly, "x").problem, "function 4 reads what cannot be written");
  Row invalid = ab;
  // A row that fails Validate cannot be written, and its problem text is carried after a prefix.
  invalid.length = 0;
  EXPECT_EQ(EncodeText(invalid, "x").problem,
            "the row is not valid: length 0 is not within 1..125 registers");

  // Written with function 16 in one request, a string of one register too.
  const std::uint16_t one64[] = {0, 0, 0, 1};
  // A u64 write is one function-16 frame for station 2 at address 100, holding all four registers.
  EXPECT_EQ(WriteFrames(u64, EncodeText(u64, "1")).front().bytes,
            protocol::RtuFraming().Wrap(2, protocol::MbWriteRegistersPdu(100, one64)));
  const Row one = Make(Type::kString, Order::kAB, 1);
  // A one-register string is still written with function 16 (0x10, the byte after the station).
  // The RTU frame is 11 bytes: station, function, two for the address, two for the count, a byte
  // count, two data bytes and two CRC bytes.
  const auto frames = WriteFrames(one, EncodeText(one, "ok"));
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].bytes[1], 0x10);
  EXPECT_EQ(frames[0].bytes.size(), 11u);
}

TEST(WatchWideTypes, RowsTheyMakeInvalid) {
  // Copies the row, applies the change to the copy and returns it, so each case starts from an
  // untouched base row.
  auto with = [](Row r, auto change) {
    change(r);
    return r;
  };
  const Row u64 = Make(Type::kU64, Order::kABCDEFGH);
  const Row text = Make(Type::kString, Order::kAB, 8);
  const struct {
    Row row;
    std::vector<Problem> problems;
  } cases[] = {
      {u64, {}},
      {with(u64, [](Row& r) { r.address = 65532; }), {}},
      {with(u64, [](Row& r) { r.address = 65533; }),
       {{"address",
         "address 65533 leaves too few registers: u64 needs 65533..65536, beyond 65535"}}},
      {with(u64, [](Row& r) { r.order = Order::kABCD; }),
       {{"order",
         "order ABCD is a 32-bit order; u64 takes ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA"}}},
      {with(Make(Type::kF64, Order::kCDAB), [](Row&) {}),
       {{"order",
         "order CDAB is a 32-bit order; f64 takes ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA"}}},
      {with(Make(Type::kU32, Order::kHGFEDCBA), [](Row&) {}),
       {{"order", "order HGFEDCBA is a 64-bit order; u32 takes ABCD, CDAB, BADC, DCBA"}}},
      {with(Make(Type::kS16, Order::kGHEFCDAB), [](Row&) {}),
       {{"order", "order GHEFCDAB is for the 64-bit types u64, s64, f64, not s16"}}},
      {with(Make(Type::kU16, Order::kBA), [](Row&) {}),
       {{"order", "order BA is for string, not u16"}}},
      {with(text, [](Row& r) { r.order = Order::kABCD; }),
       {{"order", "order ABCD is a 32-bit order; string takes AB, BA"}}},
      {with(u64,
            [](Row& r) {
              // A seven-byte row takes only the 16-bit types and fixed, so u64 is refused under
              // the type field.
              r.protocol = Protocol::kSevenByte;
              r.function = kSevenByteRead;
            }),
       {{"type", "type u64 is not one of u16, s16, hex16, bits16, fixed on a seven-byte row"}}},
      {with(text, [](Row& r) { r.length = 0; }),
       {{"length", "length 0 is not within 1..125 registers"}}},
      {with(text, [](Row& r) { r.length = 126; }),
       {{"length", "length 126 is not within 1..125 registers"}}},
      {with(text,
            [](Row& r) {
              // 125 registers from address 0 end at 124, which is the largest string allowed.
              r.length = 125;
              r.address = 0;
            }),
       {}},
      {with(text, [](Row& r) { r.address = 65529; }),
       {{"address",
         "address 65529 leaves too few registers: string needs 65529..65536, beyond 65535"}}},
      {with(text,
            [](Row& r) {
              // Scale, offset and decimals each give their own problem, in that order, because a
              // string shows text.
              r.scale = 2;
              r.offset = 1;
              r.decimals = 1;
            }),
       {{"scale", "scale 2 does not apply to string, which shows text"},
        {"offset", "offset 1 does not apply to string, which shows text"},
        {"decimals", "decimals do not apply to string, which shows text"}}},
      {with(text, [](Row& r) { r.function = 2; }),
       {{"type", "type string cannot be read with function 2, which reads bits: use bit"}}},
      // The length of the other types is none of their business.
      {with(u64, [](Row& r) { r.length = 0; }), {}},
  };
  // The whole list of problems is compared, in order and with each field's name.
  for (const auto& c : cases) {
    EXPECT_EQ(Validate(c.row), c.problems)
        << TypeName(c.row.type) << " " << OrderName(c.row.order) << " at " << c.row.address;
  }
  // Each new type's name reads back as the same type, and its default order must be one the type
  // accepts.
  for (Type type : {Type::kU64, Type::kS64, Type::kF64, Type::kString}) {
    EXPECT_EQ(TypeFromName(TypeName(type)), type);
    EXPECT_TRUE(TakesOrder(type, DefaultOrder(type)));
  }
  EXPECT_EQ(DefaultOrder(Type::kU64), Order::kABCDEFGH);
  EXPECT_EQ(DefaultOrder(Type::kString), Order::kAB);
  EXPECT_EQ(DefaultOrder(Type::kU32), Order::kABCD);
  // The loop counts on Order values running from 0 to kBA with no gaps, checking that every order
  // name reads back.
  for (int o = 0; o <= static_cast<int>(Order::kBA); ++o) {
    EXPECT_EQ(OrderFromName(OrderName(static_cast<Order>(o))), static_cast<Order>(o));
  }
  // A string's register count is its length, while u64 always counts 4, whatever its length field
  // says.
  EXPECT_EQ(RegisterCount(text), 8);
  EXPECT_EQ(RegisterCount(u64), 4);
}

TEST(WatchWideTypes, MergedReadsCountTheirRegisters) {
  Row u64 = Make(Type::kU64, Order::kABCDEFGH);  // 100..103
  Row after = Make(Type::kU16, Order::kABCD);
  after.address = 104;
  Row text = Make(Type::kString, Order::kAB, 10);  // 105..114
  text.address = 105;
  Row apart = Make(Type::kU16, Order::kABCD);
  apart.address = 116;
  Plan plan;
  // u64 (100..103), the u16 at 104 and the string (105..114) merge into one request of 15
  // registers, listed by their indices in the vector. The u16 at 116 gets a request of its own.
  plan.Build(std::vector<Row>{u64, after, text, apart});
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan.requests()[0].address, 100);
  EXPECT_EQ(plan.requests()[0].count, 15);
  EXPECT_EQ(plan.requests()[0].rows, (std::vector<std::size_t>{0, 1, 2}));
  EXPECT_EQ(plan.requests()[1].address, 116);

  // 125 registers at most in one request: a string of 125 stands alone.
  text.length = 125;
  // Building again replaces the earlier requests. A 125-register string cannot join the 5
  // registers before it, since 130 would pass the limit, so it stands alone.
  plan.Build(std::vector<Row>{u64, after, text});
  ASSERT_EQ(plan.size(), 2u);
  EXPECT_EQ(plan.requests()[0].count, 5);
  EXPECT_EQ(plan.requests()[1].count, 125);
}

TEST(WatchWideTypes, TheWatchFileKeepsTypesOrdersAndLength) {
  WatchFile file;
  Row energy = Make(Type::kU64, Order::kABCDEFGH);
  energy.name = "energy";
  Row flow = Make(Type::kF64, Order::kHGFEDCBA);
  flow.name = "flow";
  Row serial = Make(Type::kString, Order::kBA, 8);
  serial.name = "serial";
  // A row with an order its type refuses is still saved and loaded back without warnings. Validate
  // alone marks it as not polled.
  Row wrong = Make(Type::kS64, Order::kCDAB);  // loads, and is not polled
  file.rows = {energy, flow, serial, wrong};
  const std::string text = WatchFileText(file);
  // Checks the exact text for the string row, including the key order and that length is written.
  EXPECT_NE(text.find(R"("type": "string", "order": "BA", "scale": 1, "offset": 0, "length": 8})"),
            std::string::npos)
      << text;
  const WatchFileRead back = ParseWatchFile(text);
  ASSERT_TRUE(back.file) << back.error;
  // Every field of every row, including the wrong one, comes back equal.
  EXPECT_EQ(*back.file, file);
  EXPECT_TRUE(back.warnings.empty());

  // Without an order a row takes its type's.
  const WatchFileRead defaults = ParseWatchFile(R"({"pelk_watch": 1, "rows": [
      {"station": 1, "protocol": "modbus", "address": 1, "type": "u64"},
      {"station": 1, "protocol": "modbus", "address": 9, "type": "string", "length": 4},
      {"station": 1, "protocol": "modbus", "address": 20, "type": "u32"}]})");
  // Rows with no order take their type's default order: ABCDEFGH, AB and ABCD here. The string
  // also keeps its length.
  ASSERT_TRUE(defaults.file) << defaults.error;
  EXPECT_EQ(defaults.file->rows[0].order, Order::kABCDEFGH);
  EXPECT_EQ(defaults.file->rows[1].order, Order::kAB);
  EXPECT_EQ(defaults.file->rows[1].length, 4);
  EXPECT_EQ(defaults.file->rows[2].order, Order::kABCD);

  // Refusals name the row counting from 1. The order list offered depends on the type, and a row
  // with no type is offered every order. A length given as a string is refused.
  const struct {
    const char* row;
    const char* error;
  } faults[] = {
      {R"({"station": 1, "protocol": "modbus", "address": 1, "type": "u64", "order": "ABDC"})",
       "row 1: order 'ABDC' is not one of ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA"},
      {R"({"station": 1, "protocol": "modbus", "address": 1, "order": "X"})",
       "row 1: order 'X' is not one of ABCD, CDAB, BADC, DCBA, ABCDEFGH, GHEFCDAB, BADCFEHG, "
       "HGFEDCBA, AB, BA"},
      {R"({"station": 1, "protocol": "modbus", "address": 1, "type": "string", "length": "8"})",
       "row 1: length '8' is not a number"},
  };
  for (const auto& f : faults) {
    const WatchFileRead r =
        ParseWatchFile(std::string(R"({"pelk_watch": 1, "rows": [)") + f.row + "]}");
    EXPECT_FALSE(r.file);
    EXPECT_EQ(r.error, f.error);
  }
  // A length out of range loads; the row says why it is not polled.
  const WatchFileRead far = ParseWatchFile(
      R"({"pelk_watch": 1, "rows": [{"station": 1, "protocol": "modbus", "address": 1,)"
      R"( "type": "string", "length": 126}]})");
  // A length of 126 is a range problem, not a parse error, so the file loads and Validate reports
  // it.
  ASSERT_TRUE(far.file) << far.error;
  EXPECT_EQ(ProblemsText(Validate(far.file->rows[0])), "length 126 is not within 1..125 registers");
}

// One row's fields, as other tables of rows give them, by the file's rules:
// the new types, orders and length read and written back alike.
TEST(WatchWideTypes, OneRowFromItsFields) {
  // One row object is parsed by the same rules as a file row, and written back by WatchRowText to
  // an equal row.
  const RowRead r = ParseWatchRow(
      R"({"name": "serial", "station": 5, "protocol": "modbus", "function": 3,
          "address": 200, "type": "string", "order": "BA", "length": 8})");
  ASSERT_TRUE(r.row) << r.error;
  EXPECT_EQ(r.row->type, Type::kString);
  EXPECT_EQ(r.row->order, Order::kBA);
  EXPECT_EQ(r.row->length, 8);
  const RowRead again = ParseWatchRow(WatchRowText(*r.row));
  EXPECT_EQ(again.row, r.row);
  EXPECT_TRUE(again.warnings.empty());

  const RowRead wide =
      ParseWatchRow(R"({"station": 5, "protocol": "modbus", "address": 1, "type": "u64"})");
  ASSERT_TRUE(wide.row) << wide.error;
  EXPECT_EQ(wide.row->order, Order::kABCDEFGH) << "the type's own default";

  const RowRead bad = ParseWatchRow(
      R"({"station": 5, "protocol": "modbus", "address": 1, "type": "s64", "order": "ABDC"})");
  EXPECT_FALSE(bad.row);
  EXPECT_EQ(bad.error, "order 'ABDC' is not one of ABCDEFGH, GHEFCDAB, BADCFEHG, HGFEDCBA");
  // field names the key at fault, besides the error text.
  EXPECT_EQ(bad.field, "order");
  const RowRead length = ParseWatchRow(
      R"({"station": 5, "protocol": "modbus", "address": 1, "type": "string", "length": 1.5})");
  // A fractional length is refused while parsing, unlike one out of range.
  EXPECT_EQ(length.error, "length 1.5 is not a whole number");
  EXPECT_EQ(length.field, "length");
}

// A register map carries them too: exported and read back the same.
TEST(WatchWideTypes, ARegisterMapKeepsThem) {
  Row energy = Make(Type::kS64, Order::kHGFEDCBA);
  energy.station = 1;
  Row serial = Make(Type::kString, Order::kBA, 8);
  serial.station = 1;
  serial.address = 200;
  const std::vector<Row> rows = {energy, serial};
  // Exporting to a register map and reading it back keeps both the s64 with HGFEDCBA and the BA
  // string of length 8.
  const WatchFileRead back = ParseRegisterMap(RegisterMapText(rows));
  ASSERT_TRUE(back.file) << back.error;
  EXPECT_EQ(back.file->rows, rows);
  // A map with CRLF lines, a header and no order column gives the string its default AB order and
  // the stated length, and the row validates clean.
  const WatchFileRead typed = ParseRegisterMap("register,type,length\r\n40201,string,8\r\n");
  ASSERT_TRUE(typed.file) << typed.error;
  EXPECT_EQ(typed.file->rows[0].order, Order::kAB);
  EXPECT_EQ(typed.file->rows[0].length, 8);
  EXPECT_TRUE(Validate(typed.file->rows[0]).empty());
}

TEST(WatchWideTypes, TheRecordWritesThemExactlyAndQuotesText) {
  const Row u64 = Make(Type::kU64, Order::kABCDEFGH);
  const Row f64 = Make(Type::kF64, Order::kABCDEFGH);
  const Row text = Make(Type::kString, Order::kAB, 3);
  // One state for each kind of value written: an exact u64, a shortest f64, a text with a quote
  // and a comma, and a text of digits.
  std::vector<RowState> states(4);
  // Marks the state as a good reading taken in this cycle, then stores the decoded reading.
  const auto read = [&](RowState& s, const Row& row, std::vector<std::uint16_t> registers) {
    s.hasValue = s.ok = s.readThisCycle = s.attempted = true;
    s.reading = Decode(row, registers);
  };
  read(states[0], u64, {0x0020, 0, 0, 1});
  read(states[1], f64, {0x3FB9, 0x9999, 0x9999, 0x999A});
  // The bytes 22 31 32 22 2C 00 read as "12", followed by a comma, once the NUL is cut.
  read(states[2], text, {0x2231, 0x3222, 0x2C00});  // "12",
  read(states[3], text, {0x3132, 0, 0});            // a text of digits is still text
  // The time is the epoch and the 1.5 is written as ",1.500,". The values start 7 characters after
  // the start of that marker. Text values are quoted with their quotes doubled, and the line ends
  // in CRLF.
  const std::string line = RecordLine(std::chrono::system_clock::time_point{}, 1.5, states);
  const auto values = line.substr(line.find(",1.500,") + 7);
  EXPECT_EQ(values, "9007199254740993,0.1,\"\"\"12\"\",\",\"12\"\r\n");
}

}  // namespace
}  // namespace pelk::watch
