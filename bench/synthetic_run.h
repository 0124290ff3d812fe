// SPDX-License-Identifier: GPL-3.0-or-later
// Samples of a made-up run for measuring the trend window: a slow wave with a
// little noise around 16.75, a failed sample now and then, and the extremes
// kept as a sampling run keeps them. Same numbers on every machine.
#pragma once

#include <chrono>
#include <cstdint>

#include "trend/sample.h"

namespace pelk::bench {

class SyntheticRun {
 public:
  explicit SyntheticRun(std::chrono::system_clock::time_point start);
  trend::RunHeader Header() const;
  // The next sample, half a second after the one before.
  trend::Sample Next();
  bool Done() const { return number_ >= trend::kRunSamples; }

 private:
  std::chrono::system_clock::time_point start_;
  int number_ = 0;
  std::uint32_t noise_ = 12345;
  float highest_ = -1000;
  float lowest_ = 1000;
};

}  // namespace pelk::bench
