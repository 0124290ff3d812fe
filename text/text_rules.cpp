// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/text_rules.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>

namespace pelk::text {
namespace {

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::optional<std::int32_t> ParseHex(std::string_view digits) {
  if (digits.empty()) return std::nullopt;
  std::uint64_t v = 0;
  for (char c : digits) {
    const int d = HexDigit(c);
    if (d < 0) return std::nullopt;
    v = v * 16 + static_cast<std::uint64_t>(d);
    // Checked per digit so a long run of digits cannot wrap the accumulator.
    if (v > 0xFFFFFFFFu) return std::nullopt;
  }
  return static_cast<std::int32_t>(static_cast<std::uint32_t>(v));
}

std::optional<std::int32_t> ParseDecimal(std::string_view text) {
  bool negative = false;
  if (!text.empty() && (text[0] == '+' || text[0] == '-')) {
    negative = text[0] == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  const std::int64_t limit = negative ? 2147483648LL : 2147483647LL;
  std::int64_t v = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    v = v * 10 + (c - '0');
    if (v > limit) return std::nullopt;
  }
  return static_cast<std::int32_t>(negative ? -v : v);
}

// The text of a value that is no number, or nothing for one that is.
std::optional<std::string> NotANumber(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value > 0 ? "inf" : "-inf";
  return std::nullopt;
}

// "-0", "-0.00": zero with the sign of a negative value too small to show.
std::string Unsigned0(std::string text) {
  if (text.starts_with('-') && text.find_first_not_of("-0.") == std::string::npos) {
    text.erase(0, 1);
  }
  return text;
}

std::string Printf(const char* format, unsigned value) {
  char buf[16];
  std::snprintf(buf, sizeof buf, format, value);
  return buf;
}

}  // namespace

std::optional<std::int32_t> ParseInteger(std::string_view text) {
  while (!text.empty() && text.front() == ' ') text.remove_prefix(1);
  if (text.starts_with("0x") || text.starts_with("0X")) return ParseHex(text.substr(2));
  if (text.starts_with('$') || text.starts_with('x') || text.starts_with('X')) {
    return ParseHex(text.substr(1));
  }
  return ParseDecimal(text);
}

std::optional<std::string> NumberProblem(std::string_view text) {
  if (text.empty()) return std::nullopt;
  const std::optional<std::int32_t> n = ParseInteger(text);
  if (!n) {
    return "not a number: type decimal (-32768 to 65535) or hex ($FF, x00FF, 0x00FF)";
  }
  const bool hex = text.find_first_of("$xX") != std::string_view::npos;
  const bool fits =
      hex ? (static_cast<std::uint32_t>(*n) <= 0xFFFF) : (*n >= -32768 && *n <= 65535);
  if (!fits) return "does not fit 16 bits: use -32768 to 65535, or 0x0000 to 0xFFFF";
  return std::nullopt;
}

std::int32_t ParseNumber(std::string_view text) {
  return ParseInteger(text).value_or(0);
}

std::string ValueText(std::int16_t value, bool hex) {
  if (!hex) return std::to_string(value);
  return Printf("0x%04X", static_cast<std::uint32_t>(static_cast<std::int32_t>(value)));
}

std::string CrcText(std::uint16_t crc) {
  return Printf("0x%04X", crc);
}

float SampleValue(std::int16_t integerPart, std::uint16_t fraction) {
  // Exact in double (32 significant bits at most); the one rounding is to float.
  return static_cast<float>(integerPart + fraction / 65536.0);
}

std::string SampleText(double value, std::string_view decimalSeparator) {
  if (std::isnan(value)) return "NAN";
  if (std::isinf(value)) return value < 0 ? "-INF" : "INF";
  if (value == 0) return "0";

  // The exact decimal expansion: a double never needs more than 767 digits
  // after the first, and glibc prints them exactly, so the half-up decision
  // below sees the true sixteenth digit rather than a rounded one.
  char buf[800];
  std::snprintf(buf, sizeof buf, "%.767e", std::fabs(value));
  const std::string_view s(buf);
  const std::size_t e = s.find('e');
  int exponent = std::atoi(buf + e + 1);
  // Digits only: the radix character printf puts after the first one follows
  // the process locale (a window may have set it), so it is skipped, not assumed.
  std::string digits;
  for (char c : s.substr(0, e)) {
    if (c >= '0' && c <= '9') digits += c;
    if (digits.size() == 16) break;  // 15 significant digits, then the 16th
  }
  digits.resize(16, '0');  // printf gave all of them; this keeps the index in range
  const bool roundUp = digits[15] >= '5';
  digits.resize(15);
  if (roundUp) {
    int i = 14;
    for (; i >= 0 && digits[i] == '9'; --i) digits[i] = '0';
    if (i >= 0) {
      ++digits[i];
    } else {
      digits.insert(digits.begin(), '1');  // 99...9 carried into a new digit
      digits.pop_back();
      ++exponent;
    }
  }
  while (digits.size() > 1 && digits.back() == '0') digits.pop_back();

  std::string out = value < 0 ? "-" : "";
  if (exponent < -4 || exponent >= 15) {
    out += digits[0];
    if (digits.size() > 1) {
      out += decimalSeparator;
      out.append(digits, 1);
    }
    out += 'E';
    out += std::to_string(exponent);  // to_string brings the "-" and no "+"
  } else if (exponent < 0) {
    out += '0';
    out += decimalSeparator;
    out.append(static_cast<std::size_t>(-exponent - 1), '0');
    out += digits;
  } else {
    const std::size_t whole = static_cast<std::size_t>(exponent) + 1;
    if (digits.size() <= whole) {
      out += digits;
      out.append(whole - digits.size(), '0');
    } else {
      out.append(digits, 0, whole);
      out += decimalSeparator;
      out.append(digits, whole);
    }
  }
  return out;
}

std::string ShortestNumber(double value) {
  // 64 characters hold the longest shortest form of any double.
  char buf[64];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string ShortestFixed(double value) {
  if (auto text = NotANumber(value)) return *text;
  // Room for the largest double written out in full, and for the smallest.
  char buf[400];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::fixed);
  return ec == std::errc() ? Unsigned0(std::string(buf, end)) : std::string("?");
}

std::string ShortestFloat(float value) {
  if (auto text = NotANumber(value)) return *text;
  char buf[64];  // the longest shortest form of a float is far shorter
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? Unsigned0(std::string(buf, end)) : std::string("?");
}

std::string ShortestDouble(double value) {
  if (auto text = NotANumber(value)) return *text;
  char buf[64];  // the longest shortest form of any double
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  return ec == std::errc() ? Unsigned0(std::string(buf, end)) : std::string("?");
}

std::string FixedPlaces(double value, int places) {
  if (auto text = NotANumber(value)) return *text;
  // 309 digits before the point at most, and the places asked for after it.
  std::string buf(static_cast<std::size_t>(std::max(places, 0)) + 320, '\0');
  const auto [end, ec] = std::to_chars(buf.data(), buf.data() + buf.size(), value,
                                       std::chars_format::fixed, std::max(places, 0));
  if (ec != std::errc()) return "?";
  buf.resize(static_cast<std::size_t>(end - buf.data()));
  return Unsigned0(std::move(buf));
}

int PlacesOf(std::string_view fixedText) {
  const auto point = fixedText.find('.');
  return point == std::string_view::npos ? 0 : static_cast<int>(fixedText.size() - point - 1);
}

std::string WithoutTrailingZeros(std::string fixedText) {
  if (fixedText.find('.') == std::string::npos) return fixedText;
  while (fixedText.back() == '0') fixedText.pop_back();
  if (fixedText.back() == '.') fixedText.pop_back();
  return Unsigned0(std::move(fixedText));
}

}  // namespace pelk::text
