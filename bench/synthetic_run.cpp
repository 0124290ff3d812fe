// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/synthetic_run.h"

#include <cmath>

#include "text/text_rules.h"

namespace pelk::bench {

SyntheticRun::SyntheticRun(std::chrono::system_clock::time_point start) : start_(start) {}

trend::RunHeader SyntheticRun::Header() const {
  return {"/dev/ttyUSB0", "9600 8N1", 1, "MODBUS RTU", start_};
}

// number_ starts at 0, so the first sample is 500 ms after start_ and 0.5 elapsed seconds.
trend::Sample SyntheticRun::Next() {
  trend::Sample s;
  const auto offset = std::chrono::milliseconds(500) * (number_ + 1);
  s.time = start_ + offset;
  s.elapsedSeconds = std::chrono::duration<double>(offset).count();
  s.number = number_++;
  // The noise steps on every call, failed samples included, so the sequence is the same on every
  // run and machine.
  noise_ = noise_ * 1103515245u + 12345u;
  // Sample numbers 37, 87, 137 and so on fail; they carry no value, but they still report the
  // extremes so far.
  s.ok = s.number % 50 != 37;
  if (s.ok) {
    // v stays between 16.5 and about 17.02: 16.75 plus or minus 0.25 from the wave, plus at most
    // 999 × 2e-5 = 0.01998 of noise.
    const double v = 16.75 + 0.25 * std::sin(s.number * 0.07) + ((noise_ >> 16) % 1000) * 2e-5;
    const double whole = std::floor(v);
    s.integerPart = static_cast<std::int16_t>(whole);
    // The value splits into a whole part and a fraction in 1/65536 steps: v = 16.8 gives 16 and
    // 0.8 × 65536 = 52428.8, truncated to 52428.
    s.fraction = static_cast<std::uint16_t>((v - whole) * 65536);
    s.value = text::SampleValue(s.integerPart, s.fraction);
    // highest_ starts at -1000 and lowest_ at 1000, so the first good sample sets both.
    if (s.value > highest_) highest_ = s.value;
    if (s.value < lowest_) lowest_ = s.value;
  }
  s.highest = highest_;
  s.lowest = lowest_;
  return s;
}

}  // namespace pelk::bench
