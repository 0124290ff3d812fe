// SPDX-License-Identifier: GPL-3.0-or-later
// One row of the watch list: which registers of which station to read, and
// how to show them. Plain data with the rules of a row that can be polled;
// the window edits rows, the watch file stores them, the poller reads them.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/names.h"

namespace pelk::watch {

using protocol::Protocol;

// How a row's registers make a value.
enum class Type : std::uint8_t {
  kU16,     // one register, unsigned
  kS16,     // one register, two's complement
  kHex16,   // one register, shown as 0x0000
  kBits16,  // one register, shown as sixteen bits, the highest first
  kU32,     // two registers, unsigned
  kS32,     // two registers, two's complement
  kF32,     // two registers, IEEE 754 single precision
  kFixed,   // the integer part (s16) in one register, the fraction in 1/65536 in another
  kBit,     // one coil or discrete input (functions 1 and 2)
  kU64,     // four registers, unsigned
  kS64,     // four registers, two's complement
  kF64,     // four registers, IEEE 754 double precision
  kString,  // length registers of text, two characters a register
};

// The byte order of a 32-bit value over its two registers, the value's bytes
// named A (highest) to D (lowest): ABCD puts the high word in the first
// register and each word's high byte first, as MODBUS itself orders a
// register; CDAB swaps the words, BADC the bytes within each word, DCBA both.
// A 64-bit value's bytes are A to H over its four registers in the same
// way: ABCDEFGH is the high word first and each word's high byte first,
// GHEFCDAB reverses the words, BADCFEHG swaps the bytes within each word,
// HGFEDCBA does both. A string's AB puts the first character of each
// register in its high byte, BA in its low byte.
enum class Order : std::uint8_t {
  kABCD,
  kCDAB,
  kBADC,
  kDCBA,
  kABCDEFGH,
  kGHEFCDAB,
  kBADCFEHG,
  kHGFEDCBA,
  kAB,
  kBA,
};

// The functions of a row: MODBUS 1 (coils), 2 (discrete inputs), 3 (holding
// registers), 4 (input registers); the seven-byte letters 'R' and 'r'.
inline constexpr int kSevenByteRead = 'R';
inline constexpr int kSevenByteReadLower = 'r';

struct Row {
  std::string name;
  // Wider than the line's fields, so that a value out of range can be kept
  // and named (see Validate) instead of wrapping.
  std::int64_t station = 0;
  Protocol protocol = Protocol::kModbus;
  int function = 3;  // 1 to 4, or 'R' / 'r'
  std::int64_t address = 0;
  // The fraction's register of a fixed row; absent: address - 1 (the
  // controller keeps its sample's integer part in 156 and the fraction in 155).
  std::optional<std::int64_t> fractionAddress;
  Type type = Type::kU16;
  // The 32-bit, 64-bit and string types' (see DefaultOrder); ABCD for the others.
  Order order = Order::kABCD;
  // The registers of a string row (1 to kMaxStringLength); the other types ignore it.
  std::int64_t length = 1;
  // What is shown: raw * scale + offset, for the number types.
  double scale = 1;
  double offset = 0;
  // Places after the point in the table and the text line; absent: as many
  // as the value needs (see NumberText in decode.h).
  std::optional<int> decimals;
  std::string unit;

  bool operator==(const Row&) const = default;
};

// The defaults by protocol: function 3 for MODBUS, 'R' for seven-byte.
int DefaultFunction(Protocol protocol);

// The fraction's register of a fixed row (fractionAddress, or address - 1).
std::int64_t FractionAddress(const Row& row);

// ---- names, as the watch file and the record spell them ----

// "u16", "s16", "hex16", "bits16", "u32", "s32", "f32", "fixed", "bit",
// "u64", "s64", "f64", "string".
std::string_view TypeName(Type type);
std::optional<Type> TypeFromName(std::string_view name);
// "u16, s16, hex16, bits16, u32, s32, f32, fixed, bit, u64, s64, f64, string"
std::string TypeNames();
// "ABCD", "CDAB", "BADC", "DCBA", "ABCDEFGH", ..., "AB", "BA".
std::string_view OrderName(Order order);
std::optional<Order> OrderFromName(std::string_view name);

// The orders a type takes, the first its default: the four 32-bit orders
// for u32, s32 and f32, the four 64-bit ones for u64, s64 and f64, AB and
// BA for string, and ABCD alone for the others (which have no order).
std::span<const Order> OrdersOf(Type type);
Order DefaultOrder(Type type);
bool TakesOrder(Type type, Order order);
// "ABCD, CDAB, BADC, DCBA": the names of OrdersOf(type).
std::string OrderNames(Type type);
// The function as the file writes it: "3", or "R".
std::string FunctionText(Protocol protocol, int function);

// ---- what the types are ----

// Registers (or bits) the type reads: 2 for u32, s32, f32 and fixed, 4
// for u64, s64 and f64, else 1 (a string's are its row's length).
int RegisterCount(Type type);
// The registers a row reads: a string row's length (bounded to
// 1..kMaxStringLength), else RegisterCount(type).
int RegisterCount(const Row& row);
bool Is32Bit(Type type);  // u32, s32, f32
bool Is64Bit(Type type);  // u64, s64, f64
// hex16, bits16 and bit show the bits as they are: no scale, offset or decimals.
bool ShowsBits(Type type);
// string shows text: no scale, offset or decimals either.
bool ShowsText(Type type);
// Whether the row's values can have a fraction: f32 and fixed, and the
// integer types whose scale or offset is no whole number (scale 0.1, offset
// 273.15). A whole scale and offset (10, -40) keep an integer whole; the
// types that show bits have no fraction.
bool HasFraction(const Row& row);
// MODBUS functions 1 and 2 read bits; 3 and 4 registers.
bool ReadsBits(int function);
// Functions 1, 2 and 4 read what no request writes.
bool IsReadOnly(const Row& row);

// ---- validation ----

// Why one field keeps a row from being polled.
struct Problem {
  std::string field;  // as the watch file names it: "address", "type", ...
  std::string text;   // "address 70000 is not within 0..65535"
  bool operator==(const Problem&) const = default;
};

inline constexpr int kMaxDecimals = 9;
// What one MODBUS read carries.
inline constexpr int kMaxStringLength = 125;

// Every field at fault, one problem each, in the file's order of fields:
//   station    0..255; MODBUS station 0 is the broadcast, which answers no read
//   function   MODBUS 1, 2, 3, 4; seven-byte 'R' or 'r'
//   address    0..65535; a type of more registers needs the ones after it
//              too (address + 3 for the 64-bit types, address + length - 1
//              for a string)
//   fraction_address (fixed only)  0..65535, another register than the
//              integer's; on MODBUS next to it (address - 1 or + 1), so that
//              one request reads both at the same moment
//   type       bit with functions 1 and 2, and only there; seven-byte rows
//              u16, s16, hex16, bits16 or fixed
//   order      one of OrdersOf(type): a 64-bit type with a 32-bit order
//              is refused, and so the other way round
//   scale      finite, not 0; 1 for the types that show bits or text
//   offset     finite; 0 for the types that show bits or text
//   decimals   0..kMaxDecimals where given; none for string
//   length     (string only) 1..kMaxStringLength
// Empty: the row can be polled.
std::vector<Problem> Validate(const Row& row);

// "address 70000 is not within 0..65535; scale must not be 0".
std::string ProblemsText(std::span<const Problem> problems);

// The name a row goes by in messages and the record's columns: its name, or
// "row N" (N from 1) when it has none.
std::string RowLabel(const Row& row, std::size_t index);

}  // namespace pelk::watch
