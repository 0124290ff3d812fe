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

std::uint16_t Swap(std::uint16_t v) {
  return static_cast<std::uint16_t>((v << 8) | (v >> 8));
}

// The 32-bit value, A its highest byte, from the registers at address and
// address + 1.
std::uint32_t Join(Order order, std::uint16_t first, std::uint16_t second) {
  switch (order) {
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
  const auto high = static_cast<std::uint16_t>(v >> 16);
  const auto low = static_cast<std::uint16_t>(v & 0xFFFF);
  switch (order) {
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

void AppendHex4(std::string& out, std::uint16_t v) {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  out += "0x";
  for (int shift = 12; shift >= 0; shift -= 4) out += kDigits[(v >> shift) & 0xF];
}

// The places of the raw value written out in full: none for the integer
// types, those of the float for f32, of the 1/65536 steps for fixed.
int RawPlaces(Type type, double raw) {
  if (type == Type::kF32) {
    char buf[64];  // the smallest float needs 45 places, the largest 39 digits
    const auto [end, ec] =
        std::to_chars(buf, buf + sizeof buf, static_cast<float>(raw), std::chars_format::fixed);
    return ec == std::errc() ? text::PlacesOf(std::string_view(buf, end)) : 0;
  }
  if (type == Type::kFixed) return text::PlacesOf(text::ShortestFixed(raw));
  return 0;
}

// Whether two texts of numbers read as the same number.
bool SameNumber(std::string_view a, std::string_view b) {
  if (a == b) return true;
  double x = 0, y = 0;
  const auto ra = std::from_chars(a.data(), a.data() + a.size(), x);
  const auto rb = std::from_chars(b.data(), b.data() + b.size(), y);
  return ra.ec == std::errc() && rb.ec == std::errc() && ra.ptr == a.data() + a.size() &&
         rb.ptr == b.data() + b.size() && x == y;
}

Encoded Refuse(std::string problem) {
  Encoded e;
  e.problem = std::move(problem);
  return e;
}

Encoded Registers(std::uint16_t a) {
  Encoded e;
  e.registers = {a, 0};
  e.count = 1;
  return e;
}

Encoded Registers(std::array<std::uint16_t, 2> r) {
  Encoded e;
  e.registers = r;
  e.count = 2;
  return e;
}

struct Range {
  double lo, hi;
};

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
  return text::ShortestNumber(r.lo) + ".." + text::ShortestNumber(r.hi);
}

// Encodes a raw value the checks have passed.
Encoded FromRaw(const Row& row, double raw) {
  switch (row.type) {
    case Type::kU16:
    case Type::kHex16:
    case Type::kBits16:
    case Type::kBit:
      return Registers(static_cast<std::uint16_t>(raw));
    case Type::kS16:
      return Registers(static_cast<std::uint16_t>(static_cast<std::int16_t>(raw)));
    case Type::kU32:
      return Registers(Split(row.order, static_cast<std::uint32_t>(raw)));
    case Type::kS32:
      return Registers(
          Split(row.order, static_cast<std::uint32_t>(static_cast<std::int32_t>(raw))));
    case Type::kF32:
      return Registers(Split(row.order, std::bit_cast<std::uint32_t>(static_cast<float>(raw))));
    case Type::kFixed: {
      double whole = std::floor(raw);
      double fraction = std::round((raw - whole) * 65536.0);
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
std::optional<std::uint32_t> ParseHex(std::string_view text, std::size_t digits) {
  if (text.size() < 3 || text[0] != '0' || (text[1] != 'x' && text[1] != 'X')) return std::nullopt;
  text.remove_prefix(2);
  if (text.size() > digits) return std::nullopt;
  std::uint32_t v = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return v;
}

std::optional<std::uint16_t> ParseBinary(std::string_view text) {
  std::uint16_t v = 0;
  int digits = 0;
  for (char c : text) {
    if (c == ' ') continue;
    if (c != '0' && c != '1') return std::nullopt;
    if (++digits > 16) return std::nullopt;
    v = static_cast<std::uint16_t>((v << 1) | (c - '0'));
  }
  if (digits != 16) return std::nullopt;
  return v;
}

std::string_view Trimmed(std::string_view text) {
  const auto first = text.find_first_not_of(' ');
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(' ');
  return text.substr(first, last - first + 1);
}

}  // namespace

double DecodeRaw(Type type, Order order, std::span<const std::uint16_t> registers) {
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
  }
  return 0;
}

double Scaled(const Row& row, double raw) {
  if (ShowsBits(row.type)) return raw;
  return raw * row.scale + row.offset;
}

std::string Bits16Text(std::uint16_t value) {
  std::string text;
  text.reserve(19);
  for (int bit = 15; bit >= 0; --bit) {
    text += (value >> bit) & 1 ? '1' : '0';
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
      if (row.decimals) return text::FixedPlaces(Scaled(row, raw), *row.decimals);
      return HasFraction(row) ? FullText(row, raw) : text::FixedPlaces(Scaled(row, raw), 0);
  }
}

std::string FullText(const Row& row, double raw) {
  if (ShowsBits(row.type)) return NumberText(row, raw);
  if (row.scale == 1 && row.offset == 0) {
    return row.type == Type::kF32 ? text::ShortestFloat(static_cast<float>(raw))
                                  : text::ShortestFixed(raw);
  }
  const double value = Scaled(row, raw);
  const std::string shortest = text::ShortestFixed(value);
  if (!std::isfinite(value)) return shortest;
  const int places =
      std::max(RawPlaces(row.type, raw) + text::PlacesOf(text::ShortestFixed(row.scale)),
               text::PlacesOf(text::ShortestFixed(row.offset)));
  std::string rounded = text::WithoutTrailingZeros(text::FixedPlaces(value, places));
  return rounded.size() < shortest.size() ? rounded : shortest;
}

std::string ValueText(const Row& row, double raw) {
  std::string text = NumberText(row, raw);
  const bool number = !ShowsBits(row.type);
  if (row.unit.empty() || (number && !std::isfinite(Scaled(row, raw)))) return text;
  return text + " " + row.unit;
}

std::string RawText(Type type, std::span<const std::uint16_t> registers) {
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
  r.rounded = !SameNumber(r.number, r.full);
  r.text = ValueText(row, r.raw);
  r.rawText = RawText(row.type, registers);
  return r;
}

Encoded Encode(const Row& row, double value) {
  if (IsReadOnly(row)) {
    return Refuse("function " + FunctionText(row.protocol, row.function) +
                  " reads what cannot be written");
  }
  if (const auto problems = Validate(row); !problems.empty()) {
    return Refuse("the row is not valid: " + ProblemsText(problems));
  }
  if (!std::isfinite(value)) return Refuse("the value is not a finite number");
  const std::string typed = text::ShortestNumber(value);
  const std::string type(TypeName(row.type));
  const bool scaled = !ShowsBits(row.type) && (row.scale != 1 || row.offset != 0);
  const double raw = ShowsBits(row.type) ? value : (value - row.offset) / row.scale;
  // "7000 (raw 70000)" where the scale or offset changed it.
  const std::string given = scaled ? typed + " (raw " + text::ShortestNumber(raw) + ")" : typed;

  if (row.type == Type::kF32) {
    const float f = static_cast<float>(raw);
    if (!std::isfinite(raw) || !std::isfinite(f)) {
      return Refuse(given + " is beyond the range of f32");
    }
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
  if (!std::isfinite(raw) || std::abs(raw - whole) > tolerance) {
    if (scaled) {
      return Refuse(typed + " falls between two steps of scale " + text::ShortestNumber(row.scale) +
                    " (raw " + text::ShortestNumber(raw) + ")");
    }
    return Refuse(typed + " is not a whole number, as " + type + " needs");
  }
  if (whole < range.lo || whole > range.hi) {
    return Refuse(given + " is not within " + RangeText(range) + " of " + type);
  }
  return FromRaw(row, whole);
}

Encoded EncodeText(const Row& row, std::string_view text) {
  text = Trimmed(text);
  const bool plain = row.scale == 1 && row.offset == 0;
  const bool integer = row.type != Type::kF32 && row.type != Type::kFixed;
  if (plain && integer && row.type != Type::kBit) {
    const std::size_t digits = Is32Bit(row.type) ? 8 : 4;
    if (const auto hex = ParseHex(text, digits)) {
      // The digits are the register's bits: signed types read them as two's complement.
      double raw = *hex;
      if (row.type == Type::kS16) raw = static_cast<std::int16_t>(*hex);
      if (row.type == Type::kS32) raw = static_cast<std::int32_t>(*hex);
      return Encode(row, raw);
    }
  }
  if (row.type == Type::kBits16) {
    if (const auto bits = ParseBinary(text)) return Encode(row, *bits);
  }
  double value = 0;
  const char* first = text.data();
  const char* last = text.data() + text.size();
  if (!text.empty() && *first == '+') ++first;
  const auto [end, ec] = std::from_chars(first, last, value, std::chars_format::fixed);
  if (text.empty() || ec != std::errc() || end != last) {
    return Refuse("'" + std::string(text) + "' is not a number");
  }
  return Encode(row, value);
}

}  // namespace pelk::watch
