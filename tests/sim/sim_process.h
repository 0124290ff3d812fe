// A pelk-sim process for tests: started with arguments, its output read line
// by line, ended with a signal. Every wait is bounded by poll time-outs that
// only guard against a hang; no test asserts on how long anything took.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <string>
#include <vector>

namespace pelk::testing {

inline constexpr int kSafetyMs = 5000;

struct Finished {
  bool exited = false;  // false: killed by a signal or still running at the bound
  int code = -1;
  std::string out, err;
};

// Runs a program to its end with stdout and stderr collected.
Finished RunToEnd(const std::vector<std::string>& argv, int boundMs = 10000);

// pelk-sim as found at build time.
std::string SimPath();

class SimProcess {
 public:
  explicit SimProcess(std::vector<std::string> args);
  ~SimProcess();  // SIGKILL if still running
  SimProcess(const SimProcess&) = delete;
  SimProcess& operator=(const SimProcess&) = delete;

  // The next line of stdout without its newline; false at end or bound.
  bool ReadLine(std::string& line, int boundMs = kSafetyMs);
  // Reads lines until one contains needle; false at end or bound.
  bool WaitForLine(const std::string& needle, std::string& line, int boundMs = kSafetyMs);
  // The device named by the first line, empty if the line is not the banner.
  const std::string& device() const { return device_; }

  // SIGTERM, then waits for the end. Returns the exit status as Finished.
  Finished Terminate(int signal = 15);

 private:
  pid_t pid_ = -1;
  int out_ = -1;
  int err_ = -1;
  std::string buffered_;
  std::string device_;
};

// The slave side opened the way a master opens a port: raw, no controlling
// terminal. Closes on destruction.
class PtyClient {
 public:
  explicit PtyClient(const std::string& path);
  ~PtyClient();
  PtyClient(const PtyClient&) = delete;
  PtyClient& operator=(const PtyClient&) = delete;

  bool ok() const { return fd_ >= 0; }
  int fd() const { return fd_; }
  bool Write(const std::vector<std::uint8_t>& bytes);
  // Exactly n bytes, or fewer when the bound passes first.
  std::vector<std::uint8_t> Read(std::size_t n, int boundMs = kSafetyMs);

 private:
  int fd_ = -1;
};

}  // namespace pelk::testing
