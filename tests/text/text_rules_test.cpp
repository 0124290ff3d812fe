// SPDX-License-Identifier: GPL-3.0-or-later
// The window's text rules, one table per rule.
#include "text/text_rules.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <optional>
#include <string>

namespace pelk::text {
namespace {

TEST(ParseNumberTest, Table) {
  // expected is ParseInteger's answer; ParseNumber must give its value or 0.
  struct Row {
    const char* text;
    std::optional<std::int32_t> expected;
  } rows[] = {
      // every hexadecimal prefix
      {"$80", 128},
      {"x80", 128},
      {"X80", 128},
      {"0x80", 128},
      {"0X80", 128},
      {"$ff", 255},
      {"0xaBcD", 0xABCD},
      {"$000000001", 1},  // leading zeros do not count against 32 bits
      // decimal, signs and the base of a leading zero
      {"128", 128},
      {"+128", 128},
      {"-1", -1},
      {"010", 10},
      {"0", 0},
      {"-0", 0},
      {"70000", 70000},
      {"00000000000000000000042", 42},
      // leading blanks only
      {"  128", 128},
      {" $10", 16},
      {" -5", -5},
      {"\t5", std::nullopt},
      {"128 ", std::nullopt},
      {"1 2", std::nullopt},
      {"- 5", std::nullopt},
      {"   ", std::nullopt},
      // ranges at both ends
      {"2147483647", 2147483647},
      {"-2147483648", INT32_MIN},
      {"2147483648", std::nullopt},
      {"-2147483649", std::nullopt},
      {"99999999999999999999", std::nullopt},  // would wrap a 64-bit sum
      {"$7FFFFFFF", 2147483647},
      {"$80000000", INT32_MIN},
      {"$FFFFFFFF", -1},
      {"$100000000", std::nullopt},
      {"0x10000000000000000", std::nullopt},
      // lone signs and prefixes, signs around prefixes
      {"", std::nullopt},
      {"$", std::nullopt},
      {"x", std::nullopt},
      {"0x", std::nullopt},
      {"0X", std::nullopt},
      {"-", std::nullopt},
      {"+", std::nullopt},
      {"-$10", std::nullopt},
      {"+0x10", std::nullopt},
      {"$-1", std::nullopt},
      {"0x+1", std::nullopt},
      // other characters
      {"12a", std::nullopt},
      {"$fg", std::nullopt},
      {"00x10", std::nullopt},
      {"1.5", std::nullopt},
      {"$$1", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string("text \"") + r.text + "\"");
    EXPECT_EQ(ParseInteger(r.text), r.expected);
    EXPECT_EQ(ParseNumber(r.text), r.expected.value_or(0));
  }
}

TEST(ParseNumberTest, StopsAtTheEndOfTheView) {
  // The window hands over views into larger strings; nothing past the view counts.
  const std::string_view whole = "$10zz";
  EXPECT_EQ(ParseInteger(whole.substr(0, 3)), 16);
  EXPECT_EQ(ParseInteger(whole), std::nullopt);
}

TEST(ValueTextTest, Table) {
  struct Row {
    std::int16_t value;
    bool hex;
    const char* expected;
  } rows[] = {
      {250, false, "250"},        {-200, false, "-200"},     {0, false, "0"},
      {32767, false, "32767"},    {-32768, false, "-32768"}, {250, true, "0x00FA"},
      {0xAB, true, "0x00AB"},     {0, true, "0x0000"},       {32767, true, "0x7FFF"},
      {-200, true, "0xFFFFFF38"}, {-1, true, "0xFFFFFFFF"},  {-32768, true, "0xFFFF8000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.value << (r.hex ? " hex" : " decimal"));
    EXPECT_EQ(ValueText(r.value, r.hex), r.expected);
  }
}

TEST(CrcTextTest, Table) {
  struct Row {
    std::uint16_t crc;
    const char* expected;
  } rows[] = {
      {0xD140, "0xD140"}, {0x807E, "0x807E"}, {0x0000, "0x0000"},
      {0x000A, "0x000A"}, {0xFFFF, "0xFFFF"}, {0x4B37, "0x4B37"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(CrcText(r.crc), r.expected);
  }
}

TEST(SampleTextTest, SamplesAsTheWindowShowsThem) {
  struct Row {
    std::int16_t integerPart;
    std::uint16_t fraction;
    float value;
    const char* separator;
    const char* expected;
  } rows[] = {
      {25, 0x4000, 25.25f, ".", "25.25"},
      {-1, 0x8000, -0.5f, ".", "-0.5"},
      {-2, 0x4000, -1.75f, ".", "-1.75"},
      {0, 0, 0.0f, ".", "0"},
      {-32768, 0, -32768.0f, ".", "-32768"},
      // 16 significant digits: the 16th decides, and 5 rounds up
      {100, 0x1234, 100.07110595703125f, ".", "100.071105957031"},
      {12, 4, 12.00006103515625f, ".", "12.0000610351563"},
      // nearest float: rounded up to 32768, down to 1000, and a negative
      // value not cut toward zero
      {32767, 0xFFFF, 32768.0f, ".", "32768"},
      {1000, 1, 1000.0f, ".", "1000"},
      {1000, 3, 1000.00006103515625f, ".", "1000.00006103516"},
      {-1000, 1, -1000.0f, ".", "-1000"},
      // either side of 0.0001
      {0, 7, 0.0001068115234375f, ".", "0.0001068115234375"},
      {0, 6, 0.000091552734375f, ".", "9.1552734375E-5"},
      {0, 1, 1.52587890625e-5f, ".", "1.52587890625E-5"},
      {-1, 0xFFFF, -1.52587890625e-5f, ".", "-1.52587890625E-5"},
      // the separator is the caller's, in both forms
      {25, 0x4000, 25.25f, ",", "25,25"},
      {25, 0x4000, 25.25f, "\u066B", "25\u066B25"},
      {0, 1, 1.52587890625e-5f, "\u066B", "1\u066B52587890625E-5"},
      {1000, 0, 1000.0f, ",", "1000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(testing::Message() << r.integerPart << " + " << r.fraction << "/65536");
    const float v = SampleValue(r.integerPart, r.fraction);
    EXPECT_EQ(v, r.value);
    EXPECT_EQ(SampleText(v, r.separator), r.expected);
  }
}

TEST(SampleTextTest, FormAndRoundingAtTheEdges) {
  struct Row {
    double value;
    const char* expected;
  } rows[] = {
      {-0.0, "0"},
      {0.1, "0.1"},  // the double's long tail lies beyond the 15th digit
      {0.0001, "0.0001"},
      {9.999999999999999e-5, "0.0001"},  // rounds up to 0.0001, so fixed
      {9.99999999999999e-5, "9.99999999999999E-5"},
      {1e-5, "1E-5"},
      {-1e-5, "-1E-5"},
      {1.5e-10, "1.5E-10"},
      {99999.99999999999, "100000"},  // carry through every digit
      {999999999999999.0, "999999999999999"},
      {999999999999999.5, "1E15"},  // carries into 1E15, so scientific
      {1e15, "1E15"},
      {-1.25e20, "-1.25E20"},
      {123456789012345.6, "123456789012346"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.expected);
    EXPECT_EQ(SampleText(r.value, "."), r.expected);
  }
}

// A measured value's texts: no exponent where fixed, no "-0", and what is
// no number named.
TEST(MeasuredValueTextTest, Table) {
  const double nan = std::nan("");
  const double inf = HUGE_VAL;
  const struct {
    double value;
    const char* shortestFixed;
    const char* shortestFloat;  // of the value as a float
    int places;
    const char* fixedPlaces;
    const char* withoutZeros;  // of fixedPlaces
  } rows[] = {
      {62.5, "62.5", "62.5", 0, "62", "62"},
      {62.5, "62.5", "62.5", 2, "62.50", "62.5"},
      {0.1, "0.1", "0.1", 3, "0.100", "0.1"},
      {static_cast<double>(0.1f), "0.10000000149011612", "0.1", 9, "0.100000001", "0.100000001"},
      {1e20, "100000000000000000000", "1e+20", 1, "100000000000000000000.0",
       "100000000000000000000"},
      {1.0 / 65536, "0.0000152587890625", "1.5258789e-05", 4, "0.0000", "0"},
      {-0.001, "-0.001", "-0.001", 2, "0.00", "0"},  // rounded to zero, unsigned
      {-0.0, "0", "0", 1, "0.0", "0"},
      {-200, "-200", "-200", 1, "-200.0", "-200"},
      {25.0, "25", "25", 3, "25.000", "25"},
      {nan, "nan", "nan", 2, "nan", "nan"},
      {-inf, "-inf", "-inf", 2, "-inf", "-inf"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.shortestFixed);
    EXPECT_EQ(ShortestFixed(r.value), r.shortestFixed);
    EXPECT_EQ(ShortestFloat(static_cast<float>(r.value)), r.shortestFloat);
    EXPECT_EQ(FixedPlaces(r.value, r.places), r.fixedPlaces);
    EXPECT_EQ(WithoutTrailingZeros(r.fixedPlaces), r.withoutZeros);
  }
  // Places of the largest double: 309 digits before them.
  EXPECT_EQ(FixedPlaces(1.7976931348623157e308, 330).size(), 309u + 1 + 330);
  EXPECT_EQ(PlacesOf("21.50"), 2);
  EXPECT_EQ(PlacesOf("215"), 0);
  EXPECT_EQ(PlacesOf("0.0000152587890625"), 16);
}

}  // namespace
}  // namespace pelk::text
