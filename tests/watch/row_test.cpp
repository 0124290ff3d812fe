// SPDX-License-Identifier: GPL-3.0-or-later
// What keeps a row from being polled: one problem for each field at fault.
#include "watch/row.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace pelk::watch {
namespace {

// Station 2 is neither broadcast nor out of range, so the helper's rows are valid unless a case
// changes them.
Row Modbus(std::int64_t address, Type type = Type::kU16, int function = 3) {
  Row r;
  r.station = 2;
  r.protocol = Protocol::kModbus;
  r.function = function;
  r.address = address;
  r.type = type;
  return r;
}

Row SevenByte(std::int64_t address, Type type = Type::kU16) {
  // Starts from the MODBUS helper with the seven-byte read letter as function, then switches the
  // protocol.
  Row r = Modbus(address, type, kSevenByteRead);
  r.protocol = Protocol::kSevenByte;
  return r;
}

// Each row sits at the edge of a Validate rule and must give no problem: address 65535 for a
// 16-bit type, 65534 for f32, station 255, station 0 on seven-byte, decimals at kMaxDecimals.
// ProblemsText of an empty list is "".
TEST(WatchRow, ValidRowsOfEveryKind) {
  Row fixed7 = SevenByte(156, Type::kFixed);
  Row fixedLower = SevenByte(156, Type::kFixed);
  fixedLower.function = kSevenByteReadLower;
  fixedLower.fractionAddress = 300;  // anywhere on seven-byte
  Row fixedModbus = Modbus(156, Type::kFixed);
  // On MODBUS the fraction register must be next to the integer part: above it (157) or, when
  // derived, below it (155).
  Row fixedAbove = Modbus(156, Type::kFixed, 4);
  fixedAbove.fractionAddress = 157;
  Row f32 = Modbus(65534, Type::kF32, 4);
  f32.order = Order::kDCBA;
  Row scaled = Modbus(0, Type::kS16);
  scaled.scale = -0.1;
  scaled.offset = 273.15;
  scaled.decimals = kMaxDecimals;
  Row station255 = Modbus(1, Type::kBit, 2);
  station255.station = 255;
  Row station0 = SevenByte(0, Type::kHex16);
  station0.station = 0;  // the seven-byte protocol has no broadcast
  for (const Row& r : {Modbus(65535), Modbus(0, Type::kBits16), Modbus(3, Type::kBit, 1), fixed7,
                       fixedLower, fixedModbus, fixedAbove, f32, scaled, station255, station0,
                       SevenByte(128, Type::kS16), SevenByte(128, Type::kBits16)}) {
    EXPECT_EQ(ProblemsText(Validate(r)), "") << TypeName(r.type) << " " << r.address;
  }
}

TEST(WatchRow, OneProblemForEachFieldAtFault) {
  struct Case {
    Row row;
    std::vector<Problem> expected;
  };
  // Copies a helper row, applies one change and returns the copy, so a case can vary a single
  // field inline.
  auto with = [](Row r, auto change) {
    change(r);
    return r;
  };
  // Modbus(0, fixed) fails only through its derived fraction address, 0 - 1 = -1. Address 65535
  // fails for 32-bit types because they need two registers. A 16-bit type on function 1 is refused
  // with a hint to use bit.
  const Case cases[] = {
      {Modbus(65536), {{"address", "address 65536 is not within 0..65535"}}},
      {Modbus(-1), {{"address", "address -1 is not within 0..65535"}}},
      {Modbus(65535, Type::kU32),
       {{"address", "address 65535 is the last register, and u32 needs two"}}},
      {Modbus(65535, Type::kF32, 4),
       {{"address", "address 65535 is the last register, and f32 needs two"}}},
      {with(Modbus(1), [](Row& r) { r.scale = 0; }), {{"scale", "scale must not be 0"}}},
      {with(Modbus(1), [](Row& r) { r.scale = std::numeric_limits<double>::infinity(); }),
       {{"scale", "scale is not a finite number"}}},
      {with(Modbus(1), [](Row& r) { r.offset = std::nan(""); }),
       {{"offset", "offset is not a finite number"}}},
      {with(Modbus(1), [](Row& r) { r.station = 256; }),
       {{"station", "station 256 is not within 0..255"}}},
      {with(Modbus(1), [](Row& r) { r.station = 0; }),
       {{"station", "station 0 is the MODBUS broadcast, which answers no read"}}},
      {Modbus(1, Type::kU16, 5), {{"function", "function 5 is not one of 1, 2, 3, 4"}}},
      {with(SevenByte(1), [](Row& r) { r.function = 'W'; }),
       {{"function", "function 'W' is not one of 'R', 'r'"}}},
      {Modbus(1, Type::kBit, 3), {{"type", "type bit needs function 1 or 2"}}},
      {Modbus(1, Type::kU16, 1),
       {{"type", "type u16 cannot be read with function 1, which reads bits: use bit"}}},
      {SevenByte(1, Type::kU32),
       {{"type", "type u32 is not one of u16, s16, hex16, bits16, fixed on a seven-byte row"}}},
      {SevenByte(1, Type::kBit),
       {{"type", "type bit is not one of u16, s16, hex16, bits16, fixed on a seven-byte row"}}},
      {with(Modbus(1, Type::kS16), [](Row& r) { r.order = Order::kCDAB; }),
       {{"order", "order CDAB is for the 32-bit types u32, s32, f32, not s16"}}},
      {with(Modbus(1, Type::kHex16), [](Row& r) { r.scale = 2; }),
       {{"scale", "scale 2 does not apply to hex16, which shows the bits as they are"}}},
      {with(Modbus(1, Type::kBit, 2), [](Row& r) { r.offset = 0.5; }),
       {{"offset", "offset 0.5 does not apply to bit, which shows the bits as they are"}}},
      {with(Modbus(1), [](Row& r) { r.decimals = 10; }),
       {{"decimals", "decimals 10 is not within 0..9"}}},
      {Modbus(0, Type::kFixed),
       {{"fraction_address",
         "fraction_address -1 (address - 1, as none is given) is not within 0..65535"}}},
      {with(SevenByte(156, Type::kFixed), [](Row& r) { r.fractionAddress = 156; }),
       {{"fraction_address", "fraction_address 156 is the integer part's own register"}}},
      {with(Modbus(156, Type::kFixed), [](Row& r) { r.fractionAddress = 200; }),
       {{"fraction_address",
         "fraction_address 200 is not next to address: MODBUS reads the integer part and the "
         "fraction in one request"}}},
      // Several fields at fault: one problem each, in the file's order.
      {with(Modbus(70000, Type::kU16, 1),
            [](Row& r) {
              // Function 1 is itself valid here, yet with u16 it adds a type problem, so five
              // fields fault and five problems come back.
              r.station = -3;
              r.scale = 0;
              r.decimals = -1;
            }),
       {{"station", "station -3 is not within 0..255"},
        {"address", "address 70000 is not within 0..65535"},
        {"type", "type u16 cannot be read with function 1, which reads bits: use bit"},
        {"scale", "scale must not be 0"},
        {"decimals", "decimals -1 is not within 0..9"}}},
  };
  // On failure, the expected problems are printed as ProblemsText joins them.
  for (const Case& c : cases) EXPECT_EQ(Validate(c.row), c.expected) << ProblemsText(c.expected);
}

// A fraction only where the type has one or the scaling can make one; the
// row's decimals have no part in it.
TEST(WatchRow, HasAFractionWhereTheTypeOrTheScalingCanMakeOne) {
  // Integer types with whole scale and offset (10 and -40, or -2) have no fraction. A fractional
  // scale or offset, f32 or fixed has one. hex16, bits16 and bit have none whatever the scaling.
  const struct {
    Type type;
    double scale, offset;
    bool fraction;
  } cases[] = {
      {Type::kU16, 1, 0, false},    {Type::kS32, 1, 0, false},    {Type::kU16, 10, -40, false},
      {Type::kS16, -2, 0, false},   {Type::kU16, 0.1, 0, true},   {Type::kU32, 1, 273.15, true},
      {Type::kS16, 2.5, 0, true},   {Type::kU16, 1e-30, 0, true}, {Type::kF32, 1, 0, true},
      {Type::kF32, 10, 0, true},    {Type::kFixed, 1, 0, true},   {Type::kHex16, 1, 0, false},
      {Type::kBits16, 1, 0, false}, {Type::kBit, 1, 0, false},
  };
  for (const auto& c : cases) {
    Row r = Modbus(1, c.type);
    r.scale = c.scale;
    r.offset = c.offset;
    // Decimals is 3 in every case, so a HasFraction that followed decimals would be true
    // throughout; the false cases show it does not.
    r.decimals = 3;
    EXPECT_EQ(HasFraction(r), c.fraction)
        << TypeName(c.type) << " x " << c.scale << " + " << c.offset;
  }
}

TEST(WatchRow, NamesAndLabels) {
  // Casts each integer from 0 through kBit to a Type, so the name round trip covers those types
  // only if their enumerators run consecutively from 0.
  for (int t = 0; t <= static_cast<int>(Type::kBit); ++t) {
    const auto type = static_cast<Type>(t);
    EXPECT_EQ(TypeFromName(TypeName(type)), type);
  }
  for (int o = 0; o <= static_cast<int>(Order::kDCBA); ++o) {
    const auto order = static_cast<Order>(o);
    EXPECT_EQ(OrderFromName(OrderName(order)), order);
  }
  // An unknown name gives an empty result, and matching is case-sensitive.
  EXPECT_FALSE(TypeFromName("float"));
  EXPECT_FALSE(TypeFromName("U16")) << "names are lower case";
  EXPECT_FALSE(OrderFromName("abcd"));
  EXPECT_EQ(TypeNames(),
            "u16, s16, hex16, bits16, u32, s32, f32, fixed, bit, u64, s64, f64, string");
  // A seven-byte row's function prints as its letter. A MODBUS function prints as its number, and
  // so does a seven-byte row that holds the value 3.
  EXPECT_EQ(FunctionText(Protocol::kSevenByte, 'r'), "r");
  EXPECT_EQ(FunctionText(Protocol::kModbus, 4), "4");
  EXPECT_EQ(FunctionText(Protocol::kSevenByte, 3), "3");
  Row r = Modbus(156, Type::kFixed);
  // With no fraction address given, FractionAddress is address - 1, so 156 gives 155; a given one
  // is returned as it is.
  EXPECT_EQ(FractionAddress(r), 155) << "the controller's sample: 156 and 155";
  r.fractionAddress = 157;
  EXPECT_EQ(FractionAddress(r), 157);
  // With no name, the label is the zero-based index plus one: index 2 is "row 3".
  EXPECT_EQ(RowLabel(r, 2), "row 3");
  r.name = "flow";
  EXPECT_EQ(RowLabel(r, 2), "flow");
  // Functions 4 and 1 are read-only. Function 3 and a default seven-byte row are not.
  EXPECT_TRUE(IsReadOnly(Modbus(1, Type::kU16, 4)));
  EXPECT_TRUE(IsReadOnly(Modbus(1, Type::kBit, 1)));
  EXPECT_FALSE(IsReadOnly(Modbus(1, Type::kU16, 3)));
  EXPECT_FALSE(IsReadOnly(SevenByte(1)));
}

}  // namespace
}  // namespace pelk::watch
