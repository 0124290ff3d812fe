// SPDX-License-Identifier: GPL-3.0-or-later
// Running another program to its end and measuring it: wall time from the
// spawn to its reaping, and its CPU time from wait4, so that the bench's own
// CPU never counts.
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::bench {

struct ChildRun {
  bool started = false;
  int status = -1;  // as wait4 gives it
  double wallMs = 0;
  double cpuMs = 0;  // user and system
  long sleeps = 0;   // voluntary context switches: each a wait that ended in a wake-up
  std::string out;   // all of stdout
};

// Whether a program of that name is on PATH (or, with a slash, that path runs).
bool Runnable(const std::string& program);

// How often needle occurs in text.
int CountOf(std::string_view text, std::string_view needle);

// Runs argv (argv[0] looked up on PATH) with stdin and stderr on /dev/null
// and stdout on a pipe. With stopAfter > 0 the child gets one SIGINT as soon
// as its stdout holds stopAfter needles; beforeStop sees it just before.
// A child still running after boundMs is killed. started sees the child's
// pid once it runs (another thread may stop it by that pid); seen sees all of
// stdout so far each time more of it came.
ChildRun RunChild(const std::vector<std::string>& argv, int stopAfter = 0,
                  std::string_view needle = {},
                  const std::function<void(pid_t)>& beforeStop = nullptr, int boundMs = 120000,
                  const std::function<void(pid_t)>& started = nullptr,
                  const std::function<void(std::string_view)>& seen = nullptr);

}  // namespace pelk::bench
