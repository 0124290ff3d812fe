// SPDX-License-Identifier: GPL-3.0-or-later
// What a sampling run reports to the trend: the data a run starts with, and
// one sample as plain values. Nothing here knows the link or the window.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>

#include "protocol/frames.h"
#include "session/session.h"

namespace pelk::trend {

// A run takes as many samples as the command layer's run does.
inline constexpr int kRunSamples = session::kSamples;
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
  // The series' name in the window; empty: "Run N, HH:mm:ss".
  std::string name = {};
  // Samples that finish the run; 0: the run goes on until it is ended.
  int samples = kRunSamples;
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

// The one place a run's header is made, for the window and the command
// line alike: the port as chosen, its line settings (nullptr: no port is
// open), the device ID and the protocol, started now.
RunHeader MakeRunHeader(const std::string& port, const link::LineState* line, int id,
                        session::Protocol protocol);

// A sample of the command layer's run as the trend and its run file take
// it, stamped now.
Sample FromSession(const session::Sample& sample, double elapsedSeconds);

}  // namespace pelk::trend
