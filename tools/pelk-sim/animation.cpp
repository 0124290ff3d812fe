// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/animation.h"

#include <cmath>
#include <numbers>

#include "protocol/frames.h"

namespace pelk::sim {
namespace {

constexpr double kProcessPeriodS = 60;
constexpr double kFixedPeriodS = 150;

}  // namespace

std::uint16_t ProcessValue(double seconds) {
  // With a 60 s period, t=15 s gives sin 1 and 280, t=45 s gives 220; the value stays within
  // 220..280.
  const double phase = 2 * std::numbers::pi * seconds / kProcessPeriodS;
  return static_cast<std::uint16_t>(250 + std::lround(30 * std::sin(phase)));
}

double FixedValue(double seconds) {
  const double phase = 2 * std::numbers::pi * seconds / kFixedPeriodS;
  // With a 150 s period, t=37.5 s gives 35.25; the value stays within 15.25..35.25.
  return 25.25 + 10 * std::sin(phase);
}

Fixed ToFixed(double v) {
  // floor, not truncation: the fraction stays in 0..1 for negative values.
  double whole = std::floor(v);
  // For -1.25: whole is -2 and the fraction 0.75 gives 49152.
  long frac = std::lround((v - whole) * 65536);
  // 2.9999999 rounds its fraction to 65536, which becomes whole 3 and fraction 0.
  if (frac == 65536) {  // rounding carried into the integer part
    frac = 0;
    whole += 1;
  }
  return {static_cast<std::int16_t>(whole), static_cast<std::uint16_t>(frac)};
}

void Animate(Controller& controller, double seconds) {
  controller.set_reg(kProcessValueReg, ProcessValue(seconds));
  const Fixed f = ToFixed(FixedValue(seconds));
  // The cast keeps the two's-complement bits: a whole of -2 is stored as 65534.
  controller.set_reg(protocol::kSampleIntegerRegister, static_cast<std::uint16_t>(f.whole));
  controller.set_reg(protocol::kSampleFractionRegister, f.frac);
}

void Animate(Bus& bus, double seconds) {
  for (auto& [id, station] : bus.stations()) Animate(station, seconds);
}

}  // namespace pelk::sim
