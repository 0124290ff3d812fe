// SPDX-License-Identifier: GPL-3.0-or-later
// How long characters take on a serial line, for the targets of the paced
// rows: each character is a start bit, the data bits, a parity bit where the
// format has one, and the stop bits.
#pragma once

#include <cstddef>

#include "link/serial_port.h"

namespace pelk::bench {

inline int BitsPerChar(const link::LineState& line) {
  return 1 + line.byteSize + (line.parity == link::Parity::kNone ? 0 : 1) +
         (line.stopBits == link::StopBits::kTwo ? 2 : 1);
}

inline double LineMs(const link::LineState& line, std::size_t chars) {
  return static_cast<double>(chars) * BitsPerChar(line) * 1000.0 / line.baudRate;
}

}  // namespace pelk::bench
