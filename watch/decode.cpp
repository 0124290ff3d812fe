// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/decode.h"

#include <algorithm>
#include <bit>
#include <charconv>
#include <cmath>
#include <limits>
#include <string_view>

#include "text/text_rules.h"

namespace pelk::watch {
namespace {

// Exchanges a register's two bytes: 0x1234 becomes 0x3412.
std::uint16_t Swap(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

// The 32-bit value, A its highest byte, from the registers at address and
// address + 1; an order of another type's reads as ABCD.
std::uint32_t Join(Order order, std::uint16_t first, std::uint16_t second) {
  // With registers 0x1234 then 0x5678: ABCD gives 0x12345678, CDAB 0x56781234, BADC 0x34127856,
  // DCBA 0x78563412.
  switch (order) {
    default:
    case Order::kABCD:
      return (std::uint32_t{first} << 16) | second;
    case Order::kCDAB:
      return (std::uint32_t{second} << 16) | first;
    case Order::kBADC:
      return (std::uint32_t{Swap(first)} << 16) | Swap(second);
    case Order::kDCBA:
      return (std::uint32_t{Swap(second)} << 16) | Swap(first);
  }
  return 0;
}

// The reverse of Join.
std::array<std::uint16_t, 2> Split(Order order, std::uint32_t v) {
  // With CDAB, 0x12345678 splits to {0x5678, 0x1234}, which Join with CDAB turns back into
  // 0x12345678.
  const auto high = static_cast<std::uint16_t>(v >> 16);
  const auto low = static_cast<std::uint16_t>(v & 0xFFFF);
  switch (order) {
    default:
    case Order::kABCD:
      return {high, low};
    case Order::kCDAB:
      return {low, high};
    case Order::kBADC:
      return {Swap(high), Swap(low)};
    case Order::kDCBA:
      return {Swap(low), Swap(high)};
  }
  return {0, 0};
}

// A 64-bit order as the words' order and each word's byte order.
bool WordsReversed(Order order) {
  // GHEFCDAB and HGFEDCBA put the lowest word in the first register; BADCFEHG and HGFEDCBA swap
  // each word's bytes; every other order does neither.
  return order == Order::kGHEFCDAB || order == Order::kHGFEDCBA;
}
bool BytesSwapped(Order order) {
  return order == Order::kBADCFEHG || order == Order::kHGFEDCBA;
}

// The reverse of Bits64: the four registers from the first up.
std::vector<std::uint16_t> Split64(Order order, std::uint64_t v) {
  std::vector<std::uint16_t> words(4);
  for (std::size_t k = 0; k < 4; ++k) {
    // With GHEFCDAB, 0x1122334455667788 becomes registers {0x7788, 0x5566, 0x3344, 0x1122}: AB,
    // taken at k 0, lands in register 3.
    const auto word = static_cast<std::uint16_t>(v >> (48 - 16 * k));  // AB, CD, EF, GH
    words[WordsReversed(order) ? 3 - k : k] = BytesSwapped(order) ? Swap(word) : word;
  }
  return words;
}

void AppendHex4(std::string& out, std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "0x";
  // Always four digits, zeros kept: 74 gives "0x004A".
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
}

// The places of the raw value written out in full: none for the integer
// types, those of the float for f32, of the 1/65536 steps for fixed.
int RawPlaces(Type type, double raw) {
  // to_chars with fixed and no precision writes the float's shortest round-trip digits without an
  // exponent, so 0.1f has 1 place and 1e20f has none.
  if (type == Type::kF32) {
    char buf[64];  // the smallest float needs 45 places, the largest 39 digits
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, static_cast<float>(raw), std::chars_format::fixed);
    // A failed conversion counts as no places.
    return ec == std::errc() ? text::PlacesOf(std::string_view(buf, end)) : 0;
  }
  // A fixed raw is a whole number plus n/65536, so its shortest text is exact: 1 + 1/65536 has 16
  // places.
  if (type == Type::kFixed || type == Type::kF64) return text::PlacesOf(text::ShortestFixed(raw));
  return 0;
}

// Whether two texts of numbers read as the same number.
bool SameNumber(std::string_view a, std::string_view b) {
  // Equal texts match without parsing; otherwise both must parse to their ends and compare equal,
  // so "21.50" matches "21.5" but "62" does not match "62.5", and text that does not parse in full
  // never matches.
  if (a == b) return true;
  double x = 0, y = 0;
  const auto ra = std::from_chars(a.data(), a.data() + a.size(), x);
  const auto rb = std::from_chars(b.data(), b.data() + b.size(), y);
  return ra.ec == std::errc() && rb.ec == std::errc() && ra.ptr == a.data() + a.size() &&
         rb.ptr == b.data() + b.size() && x == y;
}

// Leaves count 0 and registers empty, so ok() is false and values() is empty.
Encoded Refuse(std::string problem) {
  Encoded e;
  e.problem = std::move(problem);
  return e;
}

Encoded Registers(std::uint16_t a) {
  Encoded e;
  // Two entries are stored, but count 1 limits values() to the first.
  e.registers = {a, 0};
  e.count = 1;
  return e;
}

Encoded Registers(std::vector<std::uint16_t> r) {
  Encoded e;
  // The count is taken before the move empties r.
  e.count = static_cast<int>(r.size());
  e.registers = std::move(r);
  return e;
}

struct Range {
  double lo, hi;
};

// Inclusive bounds. Encode uses them only for u16, hex16, bits16, bit, s16, u32 and s32, and the
// default gives 0..65535 for the first three.
Range IntegerRange(Type type) {
  switch (type) {
    case Type::kS16:
      return {-32768.0, 32767.0};
    case Type::kU32:
      return {0.0, 4294967295.0};
    case Type::kS32:
      return {-2147483648.0, 2147483647.0};
    case Type::kBit:
      return {0.0, 1.0};
    default:
      return {0.0, 65535.0};
  }
}

std::string RangeText(Range r) {
  // For example "-32768..32767".
  return text::ShortestNumber(r.lo) + ".." + text::ShortestNumber(r.hi);
}

// Encodes a raw value the checks have passed.
Encoded FromRaw(const Row& row, double raw) {
  // Encode passes only whole values within the type's range for the integer types, so the casts
  // below do not overflow.
  switch (row.type) {
    case Type::kU16:
    case Type::kHex16:
    case Type::kBits16:
    case Type::kBit:
      return Registers(static_cast<std::uint16_t>(raw));
    case Type::kS16:
      // Through int16_t, a negative value becomes its two's complement: -1 gives 0xFFFF.
      return Registers(static_cast<std::uint16_t>(static_cast<std::int16_t>(raw)));
    case Type::kU32: {
      const auto r = Split(row.order, static_cast<std::uint32_t>(raw));
      return Registers({r[0], r[1]});
    }
    case Type::kS32: {
      const auto r = Split(row.order, static_cast<std::uint32_t>(static_cast<std::int32_t>(raw)));
      return Registers({r[0], r[1]});
    }
    case Type::kF32: {
      // The float's IEEE bits are split in the row's order: 1.0f is 0x3F800000, which gives
      // {0x3F80, 0x0000} for ABCD.
      const auto r = Split(row.order, std::bit_cast<std::uint32_t>(static_cast<float>(raw)));
      return Registers({r[0], r[1]});
    }
    case Type::kU64:
      // Encode passes a whole number in 0..2^64, below 2^64, so this cast stays in range.
      return Registers(Split64(row.order, static_cast<std::uint64_t>(raw)));
    case Type::kS64:
      return Registers(
          Split64(row.order, static_cast<std::uint64_t>(static_cast<std::int64_t>(raw))));
    case Type::kF64:
      return Registers(Split64(row.order, std::bit_cast<std::uint64_t>(raw)));
    case Type::kString:
      return Refuse("string takes text");
    case Type::kFixed: {
      // Stores the floor and the nearest number of 1/65536 steps above it. For -1.75, whole is -2
      // and the fraction is round(0.25 * 65536) = 0x4000, which is what DecodeRaw reads back as
      // -1.75.
      double whole = std::floor(raw);
      double fraction = std::round((raw - whole) * 65536.0);
      // A raw just below a whole number rounds up to a full step: 2.999999 gives 65535.93, rounded
      // to 65536, so the result carries to (3, 0).
      if (fraction >= 65536.0) {
        whole += 1;
        fraction = 0;
      }
      return Registers({static_cast<std::uint16_t>(static_cast<std::int16_t>(whole)),
                        static_cast<std::uint16_t>(fraction)});
    }
  }
  return Refuse("unknown type");
}

// The digits of a number typed as hex ("0x4148", blanks around it taken off
// already), at most digits long; nullopt when it is not one.
std::optional<std::uint64_t> ParseHex(std::string_view text, std::size_t digits) {
  // Needs "0x" or "0X" and at least one digit, so "0x" alone is no hex.
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  text.remove_prefix(2);
  // Caps the digit count by width: "0x12345" is refused for a 16-bit type even though it would
  // parse.
  if (text.size() > digits) return std::nullopt;
  std::uint64_t v = 0;
  // from_chars takes upper- and lower-case digits but no sign, and the whole rest must be
  // consumed.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> ParseBinary(std::string_view text) {
  std::uint16_t v = 0;
  int digits = 0;
  for (char c : text) {
    // Blanks may stand anywhere; "0100 0001 0100 1000" gives 0x4148.
    if (c == ' ') continue;
    if (c != '0' && c != '1') return std::nullopt;
    if (++digits > 16) return std::nullopt;
    v = static_cast<std::uint16_t>((v << 1) | (c - '0'));
  }
  // Only exactly sixteen digits count, so "1010" is no binary here.
  if (digits != 16) return std::nullopt;
  return v;
}

std::string_view Trimmed(std::string_view text) {
  // Only ' ' counts as a blank; text that is all blanks gives an empty view.
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

// Kept as text because the largest u64 and s64 are no doubles, and ShortestNumber of those doubles
// would show 2^64 and 2^63.
constexpr std::string_view kU64Range = "0..18446744073709551615";
constexpr std::string_view kS64Range = "-9223372036854775808..9223372036854775807";

std::string_view Range64Text(Type type) {
  return type == Type::kU64 ? kU64Range : kS64Range;
}

// The registers of an exact u64 or s64 value of a plain row.
Encoded FromBits64(const Row& row, std::uint64_t bits) {
  return Registers(Split64(row.order, bits));
}

// A u64 or s64 typed as a whole decimal number, every digit taken: the
// registers, or why not; nullopt when the text is no such number (a
// fraction, an exponent), for the double's rules to judge.
std::optional<Encoded> Exact64(const Row& row, std::string_view text) {
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // A leading '+' is skipped; the refusal text then leaves it out.
  if (first != last && *first == '+') ++first;
  if (first == last) return std::nullopt;
  const bool negative = *first == '-';
  const char* digits = negative ? first + 1 : first;
  if (digits == last) return std::nullopt;
  // Any '.', 'e' or other non-digit gives nullopt, so EncodeText falls through to its decimal
  // parse.
  for (const char* c = digits; c != last; ++c) {
    if (*c < '0' || *c > '9') return std::nullopt;
  }
  const std::string type(TypeName(row.type));
  const auto outOfRange = [&] {
    return Refuse(std::string(first, last) + " is not within " +
                  std::string(Range64Text(row.type)) + " of " + type);
  };
  if (row.type == Type::kU64) {
    if (negative) {
      // "-0" is zero.
      if (std::all_of(digits, last, [](char c) { return c == '0'; })) return FromBits64(row, 0);
      // Any other negative number is below u64's range.
      return outOfRange();
    }
    std::uint64_t v = 0;
    const auto [end, ec] = std::from_chars(digits, last, v);
    // from_chars fails for values past 2^64 - 1, so 18446744073709551616 is refused by its digits.
    if (ec != std::errc() || end != last) return outOfRange();
    return FromBits64(row, v);
  }
  std::int64_t v = 0;
  // Parses from the sign on, so -9223372036854775808 fits, while 9223372036854775808 overflows and
  // is refused.
  const auto [end, ec] = std::from_chars(first, last, v);
  if (ec != std::errc() || end != last) return outOfRange();
  // The cast keeps the two's complement bits that Split64 spreads over the registers.
  return FromBits64(row, static_cast<std::uint64_t>(v));
}

// The bytes of a typed text: \xNN, as StringText shows a byte that does
// not print, is that byte.
std::string Unescaped(std::string_view typed) {
  // A hex digit's value in either case, or -1 for any other character.
  const auto hex = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  std::string bytes;
  for (std::size_t k = 0; k < typed.size(); ++k) {
    // All four characters \xNN must be there: "\x4" at the end or "\xG1" stays as typed. For
    // example, "A\x00B" gives the bytes 'A', 0, 'B'.
    if (typed[k] == '\\' && k + 3 < typed.size() && typed[k + 1] == 'x' && hex(typed[k + 2]) >= 0 &&
        hex(typed[k + 3]) >= 0) {
      bytes += static_cast<char>(hex(typed[k + 2]) * 16 + hex(typed[k + 3]));
      // Together with the loop's ++k, this skips the four characters of the escape.
      k += 3;
    } else {
      bytes += typed[k];
    }
  }
  return bytes;
}

// A string's registers: the text's bytes two to a register, NULs after it.
Encoded FromString(const Row& row, std::string_view typed) {
  // The length is checked in bytes after unescaping, so "\x00" counts as one character.
  const std::string text = Unescaped(typed);
  const auto length = static_cast<std::size_t>(RegisterCount(row));
  if (text.size() > 2 * length) {
    return Refuse("'" + std::string(typed) + "' is " + std::to_string(text.size()) +
                  " characters, and string of length " + std::to_string(length) + " holds " +
                  std::to_string(2 * length));
  }
  // Bytes past the text stay 0, the NULs that StringText cuts off again.
  std::vector<std::uint16_t> registers(length, 0);
  for (std::size_t k = 0; k < text.size(); ++k) {
    const auto byte = static_cast<std::uint16_t>(static_cast<unsigned char>(text[k]));
    // Even bytes go high unless the order is BA: "AB" gives 0x4142 for AB and 0x4241 for BA.
    const bool high = (k % 2 == 0) == (row.order != Order::kBA);
    registers[k / 2] = static_cast<std::uint16_t>(registers[k / 2] | (high ? byte << 8 : byte));
  }
  return Registers(std::move(registers));
}

}  // namespace

std::uint64_t Bits64(Order order, std::span<const std::uint16_t> registers) {
  std::uint64_t v = 0;
  for (std::size_t k = 0; k < 4; ++k) {
    // With the words reversed, register 3 is read first and so ends up as the highest word.
    const std::size_t at = WordsReversed(order) ? 3 - k : k;
    std::uint16_t word = at < registers.size() ? registers[at] : 0;
    // The exact inverse of Split64 for the same order.
    if (BytesSwapped(order)) word = Swap(word);
    v = (v << 16) | word;
  }
  return v;
}

std::string Integer64Text(Type type, std::uint64_t bits) {
  // The same bits read differently: all ones give "-1" for s64 and "18446744073709551615" for u64.
  return type == Type::kS64 ? std::to_string(static_cast<std::int64_t>(bits))
                            : std::to_string(bits);
}

std::string StringText(Order order, std::span<const std::uint16_t> registers) {
  std::string bytes;
  bytes.reserve(2 * registers.size());
  for (std::uint16_t r : registers) {
    const auto high = static_cast<char>(r >> 8);
    const auto low = static_cast<char>(r & 0xFF);
    // BA puts each register's low byte first.
    bytes += order == Order::kBA ? low : high;
    bytes += order == Order::kBA ? high : low;
  }
  // The view has length 2 so that the NUL counts as a character; a plain "\0 " literal would end
  // at the NUL and only NULs would be cut.
  const auto end = bytes.find_last_not_of(std::string_view("\0 ", 2));
  // Registers that hold only NULs and blanks give an empty text.
  bytes.resize(end == std::string::npos ? 0 : end + 1);
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  for (char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // Only 0x20..0x7E are kept as they are.
    if (b >= 0x20 && b < 0x7F) {
      text += c;
    } else {
      text += "\\x";
      text += kDigits[b >> 4];
      text += kDigits[b & 0xF];
    }
  }
  return text;
}

double DecodeRaw(Type type, Order order, std::span<const std::uint16_t> registers) {
  // Missing registers read as 0.
  const std::uint16_t first = registers.empty() ? 0 : registers[0];
  const std::uint16_t second = registers.size() < 2 ? 0 : registers[1];
  switch (type) {
    case Type::kU16:
    case Type::kHex16:
    case Type::kBits16:
      return first;
    case Type::kS16:
      return static_cast<std::int16_t>(first);
    case Type::kBit:
      // Any nonzero register reads as 1.
      return first != 0 ? 1 : 0;
    case Type::kU32:
      return Join(order, first, second);
    case Type::kS32:
      return static_cast<std::int32_t>(Join(order, first, second));
    case Type::kF32:
      return std::bit_cast<float>(Join(order, first, second));
    case Type::kFixed:
      // The fraction always adds to the signed integer part: (-2, 0x4000) is -1.75.
      return static_cast<std::int16_t>(first) + second / 65536.0;
    case Type::kU64:
      // Above 2^53 the double rounds; Decode keeps the exact value through Bits64.
      return static_cast<double>(Bits64(order, registers));
    case Type::kS64:
      return static_cast<double>(static_cast<std::int64_t>(Bits64(order, registers)));
    case Type::kF64:
      return std::bit_cast<double>(Bits64(order, registers));
    case Type::kString:
      return std::numeric_limits<double>::quiet_NaN();
  }
  // Reached only for a type value outside the enumerators.
  return 0;
}

double Scaled(const Row& row, double raw) {
  // Types that show bits or text ignore scale and offset.
  if (ShowsBits(row.type) || ShowsText(row.type)) return raw;
  return raw * row.scale + row.offset;
}

std::string Bits16Text(std::uint16_t value) {
  std::string text;
  // 16 digits and 3 blanks.
  text.reserve(19);
  for (int bit = 15; bit >= 0; --bit) {
    text += (value >> bit) & 1 ? '1' : '0';
    // A blank follows bits 12, 8 and 4.
    if (bit % 4 == 0 && bit > 0) text += ' ';
  }
  return text;
}

std::string NumberText(const Row& row, double raw) {
  switch (row.type) {
    case Type::kHex16: {
      std::string text;
      AppendHex4(text, static_cast<std::uint16_t>(raw));
      return text;
    }
    case Type::kBits16:
      return Bits16Text(static_cast<std::uint16_t>(raw));
    case Type::kBit:
      return raw != 0 ? "1" : "0";
    default:
      // Given decimals apply to every number type. Without them, rows that can have a fraction get
      // FullText, and all other rows get 0 places.
      if (row.decimals) return text::FixedPlaces(Scaled(row, raw), *row.decimals);
      return HasFraction(row) ? FullText(row, raw) : text::FixedPlaces(Scaled(row, raw), 0);
  }
}

std::string FullText(const Row& row, double raw) {
  if (ShowsBits(row.type)) return NumberText(row, raw);
  // Unscaled, each type's own shortest text is enough, and no rounding of the scaling can show.
  if (row.scale == 1 && row.offset == 0) {
    if (row.type == Type::kF32) return text::ShortestFloat(static_cast<float>(raw));
    if (row.type == Type::kF64) return text::ShortestDouble(raw);
    return text::ShortestFixed(raw);
  }
  const double value = Scaled(row, raw);
  const std::string shortest = text::ShortestFixed(value);
  // For NaN and the infinities, the shortest text is all there is.
  if (!std::isfinite(value)) return shortest;
  // With raw 1234 of u16 (0 places), scale 0.01 (2 places) and offset 0.5 (1 place), places is
  // max(0 + 2, 1) = 2.
  const int places =
      std::max(RawPlaces(row.type, raw) + text::PlacesOf(text::ShortestFixed(row.scale)),
               text::PlacesOf(text::ShortestFixed(row.offset)));
  std::string rounded = text::WithoutTrailingZeros(text::FixedPlaces(value, places));
  // The rounded text is used only where it is shorter, so an exactly scaled value keeps its
  // shortest text.
  return rounded.size() < shortest.size() ? rounded : shortest;
}

std::string ValueText(const Row& row, double raw) {
  std::string text = NumberText(row, raw);
  const bool number = !ShowsBits(row.type);
  // Strings and non-finite numbers get no unit; types that show bits always get the unit when the
  // row has one.
  if (row.unit.empty() || ShowsText(row.type) || (number && !std::isfinite(Scaled(row, raw)))) {
    return text;
  }
  return text + " " + row.unit;
}

std::string RawText(Type type, std::span<const std::uint16_t> registers) {
  // A bit shows as "0" or "1", not in hex.
  if (type == Type::kBit) return registers.empty() || registers[0] == 0 ? "0" : "1";
  std::string text;
  for (std::uint16_t r : registers) {
    if (!text.empty()) text += ' ';
    AppendHex4(text, r);
  }
  return text;
}

Reading Decode(const Row& row, std::span<const std::uint16_t> registers) {
  Reading r;
  r.raw = DecodeRaw(row.type, row.order, registers);
  r.value = Scaled(row, r.raw);
  r.number = NumberText(row, r.raw);
  r.full = FullText(row, r.raw);
  // Compares the shown text with the full one, so only decimals that cut digits set this.
  r.rounded = !SameNumber(r.number, r.full);
  r.text = ValueText(row, r.raw);
  r.rawText = RawText(row.type, registers);
  if (ShowsText(row.type)) {
    r.isText = true;
    // Strings replace every text with the decoded characters; raw and value stay NaN.
    r.number = r.full = r.text = StringText(row.order, registers);
    r.rounded = false;
  } else if ((row.type == Type::kU64 || row.type == Type::kS64) && row.scale == 1 &&
             row.offset == 0) {
    // Every digit, where the double would round beyond 2^53.
    r.full = Integer64Text(row.type, Bits64(row.order, registers));
    r.number = r.full;
    // The integer has no fraction, so decimals only add zeros: with decimals 2, "123" becomes
    // "123.00".
    if (row.decimals && *row.decimals > 0) {
      r.number += "." + std::string(static_cast<std::size_t>(*row.decimals), '0');
    }
    r.rounded = false;
    // The unit is added here because ValueText was built from the rounded double.
    r.text = row.unit.empty() ? r.number : r.number + " " + row.unit;
  }
  return r;
}

std::optional<std::string> NumberOf(const Row& row, const Reading& reading) {
  if (reading.isText) return std::nullopt;
  // The bits as an unsigned number: hex16 0x4148 gives "16712".
  if (ShowsBits(row.type)) return std::to_string(static_cast<std::uint32_t>(reading.raw));
  if (!std::isfinite(reading.value)) return std::nullopt;
  return reading.full;
}

Encoded Encode(const Row& row, double value) {
  // Read-only rows are checked first, then validity, type and finiteness, so EncodeText can pass 0
  // just to get these refusals.
  if (IsReadOnly(row)) {
    return Refuse("function " + FunctionText(row.protocol, row.function) +
                  " reads what cannot be written");
  }
  if (const auto problems = Validate(row); !problems.empty()) {
    return Refuse("the row is not valid: " + ProblemsText(problems));
  }
  if (ShowsText(row.type)) return Refuse("string takes text, not a number");
  if (!std::isfinite(value)) return Refuse("the value is not a finite number");
  const std::string typed = text::ShortestNumber(value);
  const std::string type(TypeName(row.type));
  const bool scaled = !ShowsBits(row.type) && (row.scale != 1 || row.offset != 0);
  // Undoes the offset, then the scale: 7000 with scale 0.1 gives raw 70000, which is then refused
  // as beyond u16's 0..65535.
  const double raw = ShowsBits(row.type) ? value : (value - row.offset) / row.scale;
  // "7000 (raw 70000)" where the scale or offset changed it.
  const std::string given = scaled ? typed + " (raw " + text::ShortestNumber(raw) + ")" : typed;

  if (row.type == Type::kF32) {
    const float f = static_cast<float>(raw);
    // A finite raw beyond the float's range becomes infinite as a float, so 1e39 is refused.
    if (!std::isfinite(raw) || !std::isfinite(f)) {
      return Refuse(given + " is beyond the range of f32");
    }
    return FromRaw(row, raw);
  }
  if (row.type == Type::kF64) {
    if (!std::isfinite(raw)) return Refuse(given + " is beyond the range of f64");
    return FromRaw(row, raw);
  }
  if (row.type == Type::kFixed) {
    // The nearest 1/65536 must keep the integer part within s16.
    if (!(raw >= -32768.0) || !(raw < 32768.0 - 0.5 / 65536.0)) {
      return Refuse(given + " is not within -32768..32767.99998 of fixed");
    }
    return FromRaw(row, raw);
  }
  const Range range = IntegerRange(row.type);
  const double whole = std::round(raw);
  // Scaling leaves rounding errors of a few units in the last place.
  const double tolerance = std::max(1e-6, std::abs(raw) * 1e-12);
  // 21.55 with scale 0.1 gives raw 215.5, which is refused as falling between two steps; unscaled,
  // 21.5 is refused as not whole.
  if (!std::isfinite(raw) || std::abs(raw - whole) > tolerance) {
    if (scaled) {
      return Refuse(typed + " falls between two steps of scale " + text::ShortestNumber(row.scale) +
                    " (raw " + text::ShortestNumber(raw) + ")");
    }
    return Refuse(typed + " is not a whole number, as " + type + " needs");
  }
  if (row.type == Type::kU64 || row.type == Type::kS64) {
    // 2^64 and 2^63 are doubles; the largest u64 and s64 are not.
    const bool u64 = row.type == Type::kU64;
    // Compared against 2^64 and 2^63, which are exact doubles, so every whole number that passes
    // fits in the 64-bit cast.
    const double lo = u64 ? 0.0 : -9223372036854775808.0;
    const double end = u64 ? 18446744073709551616.0 : 9223372036854775808.0;
    if (whole < lo || whole >= end) {
      return Refuse(given + " is not within " + std::string(Range64Text(row.type)) + " of " + type);
    }
    return FromRaw(row, whole);
  }
  // Checked after rounding: -32769 is refused for s16.
  if (whole < range.lo || whole > range.hi) {
    return Refuse(given + " is not within " + RangeText(range) + " of " + type);
  }
  // Passes the rounded whole, so FromRaw casts an exact integer.
  return FromRaw(row, whole);
}

Encoded EncodeText(const Row& row, std::string_view text) {
  if (ShowsText(row.type)) {
    // Encode checks read-only and validity first, so the 0 only serves to bring back its refusal.
    if (IsReadOnly(row) || !Validate(row).empty()) return Encode(row, 0);
    return FromString(row, text);
  }
  // Only number texts are trimmed; a string keeps its blanks.
  text = Trimmed(text);
  const bool plain = row.scale == 1 && row.offset == 0;
  const bool integer = row.type != Type::kF32 && row.type != Type::kF64 && row.type != Type::kFixed;
  const bool wide = row.type == Type::kU64 || row.type == Type::kS64;
  if (plain && integer && row.type != Type::kBit) {
    // Hex digits up to the type's width: 16 for u64 and s64, 8 for 32-bit types, 4 for the rest.
    const std::size_t digits = wide ? 16 : Is32Bit(row.type) ? 8 : 4;
    if (const auto hex = ParseHex(text, digits)) {
      if (wide) {
        if (IsReadOnly(row) || !Validate(row).empty()) return Encode(row, 0);
        // 64-bit hex goes straight to the registers, so no digit is lost to a double.
        return FromBits64(row, *hex);
      }
      // The digits are the register's bits: signed types read them as two's complement.
      double raw = static_cast<double>(*hex);
      // "0xFFFF" for s16 becomes -1, which passes Encode's range check and is written back as
      // 0xFFFF.
      if (row.type == Type::kS16) raw = static_cast<std::int16_t>(*hex);
      if (row.type == Type::kS32) raw = static_cast<std::int32_t>(*hex);
      return Encode(row, raw);
    }
  }
  if (plain && wide) {
    // A nullopt from Exact64 falls through to the decimal parse below.
    if (auto exact = Exact64(row, text)) {
      if (IsReadOnly(row) || !Validate(row).empty()) return Encode(row, 0);
      return *std::move(exact);
    }
  }
  if (row.type == Type::kBits16) {
    // Text that is not sixteen binary digits is read as a decimal below, so "1010" writes 1010.
    if (const auto bits = ParseBinary(text)) return Encode(row, *bits);
  }
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  // from_chars takes no '+', so it is skipped first.
  if (!text.empty() && *first == '+') ++first;
  // The fixed format takes no exponent, so "1e3" is refused; from_chars always reads '.' as the
  // decimal point, whatever the locale.
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  // Empty text, or a number followed by anything, is refused.
  if (text.empty() || ec != std::errc() || end != last) {
    return Refuse("'" + std::string(text) + "' is not a number");
  }
  return Encode(row, value);
}

}  // namespace pelk::watch
