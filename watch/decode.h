// SPDX-License-Identifier: GPL-3.0-or-later
// From registers to a row's value and its texts, and back for a write. Pure.
//
// A row's registers come in the row's own order: a 16-bit type's one
// register; a 32-bit type's register at address, then at address + 1; a
// 64-bit type's four and a string's length registers from address up; a
// fixed row's integer part, then its fraction (whatever their addresses);
// a bit as 0 or 1.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "watch/row.h"

namespace pelk::watch {

// The value the registers hold before scaling: the integer for the integer
// types (and the register's bits for hex16, bits16, bit), the float for f32
// and the double for f64 (NaN and the infinities kept), integer + fraction
// / 65536 for fixed. u64 and s64 give the nearest double (Bits64 the exact
// value), string gives NaN: it is no number. registers must hold
// RegisterCount(type) entries; missing ones read as 0.
double DecodeRaw(Type type, Order order, std::span<const std::uint16_t> registers);

// The 64-bit value of four registers, A its highest byte (see Order); a
// 32-bit or string order reads as ABCDEFGH.
std::uint64_t Bits64(Order order, std::span<const std::uint16_t> registers);
// An s64 or u64 value in full, every digit kept.
std::string Integer64Text(Type type, std::uint64_t bits);

// The text of a string's registers: two characters a register, the first
// in the high byte for AB, in the low byte for BA; the NULs and blanks at
// its end cut; a byte that does not print (below 0x20, from 0x7F up) as
// \xNN, upper-case hex ("\x00" for a NUL inside the text).
std::string StringText(Order order, std::span<const std::uint16_t> registers);

// What the row shows: raw * scale + offset; the raw value itself for the
// types that show bits.
double Scaled(const Row& row, double raw);

// The value in full, whatever the row's decimals: the shortest text that
// is the same value, '.' whatever the locale, never "-0"; "nan", "inf",
// "-inf" for a value that is no number. Without scale and offset an f32 is
// the float it is ("0.1", "1e+20"), the other types are written out
// ("65536", "0.0000152587890625"). Scaled, a value is written out too, and
// binary's rounding of the scaling is not shown: 3 x 0.1 is
// 0.30000000000000004 as a double, but the exact result has no more places
// than the raw value and the scale together, or the offset, so the value
// rounded to those ("0.3") is taken where it is the shorter. The types that
// show bits give their NumberText.
std::string FullText(const Row& row, double raw);
// The value as the watch's table and text line show it, without the unit:
// the row's decimals places for the number types where given; where not,
// FullText for a row whose values can have a fraction (HasFraction), no
// places for the others. "0x4148" for hex16, "0100 0001 0100 1000" for
// bits16, "0" or "1" for bit.
std::string NumberText(const Row& row, double raw);
// NumberText and the row's unit after a blank where it has one (not after
// "nan", "inf" or "-inf").
std::string ValueText(const Row& row, double raw);
// The registers in hex, "0x0000 0x4148"; a bit as "0" or "1".
std::string RawText(Type type, std::span<const std::uint16_t> registers);
// Sixteen bits, the highest first, in groups of four.
std::string Bits16Text(std::uint16_t value);

// What one read of a row gives. For u64 and s64 without scale and offset
// the texts hold the exact integer and raw and value the nearest double;
// for a string the texts hold the string and raw and value are NaN.
struct Reading {
  double raw = 0;
  double value = 0;    // Scaled
  std::string number;  // NumberText
  std::string full;    // FullText
  // The decimals cut digits off the value: number is not the same number as
  // full (62 for 62.5 with decimals 0, but not 21.50 for 21.5).
  bool rounded = false;
  std::string text;     // ValueText
  std::string rawText;  // RawText
  bool isText = false;  // a string row's: number and full are text, no number
};
Reading Decode(const Row& row, std::span<const std::uint16_t> registers);

// The reading as a JSON or CSV number: full, whatever the row's decimals;
// the bits as a number for the types that show bits. nullopt for NaN, the
// infinities and text, which have no such number.
std::optional<std::string> NumberOf(const Row& row, const Reading& reading);

// ---- writes ----

// The registers of a write, in the row's order (see above), or why it is refused.
struct Encoded {
  std::vector<std::uint16_t> registers;
  int count = 0;        // registers used; 0 when refused
  std::string problem;  // why it is refused; empty when it is not
  bool ok() const { return problem.empty(); }
  std::span<const std::uint16_t> values() const {
    return std::span<const std::uint16_t>(registers.data(), static_cast<std::size_t>(count));
  }
};

// A value as shown (in the row's unit) to the registers that hold it: the
// scale and offset undone, then checked against the type's range. Refused:
// rows of functions 1, 2 and 4 (read-only), rows that are not valid, a value
// that is no finite number, one outside the type's range, and for the
// integer types one that falls between two steps of the scale (21.55 with
// scale 0.1). f32 takes the nearest float, f64 the double, fixed the
// nearest 1/65536. A u64 or s64 beyond 2^53 is only as exact as the double
// it is given as: EncodeText takes its every digit. A string takes text
// (EncodeText), not a number.
Encoded Encode(const Row& row, double value);

// A value typed by the operator: a decimal number with '.' for every type;
// for the types without scale and offset also 0x-hexadecimal ("0x4148",
// up to 16 digits for the 64-bit integers); for bits16 also sixteen binary
// digits, blanks allowed between them; for bit "0" or "1". Blanks around
// the text are ignored. u64 and s64 without scale and offset take the
// integer exactly, and refuse one beyond their range by its digits
// (18446744073709551616 for u64). A string row takes the text as it is,
// blanks too, and \xNN as the byte StringText shows so: its bytes two to a
// register in the row's order, NULs after it to the row's length; refused
// when longer than the length holds.
Encoded EncodeText(const Row& row, std::string_view text);

}  // namespace pelk::watch
