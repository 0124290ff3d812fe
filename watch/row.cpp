// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/row.h"

#include <algorithm>
#include <array>
#include <cmath>

#include "text/text_rules.h"

namespace pelk::watch {
namespace {

// Names the row types and byte orders and holds the rules that every watch row keeps. Type and
// Order convert to and from their names through arrays indexed by enum value, so each array must
// follow its enum's order. OrdersOf, RegisterCount and the type tests derive what each type takes
// and occupies. Validate collects at most one problem per field and never stops early, and
// ProblemsText joins their texts for RecordHeader's "not polled" lines.
constexpr std::array<std::string_view, 13> kTypeNames = {"u16", "s16", "hex16", "bits16", "u32",
                                                         "s32", "f32", "fixed", "bit",    "u64",
                                                         "s64", "f64", "string"};
// The 32-bit orders come first, then the 64-bit orders, then the string orders. OrderKind and
// Validate compare Order values and rely on this grouping.
constexpr std::array<std::string_view, 10> kOrderNames = {
    "ABCD", "CDAB", "BADC", "DCBA", "ABCDEFGH", "GHEFCDAB", "BADCFEHG", "HGFEDCBA", "AB", "BA"};

constexpr std::array<Order, 4> k32BitOrders = {Order::kABCD, Order::kCDAB, Order::kBADC,
                                               Order::kDCBA};
constexpr std::array<Order, 4> k64BitOrders = {Order::kABCDEFGH, Order::kGHEFCDAB, Order::kBADCFEHG,
                                               Order::kHGFEDCBA};
constexpr std::array<Order, 2> kStringOrders = {Order::kAB, Order::kBA};
// A type that takes no order accepts only ABCD, which is therefore its default too.
constexpr std::array<Order, 1> kNoOrder = {Order::kABCD};

// What kind of value an order is for, as a problem names it.
std::string OrderKind(Order order) {
  if (order >= Order::kAB) return "a string order";
  if (order >= Order::kABCDEFGH) return "a 64-bit order";
  return "a 32-bit order";
}

// The types a seven-byte row may have: the 16-bit ones and fixed.
bool SevenByteType(Type type) {
  return type == Type::kU16 || type == Type::kS16 || type == Type::kHex16 ||
         type == Type::kBits16 || type == Type::kFixed;
}

bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return v >= lo && v <= hi;
}

}  // namespace

// MODBUS rows default to function 3, and seven-byte rows to their read code.
int DefaultFunction(Protocol protocol) {
  return protocol == Protocol::kModbus ? 3 : kSevenByteRead;
}

// With no fraction address given, address 100 reads its fraction from 99.
std::int64_t FractionAddress(const Row& row) {
  return row.fractionAddress ? *row.fractionAddress : row.address - 1;
}

std::string_view TypeName(Type type) {
  // Casts the enum straight to an index, so the value must be one of the 13 named types.
  return kTypeNames[static_cast<std::size_t>(type)];
}

// Matches exactly, with case, and returns nullopt for any other text.
std::optional<Type> TypeFromName(std::string_view name) {
  for (std::size_t i = 0; i < kTypeNames.size(); ++i) {
    if (kTypeNames[i] == name) return static_cast<Type>(i);
  }
  return std::nullopt;
}

std::string TypeNames() {
  std::string text;
  for (std::string_view n : kTypeNames) {
    if (!text.empty()) text += ", ";
    text += n;
  }
  return text;
}

std::string_view OrderName(Order order) {
  return kOrderNames[static_cast<std::size_t>(order)];
}

std::optional<Order> OrderFromName(std::string_view name) {
  for (std::size_t i = 0; i < kOrderNames.size(); ++i) {
    if (kOrderNames[i] == name) return static_cast<Order>(i);
  }
  return std::nullopt;
}

// The first element is the type's default order, which DefaultOrder takes.
std::span<const Order> OrdersOf(Type type) {
  if (Is32Bit(type)) return k32BitOrders;
  if (Is64Bit(type)) return k64BitOrders;
  if (type == Type::kString) return kStringOrders;
  return kNoOrder;
}

Order DefaultOrder(Type type) {
  return OrdersOf(type).front();
}

