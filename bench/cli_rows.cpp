// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/cli_rows.h"

#include <sys/wait.h>

#include <csignal>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/measure.h"
#include "bench/poll_cost.h"

namespace pelk::bench {

void PrintCliRows(const std::string& cli, const std::string& device, bool quick) {
  // A one-shot read: the 50 ms the port settles after it is opened, and the
  // seven-byte read's 32 ms of waits.
  constexpr double kPrescribedMs = 50.0 + 32.0;
  // The target is the prescribed waits plus 12 ms: 82 + 10 + 2 = 94 ms.
  constexpr double kTargetMs = kPrescribedMs + 10.0 + 2.0;
  {
    const int runs = quick ? 5 : 15;
    std::vector<double> wall, cpu;
    bool ok = true;
    for (int i = 0; i < runs; ++i) {
      const ChildRun r = RunChild({cli, "-q", device, "read", "128"});
      // ok stays false once any run fails the check; the median is still printed, marked as
      // failed.
      ok = ok && Exited(r, 0);
      wall.push_back(r.wallMs);
      cpu.push_back(r.cpuMs);
    }
    const double m = Median(wall);
    std::printf(
        "| pelk-cli -q DEV read 128, process start to exit (median of %d)%s "
        "| %.2f ms (prescribed waits %.0f ms, +%.2f ms; CPU %.2f ms) "
        "| at most the waits + 12 ms (%.0f ms) |\n",
        runs, ok ? "" : " [a run failed]", m, kPrescribedMs, m - kPrescribedMs, Median(cpu),
        kTargetMs);
  }

  const int polled = quick ? 60 : 300;
  const PollCost seven = CliPollCost({cli, "-q", device}, polled);
  const PollCost modbus = CliPollCost({cli, "-q", "-m", device}, polled);
  const bool haveMbpoll = Runnable("mbpoll");
  const PollCost mb = haveMbpoll ? MbpollCost(device, polled) : PollCost{};
  // Without a measured mbpoll the target has no number; with one it reads, for example, "at most
  // mbpoll's (0.123 ms)".
  char target[64] = "at most mbpoll's per request";
  if (haveMbpoll && mb.ok)
    std::snprintf(target, sizeof target, "at most mbpoll's (%.3f ms)", mb.cpuMs);
  const auto row = [&](const char* what, const PollCost& c) {
    std::printf(
        "| %s, CPU per exchange in a poll (%d exchanges less one)%s "
        "| %.3f ms (%.2f ms wall, %.1f wake-ups per exchange) | %s |\n",
        what, c.exchanges, c.ok ? "" : " [a run failed]", c.cpuMs, c.wallMs, c.sleeps, target);
  };
  row("pelk-cli --repeat N --interval 0 read 128, seven-byte", seven);
  row("pelk-cli --repeat N --interval 0 -m read 128, MODBUS", modbus);
  if (haveMbpoll) {
    std::printf(
        "| mbpoll -m rtu -a 2 -r 129 -c 1 -l 11, CPU per request in its poll "
        "(%d requests less one)%s | %.3f ms (%.2f ms wall, %.1f wake-ups per request) | |\n",
        mb.exchanges, mb.ok ? "" : " [a run failed]", mb.cpuMs, mb.wallMs, mb.sleeps);
  } else {
    std::printf("| mbpoll, CPU per request | not measured: mbpoll is not installed | |\n");
  }

  {
    // Its peak, read while it polls, after its first exchanges.
    long hwm = -1;
    const int before = 20;
    // beforeStop reads the peak by the child's pid just before the SIGINT, after 20 needles have
    // been counted, so the process is still there to read it from.
    const ChildRun r =
        RunChild({cli, device, "--repeat", "0", "--interval", "0", "read", "128"}, before,
                 "128:", [&](pid_t pid) { hwm = StatusKiB(std::to_string(pid), "VmHWM"); });
    // Good only when the child ended by that SIGINT, not by exiting on its own or by the bound's
    // SIGKILL.
    const bool ok = r.started && WIFSIGNALED(r.status) && WTERMSIG(r.status) == SIGINT;
    // hwm stays -1 when never read; KiB times 1024 over 1e6 gives decimal megabytes, so 4000 KiB
    // prints 4.10 MB.
    std::printf(
        "| pelk-cli resident memory, peak (VmHWM) %d exchanges into a --repeat 0 poll%s "
        "| %ld KiB (%.2f MB) | under 5 MB |\n",
        before, ok && hwm > 0 ? "" : " [the run failed]", hwm, hwm * 1024.0 / 1e6);
  }
}

}  // namespace pelk::bench
