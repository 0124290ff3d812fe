// SPDX-License-Identifier: GPL-3.0-or-later
// The names of things on the line, each spelled in one table: the two
// protocols, by where their name appears, and the MODBUS exception codes.
#pragma once

#include <cstdint>
#include <string_view>

namespace pelk::protocol {

enum class Protocol : std::uint8_t { kSevenByte, kModbus };

// The traffic record's protocol column: "seven-byte", "MODBUS".
std::string_view RecordLabel(Protocol protocol);
// The header of a sampling run (trend window, run file, pelk-cli's sample
// header): "seven-byte", "MODBUS RTU".
std::string_view RunHeaderLabel(Protocol protocol);
// Machine-readable output (CSV and JSON fields): "seven-byte", "modbus".
std::string_view MachineLabel(Protocol protocol);

// The standard name of a MODBUS exception code: "illegal data address" for 2;
// empty for codes without one.
std::string_view ExceptionName(std::uint8_t code);

}  // namespace pelk::protocol
