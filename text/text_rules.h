// SPDX-License-Identifier: GPL-3.0-or-later
// The window's text rules: how typed numbers are read and how register
// values, CRCs and samples are written. Pure functions, no locale lookups:
// the caller passes the decimal separator it wants.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::text {

// Reads an integer typed into a number box. Leading blanks (' ' only, not
// tabs) are skipped; then either
//   decimal: optional '+' or '-', one or more digits, -2147483648..2147483647
//            (a leading zero does not mean octal: "010" is ten), or
//   hex:     "$", "x", "X", "0x" or "0X", one or more hex digits, no sign,
//            at most 32 bits, taken as two's complement ("$FFFFFFFF" is -1).
// The number must run to the end of the text. Anything else is nullopt.
std::optional<std::int32_t> ParseInteger(std::string_view text);

// ParseInteger with 0 for text that is not a number.
std::int32_t ParseNumber(std::string_view text);

// Why the text of a number box would not go out as typed: nullopt when it
// is empty or reads as a number that fits 16 bits (-32768 to 65535, or any
// hex form up to 0xFFFF), else a short reason for the box's tooltip.
std::optional<std::string> NumberProblem(std::string_view text);

// A register value: signed decimal ("-200"), or with hex set "0x%04X" of the
// value sign-extended to 32 bits ("0x00FA", "0xFFFFFF38").
std::string ValueText(std::int16_t value, bool hex);

// A CRC as "0x" and four upper-case hex digits.
std::string CrcText(std::uint16_t crc);

// The fixed-point sample: integerPart + fraction / 65536, rounded to the
// nearest float. The fraction always adds to the signed integer part, so
// (-2, 0x4000) is -1.75.
float SampleValue(std::int16_t integerPart, std::uint16_t fraction);

// A sample in the general decimal format: at most 15 significant digits
// (rounded half up on the exact decimal expansion), trailing zeros and a
// bare separator dropped, "-" before negatives, zero as "0". Magnitudes below
// 0.0001 or from 1E15 up are written in scientific form ("1.52587890625E-5",
// "1E15"); the choice is made on the rounded value. Not-a-number and the
// infinities, which no sample can produce, read "NAN", "INF" and "-INF".
std::string SampleText(double value, std::string_view decimalSeparator);

// The shortest text that reads back as the same double, with '.' whatever
// the locale ("0.1", "1e-05", "250"); not-a-number and the infinities read
// as std::to_chars writes them ("nan", "inf", "-inf").
std::string ShortestNumber(double value);

// ---- a measured value written out, '.' whatever the locale ----
// Not-a-number and the infinities read "nan", "inf" and "-inf" in each, and
// none writes "-0": a negative value that comes out as zero reads as zero.

// The shortest text in fixed notation that reads back as the same double:
// "0.1", "1000000", "0.0000152587890625", never an exponent.
std::string ShortestFixed(double value);
// The shortest text that reads back as the same float, in whichever
// notation is shorter: "0.1", "12.5", "1e+20", "6.8921e-41".
std::string ShortestFloat(float value);
// The same for a double: "0.1", "1e+300", "5e-324".
std::string ShortestDouble(double value);
// The value rounded to places digits after the point ("21.50" for 21.5 and
// 2); no point for 0 places.
std::string FixedPlaces(double value, int places);
// The digits after the point of a text in fixed notation: 2 for "21.50",
// 0 for "215".
int PlacesOf(std::string_view fixedText);
// Trailing zeros after the point dropped, and the point where no digit
// follows it: "21.50" reads "21.5", "25.000" reads "25".
std::string WithoutTrailingZeros(std::string fixedText);

}  // namespace pelk::text