bool TakesOrder(Type type, Order order) {
  const auto orders = OrdersOf(type);
  return std::find(orders.begin(), orders.end(), order) != orders.end();
}

std::string OrderNames(Type type) {
  std::string text;
  for (Order o : OrdersOf(type)) {
    if (!text.empty()) text += ", ";
    text += OrderName(o);
  }
  return text;
}

std::string FunctionText(Protocol protocol, int function) {
  // A letter where the seven-byte protocol has one, the number otherwise.
  if (protocol == Protocol::kSevenByte && function > 0x20 && function < 0x7F) {
    return std::string(1, static_cast<char>(function));
  }
  return std::to_string(function);
}

// 64-bit types take 4 registers, 32-bit types and fixed take 2, and the rest take 1.
int RegisterCount(Type type) {
  if (Is64Bit(type)) return 4;
  return Is32Bit(type) || type == Type::kFixed ? 2 : 1;
}

int RegisterCount(const Row& row) {
  if (row.type != Type::kString) return RegisterCount(row.type);
  // Clamped, so even an invalid length occupies 1 to kMaxStringLength registers. Validate reports
  // the length itself.
  return static_cast<int>(std::clamp<std::int64_t>(row.length, 1, kMaxStringLength));
}

bool Is32Bit(Type type) {
  return type == Type::kU32 || type == Type::kS32 || type == Type::kF32;
}

bool Is64Bit(Type type) {
  return type == Type::kU64 || type == Type::kS64 || type == Type::kF64;
}

bool ShowsBits(Type type) {
  return type == Type::kHex16 || type == Type::kBits16 || type == Type::kBit;
}

bool ShowsText(Type type) {
  return type == Type::kString;
}

bool HasFraction(const Row& row) {
  if (ShowsBits(row.type) || ShowsText(row.type)) return false;
  if (row.type == Type::kF32 || row.type == Type::kF64 || row.type == Type::kFixed) return true;
  // Integer types have a fraction only through a fractional scale or offset: scale 0.1 gives true,
  // scale 10 with offset 0 gives false.
  return row.scale != std::trunc(row.scale) || row.offset != std::trunc(row.offset);
}

bool ReadsBits(int function) {
  return function == 1 || function == 2;
}

bool IsReadOnly(const Row& row) {
  // Seven-byte rows are never read-only. On MODBUS, only function 3 rows are not.
  if (row.protocol == Protocol::kSevenByte) return false;
  return row.function != 3;
}

