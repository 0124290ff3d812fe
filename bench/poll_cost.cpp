// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/poll_cost.h"

#include <sys/wait.h>

#include "bench/measure.h"

namespace pelk::bench {

Args Cat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

bool Exited(const ChildRun& r, int code) {
  return r.started && WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

PollCost CliPollCost(const Args& base, int polled) {
  PollCost c;
  std::vector<double> cpu, wall, sleeps;
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const ChildRun one = RunChild(Cat(base, {"--repeat", "1", "read", "128"}));
    ok = ok && Exited(one, 0);
    cpu.push_back(one.cpuMs);
    wall.push_back(one.wallMs);
    sleeps.push_back(static_cast<double>(one.sleeps));
  }
  const ChildRun many = RunChild(
      Cat(base, {"--repeat", std::to_string(polled + 1), "--interval", "0", "read", "128"}));
  c.ok = ok && Exited(many, 0);
  c.exchanges = polled + 1;
  c.oneWallMs = Median(wall);
  c.oneCpuMs = Median(cpu);
  c.cpuMs = (many.cpuMs - c.oneCpuMs) / polled;
  c.wallMs = (many.wallMs - c.oneWallMs) / polled;
  c.sleeps = (static_cast<double>(many.sleeps) - Median(sleeps)) / polled;
  return c;
}

// mbpoll polls until Ctrl-C; its value lines are counted, since its stdout
// on a pipe comes in blocks and it may pass the count before it is stopped.
PollCost MbpollCost(const std::string& device, int polled) {
  PollCost c;
  const Args base = {"mbpoll", "-m", "rtu",  "-a", "2",   "-r", "129", "-c",
                     "1",      "-b", "9600", "-P", "odd", "-l", "11"};
  const std::string needle = "[129]:";
  std::vector<double> cpu, wall, sleeps;
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const ChildRun one = RunChild(Cat(base, {"-1", device}));
    ok = ok && CountOf(one.out, needle) == 1;
    cpu.push_back(one.cpuMs);
    wall.push_back(one.wallMs);
    sleeps.push_back(static_cast<double>(one.sleeps));
  }
  c.oneWallMs = Median(wall);
  c.oneCpuMs = Median(cpu);
  const ChildRun many = RunChild(Cat(base, {device}), polled + 1, needle);
  c.exchanges = CountOf(many.out, needle);
  c.ok = ok && many.started && c.exchanges > polled;
  if (c.exchanges > 1) {
    c.cpuMs = (many.cpuMs - c.oneCpuMs) / (c.exchanges - 1);
    c.wallMs = (many.wallMs - c.oneWallMs) / (c.exchanges - 1);
    c.sleeps = (static_cast<double>(many.sleeps) - Median(sleeps)) / (c.exchanges - 1);
  }
  return c;
}

}  // namespace pelk::bench
