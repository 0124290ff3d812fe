// SPDX-License-Identifier: GPL-3.0-or-later
// What a poll of one register costs a program run as a child process: the
// same command once and as a poll of many exchanges, and what the poll
// spends beyond the single run, per exchange added. pelk-cli and mbpoll are
// measured the same way, so that their rows can stand side by side.
#pragma once

#include <string>
#include <vector>

#include "bench/child_run.h"

namespace pelk::bench {

using Args = std::vector<std::string>;

Args Cat(Args a, const Args& b);
bool Exited(const ChildRun& r, int code);

struct PollCost {
  bool ok = false;
  int exchanges = 0;  // in the poll
  double cpuMs = 0;   // per exchange
  double wallMs = 0;  // per exchange
  double sleeps = 0;  // per exchange
  // The single run, start to exit: the median of five.
  double oneWallMs = 0;
  double oneCpuMs = 0;
};

// base: pelk-cli with its options and PORT; "read 128" is added, once with
// --repeat 1 and once with --repeat polled + 1 --interval intervalMs. The
// figures per exchange hold the interval.
PollCost CliPollCost(const Args& base, int polled, int intervalMs = 0);

// The system calls of one exchange in a poll of pelk-cli (base as above,
// with -q so that nothing is written per exchange), counted by strace -c:
// those of --repeat polled + 1 less those of --repeat 1, over polled. A
// negative figure where strace is missing or a run failed.
double SyscallsPerExchange(const Args& base, int polled, int intervalMs = 0);

// The median of each field over rounds that took turns; ok only when every
// round was.
PollCost MedianOf(const std::vector<PollCost>& rounds);
// What a row adds to its measure when one of its runs failed.
const char* Failed(bool ok);

// mbpoll reading register 128 of station 2 (its -r 129), at 9600 odd, with
// its shortest poll interval (-l 11): once with -1, and as a poll stopped
// with SIGINT after polled + 1 values.
PollCost MbpollCost(const std::string& device, int polled);
// The same poll as a MODBUS TCP client of 127.0.0.1:port (-m tcp).
PollCost MbpollTcpCost(std::uint16_t port, int polled);
// mbpoll's poll interval in that poll, which its wall time per request holds.
inline constexpr double kMbpollIntervalMs = 11.0;

}  // namespace pelk::bench
