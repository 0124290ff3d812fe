// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/poll_cost.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>

#include "bench/measure.h"

namespace pelk::bench {

// Takes a by value, appends b after it and returns the copy, so the order is kept: Cat({"x"},
// {"y"}) gives {"x", "y"}.
Args Cat(Args a, const Args& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// False when the child never started or did not exit normally, since WEXITSTATUS is read only
// after WIFEXITED holds.
bool Exited(const ChildRun& r, int code) {
  return r.started && WIFEXITED(r.status) && WEXITSTATUS(r.status) == code;
}

// Five single runs give medians as the baseline, then one run of polled + 1 exchanges is measured,
// and the baseline is subtracted and divided by polled. For example, polled 100, a poll of 250 ms
// CPU and a single run of 50 ms give 2 ms per added exchange. polled is the divisor, so it is
// expected to be at least 1.
PollCost CliPollCost(const Args& base, int polled, int intervalMs) {
  PollCost c;
  std::vector<double> cpu, wall, sleeps;
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const ChildRun one = RunChild(Cat(base, {"--repeat", "1", "read", "128"}));
    // One run that does not exit 0 marks the whole cost failed, but its timings are still kept for
    // the median.
    ok = ok && Exited(one, 0);
    cpu.push_back(one.cpuMs);
    wall.push_back(one.wallMs);
    sleeps.push_back(static_cast<double>(one.sleeps));
  }
  // The poll has one exchange more than polled, so that the single run's exchange and start-up can
  // be taken out and polled exchanges remain.
  const ChildRun many = RunChild(Cat(base, {"--repeat", std::to_string(polled + 1), "--interval",
                                            std::to_string(intervalMs), "read", "128"}));
  c.ok = ok && Exited(many, 0);
  c.exchanges = polled + 1;
  c.oneWallMs = Median(wall);
  c.oneCpuMs = Median(cpu);
  // The single run's start, exchange and exit are in both runs, so the difference is only the
  // added exchanges, with the interval waits in their wall time.
  c.cpuMs = (many.cpuMs - c.oneCpuMs) / polled;
  c.wallMs = (many.wallMs - c.oneWallMs) / polled;
  c.sleeps = (static_cast<double>(many.sleeps) - Median(sleeps)) / polled;
  return c;
}

namespace {
// strace -c's summary ends in a line "100.00 SECONDS USECS CALLS ERRORS total";
// the calls are its fourth field. -1 when there is no such line.
long TotalCalls(const std::string& summary) {
  // Searches from the end, so the last " total" in the summary is the one used.
  const std::size_t end = summary.rfind(" total");
  if (end == std::string::npos) return -1;
  // With no newline before it, the total line is the first line and is read from offset 0.
  const std::size_t start = summary.rfind('\n', end);
  std::istringstream line(summary.substr(start == std::string::npos ? 0 : start + 1, end));
  std::string percent, seconds, usecs;
  long calls = -1;
  // The first three fields are read and dropped so that the fourth lands in calls.
  line >> percent >> seconds >> usecs >> calls;
  return calls;
}

// Counts the system calls of one command under strace -f -c, so forked children are counted too.
// Returns -1 when no temporary file can be made or the traced run does not exit 0.
long CountedCalls(const Args& base, const Args& more) {
  // mkstemp needs a writable array ending in XXXXXX and replaces those characters in place with a
  // unique name.
  char path[] = "/tmp/pelk-bench-strace-XXXXXX";
  const int fd = ::mkstemp(path);
  // Only the path is needed, because strace opens the file itself through -o.
  if (fd < 0) return -1;
  ::close(fd);
  const ChildRun run = RunChild(Cat(Cat({"strace", "-f", "-c", "-o", path}, base), more));
  std::ifstream in(path);
  // The whole file is read before the unlink below removes it.
  const std::string summary((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ::unlink(path);
  return Exited(run, 0) ? TotalCalls(summary) : -1;
}
}  // namespace

// Each field is a median of its own, so the result need not match any one round. exchanges comes
// from the last round, and with no rounds everything stays at its default, ok false.
PollCost MedianOf(const std::vector<PollCost>& rounds) {
  PollCost m;
  if (rounds.empty()) return m;
  m.ok = true;
  std::vector<double> cpu, wall, sleeps, oneWall, oneCpu;
  for (const PollCost& c : rounds) {
    m.ok = m.ok && c.ok;
    m.exchanges = c.exchanges;
    cpu.push_back(c.cpuMs);
    wall.push_back(c.wallMs);
    sleeps.push_back(c.sleeps);
    oneWall.push_back(c.oneWallMs);
    oneCpu.push_back(c.oneCpuMs);
  }
  m.cpuMs = Median(cpu);
  m.wallMs = Median(wall);
  m.sleeps = Median(sleeps);
  m.oneWallMs = Median(oneWall);
  m.oneCpuMs = Median(oneCpu);
  return m;
}

// Empty on success, so the result can always be appended to a printed row.
const char* Failed(bool ok) {
  return ok ? "" : " [a run failed]";
}

// Gives -1 before any run is made when strace cannot run or polled is below 1. For example, 1200
// calls for one exchange and 3200 for 101 exchanges give (3200 - 1200) / 100 = 20 per exchange.
double SyscallsPerExchange(const Args& base, int polled, int intervalMs) {
  if (!Runnable("strace") || polled < 1) return -1;
  const long one = CountedCalls(base, {"--repeat", "1", "read", "128"});
  const long many = CountedCalls(base, {"--repeat", std::to_string(polled + 1), "--interval",
                                        std::to_string(intervalMs), "read", "128"});
  if (one < 0 || many < 0) return -1;
  return static_cast<double>(many - one) / polled;
}

namespace {
// mbpoll's poll of register 128 of station 2 on target (the transport's
// options and where), once with -1 and as a poll stopped after polled + 1.
// mbpoll polls until Ctrl-C; its value lines are counted, since its stdout
// on a pipe comes in blocks and it may pass the count before it is stopped.
PollCost MbpollPoll(const Args& target, int polled) {
  // target's last element is the device or address and the rest are transport options, so where
  // goes after all the options.
  PollCost c;
  const Args base = Cat({"mbpoll", "-a", "2", "-r", "129", "-c", "1", "-l", "11"},
                        Args(target.begin(), target.end() - 1));
  const std::string where = target.back();
  const std::string needle = "[129]:";
  std::vector<double> cpu, wall, sleeps;
  bool ok = true;
  for (int i = 0; i < 5; ++i) {
    const ChildRun one = RunChild(Cat(base, {"-1", where}));
    // A single poll counts only when exactly one value line appears.
    ok = ok && CountOf(one.out, needle) == 1;
    cpu.push_back(one.cpuMs);
    wall.push_back(one.wallMs);
    sleeps.push_back(static_cast<double>(one.sleeps));
  }
  c.oneWallMs = Median(wall);
  c.oneCpuMs = Median(cpu);
  // The run is stopped once polled + 1 value lines have appeared, but buffered output can hold
  // more, so the value lines are counted afterwards.
  const ChildRun many = RunChild(Cat(base, {where}), polled + 1, needle);
  c.exchanges = CountOf(many.out, needle);
  // ok needs at least polled + 1 values, besides all five single runs passing.
  c.ok = ok && many.started && c.exchanges > polled;
  // The divisor is the count of exchanges actually added. For example, 105 values, 300 ms CPU and
  // a 40 ms single run give 260 / 104 = 2.5 ms. With one value or none, the per-exchange figures
  // stay 0.
  if (c.exchanges > 1) {
    c.cpuMs = (many.cpuMs - c.oneCpuMs) / (c.exchanges - 1);
    c.wallMs = (many.wallMs - c.oneWallMs) / (c.exchanges - 1);
    c.sleeps = (static_cast<double>(many.sleeps) - Median(sleeps)) / (c.exchanges - 1);
  }
  return c;
}
}  // namespace

PollCost MbpollCost(const std::string& device, int polled) {
  return MbpollPoll({"-m", "rtu", "-b", "9600", "-P", "odd", device}, polled);
}

PollCost MbpollTcpCost(std::uint16_t port, int polled) {
  return MbpollPoll({"-m", "tcp", "-p", std::to_string(port), "127.0.0.1"}, polled);
}

}  // namespace pelk::bench
