// SPDX-License-Identifier: GPL-3.0-or-later
// The two bytes of a 16-bit word, which both protocols send high byte first
// in their data and MODBUS sends low byte first in its CRC.
#pragma once

#include <cstdint>

namespace pelk::protocol {

constexpr std::uint8_t Hi(std::uint16_t v) {
  return static_cast<std::uint8_t>(v >> 8);
}
constexpr std::uint8_t Lo(std::uint16_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}

}  // namespace pelk::protocol
