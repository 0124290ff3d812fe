// SPDX-License-Identifier: GPL-3.0-or-later
// What a sampling run reports to the trend: the data a run starts with, and
// one sample as plain values. Nothing here knows the link or the window.
#pragma once

#include "protocol/frames.h"

#include <chrono>
#include <cstdint>
#include <string>

namespace pelk::trend {

// A run takes this many samples; the last one is number kRunSamples - 1.
inline constexpr int kRunSamples = 200;
// The registers a sample reads: the signed integer part, then the fraction.
inline constexpr int kIntegerRegister = protocol::kSampleIntegerRegister;
inline constexpr int kFractionRegister = protocol::kSampleFractionRegister;

// Hands out by TrendModel::StartRun; 0 is never a run.
using RunId = std::uint64_t;

// What the header of a run's file names, as the window shows it.
struct RunHeader {
  std::string port;          // the port as chosen, e.g. "/dev/ttyUSB0"
  std::string lineSettings;  // e.g. "9600 8N1"
  int id = 0;                // the device ID
  std::string protocol;      // e.g. "MODBUS RTU"
  std::chrono::system_clock::time_point start;
};

struct Sample {
  std::chrono::system_clock::time_point time;  // wall time of the sample
  double elapsedSeconds = 0;                   // since the run started
  int number = 0;                              // 0 .. kRunSamples - 1
  bool ok = false;                             // both registers read
  std::int16_t integerPart = 0;                // as read; meaningless when !ok
  std::uint16_t fraction = 0;                  // in 1/65536, as read; meaningless when !ok
  float value = 0;                             // meaningless when !ok
  // The run's extremes so far. The run starts them at -1000 and 1000 and only
  // a successful sample moves them.
  float highest = -1000;
  float lowest = 1000;
};

enum class RunEnd { kFinished, kCancelled };

}  // namespace pelk::trend
