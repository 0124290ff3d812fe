// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a fixed-point value held in two registers, the integer part and
// the fraction, one register a request. The two are read apart, so a value
// crossing a whole number between them would join the integer part from
// before the crossing with the fraction from after it: the integer part is
// read once more after the fraction, and where it moved, the fraction again,
// taken with the second integer part. Pure: the caller sends each read.
#pragma once

#include <cstdint>

namespace pelk::session {

struct FixedPointRead {
  int phase = 0;  // 0 integer part, 1 fraction, 2 integer part again, 3 fraction again
  std::uint16_t integer = 0;
  std::uint16_t fraction = 0;

  // Whether the next read is of the fraction (else of the integer part).
  bool ReadsFraction() const { return phase == 1 || phase == 3; }
  // Takes the register the last read gave: true when the value is whole.
  // fixed false: a value of one register, whole with the integer part alone.
  bool Take(std::uint16_t value, bool fixed = true) {
    switch (phase) {
      case 0:
        integer = value;
        phase = 1;
        return !fixed;
      case 1:
        fraction = value;
        phase = 2;
        return false;
      case 2:
        if (value == integer) return true;
        integer = value;
        phase = 3;
        return false;
      default:
        fraction = value;
        return true;
    }
  }
};

}  // namespace pelk::session