std::vector<Problem> Validate(const Row& row) {
  std::vector<Problem> problems;
  auto add = [&](std::string field, std::string text) {
    problems.push_back({std::move(field), std::move(text)});
  };
  const bool modbus = row.protocol == Protocol::kModbus;
  const std::string type(TypeName(row.type));

  if (!InRange(row.station, 0, 255)) {
    add("station", "station " + std::to_string(row.station) + " is not within 0..255");
  } else if (modbus && row.station == 0) {
    add("station", "station 0 is the MODBUS broadcast, which answers no read");
  }

  const std::string function = FunctionText(row.protocol, row.function);
  // A seven-byte row accepts only its two read codes.
  const bool functionOk =
      modbus ? InRange(row.function, 1, 4)
             : row.function == kSevenByteRead || row.function == kSevenByteReadLower;
  if (!functionOk) {
    add("function", modbus ? "function " + function + " is not one of 1, 2, 3, 4"
                           : "function '" + function + "' is not one of 'R', 'r'");
  }

  if (!InRange(row.address, 0, 65535)) {
    add("address", "address " + std::to_string(row.address) + " is not within 0..65535");
  } else if (Is32Bit(row.type) && row.address == 65535) {
    add("address", "address 65535 is the last register, and " + type + " needs two");
  } else if (const std::int64_t last = row.address + RegisterCount(row) - 1; last > 65535) {
    add("address", "address " + std::to_string(row.address) + " leaves too few registers: " + type +
                       " needs " + std::to_string(row.address) + ".." + std::to_string(last) +
                       ", beyond 65535");
  }

  if (row.type == Type::kFixed) {
    const std::int64_t fraction = FractionAddress(row);
    const std::string text = "fraction_address " + std::to_string(fraction);
    const std::string given = row.fractionAddress ? "" : " (address - 1, as none is given)";
    if (!InRange(fraction, 0, 65535)) {
      add("fraction_address", text + given + " is not within 0..65535");
    } else if (fraction == row.address) {
      add("fraction_address", text + given + " is the integer part's own register");
    } else if (modbus && fraction != row.address - 1 && fraction != row.address + 1) {
      add("fraction_address", text + given +
                                  " is not next to address: MODBUS reads the integer part and "
                                  "the fraction in one request");
    }
  }

  if (modbus) {
    // The check needs functionOk, so a bit row with a bad function is reported only under
    // function.
    if (row.type == Type::kBit && functionOk && !ReadsBits(row.function)) {
      add("type", "type bit needs function 1 or 2");
    } else if (row.type != Type::kBit && ReadsBits(row.function)) {
      add("type", "type " + type + " cannot be read with function " + function +
                      ", which reads bits: use bit");
    }
  } else if (!SevenByteType(row.type)) {
    add("type",
        "type " + type + " is not one of u16, s16, hex16, bits16, fixed on a seven-byte row");
  }

  if (!TakesOrder(row.type, row.order)) {
    const std::string order = "order " + std::string(OrderName(row.order));
    // Types with several orders list them. A type with one order is told which types its order
    // belongs to.
    if (OrdersOf(row.type).size() > 1) {
      add("order",
          order + " is " + OrderKind(row.order) + "; " + type + " takes " + OrderNames(row.type));
    } else if (row.order < Order::kABCDEFGH) {
      add("order", order + " is for the 32-bit types u32, s32, f32, not " + type);
    } else if (row.order < Order::kAB) {
      add("order", order + " is for the 64-bit types u64, s64, f64, not " + type);
    } else {
      add("order", order + " is for string, not " + type);
    }
  }

  // The checks form an else-if chain, so a scale gets at most one problem. Offset and decimals
  // work the same way.
  if (!std::isfinite(row.scale)) {
    add("scale", "scale is not a finite number");
  } else if (row.scale == 0) {
    add("scale", "scale must not be 0");
  } else if (ShowsBits(row.type) && row.scale != 1) {
    add("scale", "scale " + text::ShortestNumber(row.scale) + " does not apply to " + type +
                     ", which shows the bits as they are");
  } else if (ShowsText(row.type) && row.scale != 1) {
    add("scale", "scale " + text::ShortestNumber(row.scale) + " does not apply to " + type +
                     ", which shows text");
  }

  if (!std::isfinite(row.offset)) {
    add("offset", "offset is not a finite number");
  } else if (ShowsBits(row.type) && row.offset != 0) {
    add("offset", "offset " + text::ShortestNumber(row.offset) + " does not apply to " + type +
                      ", which shows the bits as they are");
  } else if (ShowsText(row.type) && row.offset != 0) {
    add("offset", "offset " + text::ShortestNumber(row.offset) + " does not apply to " + type +
                      ", which shows text");
  }

  if (row.decimals && !InRange(*row.decimals, 0, kMaxDecimals)) {
    add("decimals", "decimals " + std::to_string(*row.decimals) + " is not within 0.." +
                        std::to_string(kMaxDecimals));
  } else if (row.decimals && ShowsText(row.type)) {
    add("decimals", "decimals do not apply to " + type + ", which shows text");
  }

  // Only string rows check length. The other types take their register count from the type.
  if (row.type == Type::kString && !InRange(row.length, 1, kMaxStringLength)) {
    add("length", "length " + std::to_string(row.length) + " is not within 1.." +
                      std::to_string(kMaxStringLength) + " registers");
  }
  return problems;
}

// Joins the texts with "; " and drops the field names.
std::string ProblemsText(std::span<const Problem> problems) {
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += "; ";
    text += p.text;
  }
  return text;
}

// A row without a name is labelled by its index counted from 1, so index 0 gives "row 1".
std::string RowLabel(const Row& row, std::size_t index) {
  return row.name.empty() ? "row " + std::to_string(index + 1) : row.name;
}

}  // namespace pelk::watch
