// SPDX-License-Identifier: GPL-3.0-or-later
// A program run as a child process, its stdout and stderr on pipes and its
// stdin on /dev/null: how the tools and the tests start pelk-sim and the
// other programs they drive. The child ends with its owner: on every path out
// of the owner's scope a child still running is killed and reaped, and when
// the thread that started it dies without unwinding, the child gets SIGTERM.
#pragma once

#include <sys/types.h>

#include <csignal>
#include <string>
#include <vector>

namespace pelk::sim {

// Bounds the waits on a child that only guard against a hang. Nothing relies
// on how long anything takes within it.
inline constexpr int kGuardMs = 5000;

// How a child ended, with what it printed that was not read line by line.
struct Finished {
  bool exited = false;  // false: killed by a signal or still running at the bound
  int code = -1;
  std::string out, err;
};

class ChildProcess {
 public:
  // argv[0] is the program's path. A program that cannot be run prints
  // nothing and exits 127.
  explicit ChildProcess(const std::vector<std::string>& argv);
  ~ChildProcess();  // SIGKILL if still running
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // The child's process ID; -1 when it could not be started or was reaped.
  pid_t pid() const { return pid_; }

  // The next line of stdout without its newline; false at its end or bound.
  bool ReadLine(std::string& line, int boundMs = kGuardMs);
  // Reads lines until one contains needle; false at the end or bound.
  bool WaitForLine(const std::string& needle, std::string& line, int boundMs = kGuardMs);

  // Sends signal (none for 0), then collects both outputs until the child
  // ends; SIGKILL at the bound.
  Finished Terminate(int signal = SIGTERM, int boundMs = kGuardMs);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffered_;  // stdout read but not yet returned as a line
};

// Runs a program to its end with stdout and stderr collected.
Finished RunToEnd(const std::vector<std::string>& argv, int boundMs);

}  // namespace pelk::sim
