// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/row.h"

#include <array>
#include <cmath>

#include "text/text_rules.h"

namespace pelk::watch {
namespace {

constexpr std::array<std::string_view, 9> kTypeNames = {"u16", "s16", "hex16", "bits16", "u32",
                                                        "s32", "f32", "fixed", "bit"};
constexpr std::array<std::string_view, 4> kOrderNames = {"ABCD", "CDAB", "BADC", "DCBA"};

bool SevenByteType(Type type) {
  return type == Type::kU16 || type == Type::kS16 || type == Type::kHex16 ||
         type == Type::kBits16 || type == Type::kFixed;
}

bool InRange(std::int64_t v, std::int64_t lo, std::int64_t hi) {
  return v >= lo && v <= hi;
}

}  // namespace

int DefaultFunction(Protocol protocol) {
  return protocol == Protocol::kModbus ? 3 : kSevenByteRead;
}

std::int64_t FractionAddress(const Row& row) {
  return row.fractionAddress ? *row.fractionAddress : row.address - 1;
}

std::string_view TypeName(Type type) {
  return kTypeNames[static_cast<std::size_t>(type)];
}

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

std::string FunctionText(Protocol protocol, int function) {
  // A letter where the seven-byte protocol has one, the number otherwise.
  if (protocol == Protocol::kSevenByte && function > 0x20 && function < 0x7F) {
    return std::string(1, static_cast<char>(function));
  }
  return std::to_string(function);
}

int RegisterCount(Type type) {
  return Is32Bit(type) || type == Type::kFixed ? 2 : 1;
}

bool Is32Bit(Type type) {
  return type == Type::kU32 || type == Type::kS32 || type == Type::kF32;
}

bool ShowsBits(Type type) {
  return type == Type::kHex16 || type == Type::kBits16 || type == Type::kBit;
}

bool HasFraction(const Row& row) {
  if (ShowsBits(row.type)) return false;
  if (row.type == Type::kF32 || row.type == Type::kFixed) return true;
  return row.scale != std::trunc(row.scale) || row.offset != std::trunc(row.offset);
}

bool ReadsBits(int function) {
  return function == 1 || function == 2;
}

bool IsReadOnly(const Row& row) {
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

  if (row.order != Order::kABCD && !Is32Bit(row.type)) {
    add("order", "order " + std::string(OrderName(row.order)) +
                     " is for the 32-bit types u32, s32, f32, not " + type);
  }

  if (!std::isfinite(row.scale)) {
    add("scale", "scale is not a finite number");
  } else if (row.scale == 0) {
    add("scale", "scale must not be 0");
  } else if (ShowsBits(row.type) && row.scale != 1) {
    add("scale", "scale " + text::ShortestNumber(row.scale) + " does not apply to " + type +
                     ", which shows the bits as they are");
  }

  if (!std::isfinite(row.offset)) {
    add("offset", "offset is not a finite number");
  } else if (ShowsBits(row.type) && row.offset != 0) {
    add("offset", "offset " + text::ShortestNumber(row.offset) + " does not apply to " + type +
                      ", which shows the bits as they are");
  }

  if (row.decimals && !InRange(*row.decimals, 0, kMaxDecimals)) {
    add("decimals", "decimals " + std::to_string(*row.decimals) + " is not within 0.." +
                        std::to_string(kMaxDecimals));
  }
  return problems;
}

std::string ProblemsText(std::span<const Problem> problems) {
  std::string text;
  for (const Problem& p : problems) {
    if (!text.empty()) text += "; ";
    text += p.text;
  }
  return text;
}

std::string RowLabel(const Row& row, std::size_t index) {
  return row.name.empty() ? "row " + std::to_string(index + 1) : row.name;
}

}  // namespace pelk::watch
