// SPDX-License-Identifier: GPL-3.0-or-later
// A pelk-sim process for tests: started with arguments, its output read line
// by line, ended with a signal. Every wait is bounded by poll time-outs that
// only guard against a hang; no test asserts on how long anything took.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "tools/pelk-sim/child_process.h"
#include "tools/pelk-sim/launched_sim.h"

namespace pelk::testing {

inline constexpr int kSafetyMs = sim::kGuardMs;

using sim::Finished;

// Runs a program to its end with stdout and stderr collected.
inline Finished RunToEnd(const std::vector<std::string>& argv, int boundMs = 10000) {
  return sim::RunToEnd(argv, boundMs);
}

// pelk-sim as found at build time.
std::string SimPath();

// The pelk-sim of this build, started with args. ReadLine, WaitForLine,
// device() and Terminate() come from sim::LaunchedSim; the destructor kills
// it if it still runs.
class SimProcess : public sim::LaunchedSim {
 public:
  explicit SimProcess(std::vector<std::string> args) : LaunchedSim(SimPath(), std::move(args)) {}
};

// A descriptor a test writes requests to and reads answers from, non-blocking.
// Closes on destruction.
class StreamClient {
 public:
  ~StreamClient();
  StreamClient(const StreamClient&) = delete;
  StreamClient& operator=(const StreamClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Write(const std::vector<std::uint8_t>& bytes);
  // Exactly n bytes, or fewer when the bound passes first.
  std::vector<std::uint8_t> Read(std::size_t n, int boundMs = kSafetyMs);

 protected:
  StreamClient() = default;
  int fd_ = -1;
};

// The slave side opened the way a master opens a port: raw, no controlling
// terminal.
class PtyClient : public StreamClient {
 public:
  explicit PtyClient(const std::string& path);
};

// A TCP connection to a numeric address on the loopback (127.0.0.1, ::1).
class TcpClient : public StreamClient {
 public:
  TcpClient(const std::string& address, std::uint16_t port);
};

// The port of a URL such as tcp://127.0.0.1:5020 or rtu+tcp://[::1]:5021;
// 0 when it has none.
std::uint16_t PortOfUrl(const std::string& url);

}  // namespace pelk::testing
