// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/names.h"

#include "protocol/framing.h"

namespace pelk::protocol {
namespace {

// One protocol's spellings, one field for each place its name appears, so each spelling lives in a
// single table.
struct Labels {
  std::string_view record;
  std::string_view runHeader;
  std::string_view machine;
};

// Any protocol other than kModbus gets the seven-byte labels, which spell all three places the
// same way.
const Labels& LabelsOf(Protocol protocol) {
  static constexpr Labels kSevenByte{"seven-byte", "seven-byte", "seven-byte"};
  static constexpr Labels kModbus{"MODBUS", "MODBUS RTU", "modbus"};
  return protocol == Protocol::kModbus ? kModbus : kSevenByte;
}

}  // namespace

std::string_view RecordLabel(Protocol protocol) {
  return LabelsOf(protocol).record;
}

std::string_view RunHeaderLabel(Protocol protocol) {
  return LabelsOf(protocol).runHeader;
}

// kSevenByte and kRtu reuse the per-protocol run headers, "seven-byte" and "MODBUS RTU". kMbap
// leaves the switch for "MODBUS TCP", the one label no Protocol value has, and any kind outside
// the three cases gets it too.
std::string_view RunHeaderLabel(FramingKind kind) {
  switch (kind) {
    case FramingKind::kSevenByte:
      return RunHeaderLabel(Protocol::kSevenByte);
    case FramingKind::kRtu:
      return RunHeaderLabel(Protocol::kModbus);
    case FramingKind::kMbap:
      break;
  }
  return "MODBUS TCP";
}

std::string_view MachineLabel(Protocol protocol) {
  return LabelsOf(protocol).machine;
}

// Codes 7, 9, 0 and anything above 11 reach the default and give an empty view, so empty() tells
// an unnamed code from a named one.
std::string_view ExceptionName(std::uint8_t code) {
  switch (code) {
    case 1:
      return "illegal function";
    case 2:
      return "illegal data address";
    case 3:
      return "illegal data value";
    case 4:
      return "server device failure";
    case 5:
      return "acknowledge";
    case 6:
      return "server device busy";
    case 8:
      return "memory parity error";
    case 10:
      return "gateway path unavailable";
    case 11:
      return "gateway target device failed to respond";
    default:
      return "";
  }
}

}  // namespace pelk::protocol
