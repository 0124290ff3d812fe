// SPDX-License-Identifier: GPL-3.0-or-later
// The line the bus monitor's rows listen to: pelk-sim --bus --pace --chunk 16,
// a master (pelk-cli --fast) polling its master's side back to back at
// 115200 8N1, and the probes that find a listener listening (pelk-sim hears
// a listener only once it has seen it open).
#pragma once

#include <cstdint>
#include <string>

#include "bench/poll_cost.h"
#include "tools/pelk-sim/launched_sim.h"

namespace pelk::bench {

inline constexpr int kBusBaud = 115200;
// The poll reads holding register 128 at station 2 (function 3); the
// probes read input register 0 (function 4), so that their frames are told
// apart from the poll's.
inline constexpr int kPolledRegister = 128;
inline constexpr std::uint8_t kProbeFunction = 4;
// After the master's last exchange the listener still gets the last chunk
// (16 ms later) and the monitor its silence: well past both.
inline constexpr std::int64_t kTailUs = 300000;

// The master's device and the listener's.
struct Bus {
  sim::LaunchedSim sim;
  std::string master;
  std::string listener;  // empty when pelk-sim named none
  explicit Bus(const std::string& path);
};

Args ProbeArgs(const std::string& cli, const std::string& master);
Args PollArgs(const std::string& cli, const std::string& master, int exchanges);

// The monotonic clock in microseconds, and this thread's CPU time.
std::int64_t NowUs();
double ThreadCpuUs();

}  // namespace pelk::bench
