// SPDX-License-Identifier: GPL-3.0-or-later
// The moving values that make Read and the sampling run show something
// alive. Computed from the time since start just before each answer, so that
// the program needs no timer and costs nothing while idle.
#pragma once

#include <cstdint>

#include "sim/controller.h"

namespace pelk::sim {

inline constexpr std::uint16_t kProcessValueReg = 128;
// The fixed-point value goes into protocol::kSampleIntegerRegister and
// protocol::kSampleFractionRegister.

// The process value at t seconds: 250 plus a slow sine of 30.
std::uint16_t ProcessValue(double seconds);
// The fixed-point value at t seconds: 25.25 plus a slower sine of 10.
double FixedValue(double seconds);

// v as the controller holds it: the integer part rounded down (signed) and
// the fraction in 1/65536, so -1.25 is -2 and 0.75.
struct Fixed {
  std::int16_t whole;
  std::uint16_t frac;
};
Fixed ToFixed(double v);

// Stores both at t seconds into the registers, overwriting what a client
// may have written there.
void Animate(Controller& controller, double seconds);
// The same on every station of the bus.
void Animate(Bus& bus, double seconds);

}  // namespace pelk::sim
