// SPDX-License-Identifier: GPL-3.0-or-later
// Samples as a sampling run makes them: the extremes start at -1000 and 1000
// and only successful samples move them; a sample every half second.
#pragma once

#include <chrono>
#include <cstdint>

#include "text/text_rules.h"
#include "trend/sample.h"

namespace pelk::trend::testing {

class RunFeed {
 public:
  explicit RunFeed(std::chrono::system_clock::time_point start = {}) : start_(start) {}

  Sample Ok(std::int16_t integerPart, std::uint16_t fraction) {
    Sample s = Next();
    s.ok = true;
    s.integerPart = integerPart;
    s.fraction = fraction;
    s.value = text::SampleValue(integerPart, fraction);
    if (s.value > highest_) highest_ = s.value;
    if (s.value < lowest_) lowest_ = s.value;
    s.highest = highest_;
    s.lowest = lowest_;
    return s;
  }
  Sample Ok(std::int16_t integerPart) { return Ok(integerPart, 0); }

  // A failed sample; the run may have read one of the two registers.
  Sample Failed(std::int16_t integerPart = 0) {
    Sample s = Next();
    s.integerPart = integerPart;
    s.value = 0;
    s.highest = highest_;
    s.lowest = lowest_;
    return s;
  }

  std::chrono::system_clock::time_point Start() const { return start_; }
  // Moves the clock on, as a run started inside this one would.
  void Pause(std::chrono::milliseconds ms) { offset_ += ms; }

 private:
  Sample Next() {
    Sample s;
    offset_ += std::chrono::milliseconds(500);
    s.time = start_ + offset_;
    s.elapsedSeconds = std::chrono::duration<double>(offset_).count();
    s.number = number_++;
    return s;
  }

  std::chrono::system_clock::time_point start_;
  std::chrono::milliseconds offset_{0};
  int number_ = 0;
  float highest_ = -1000;
  float lowest_ = 1000;
};

inline RunHeader Header(std::chrono::system_clock::time_point start = {}) {
  return RunHeader{"/dev/ttyUSB0", "9600 8N1", 1, "MODBUS RTU", start};
}

}  // namespace pelk::trend::testing
