// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/fast_rows.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bench/line_time.h"
#include "bench/measure.h"
#include "bench/poll_cost.h"
#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "tools/pelk-sim/launched_sim.h"

namespace pelk::bench {
namespace {

// The characters of a read of register 128 and its reply: the seven-byte
// "R" frame and its eight-byte answer; MODBUS function 3 of one register
// (8 bytes) and its reply (ID, function, count, two bytes, CRC).
constexpr std::size_t kSevenByteChars = protocol::kFrame7Len + protocol::kReply7Len;
constexpr std::size_t kModbusChars = 8 + 7;

}  // namespace

void PrintFastRows(const std::string& cli, const std::string& sim, const std::string& device,
                   bool quick) {
  // Rounds that take turns, so that the machine's moods fall on pelk-cli and
  // mbpoll alike; each figure is the median of its rounds.
  const int rounds = quick ? 1 : 3;
  const int polled = quick ? 60 : 300;
  const bool haveMbpoll = Runnable("mbpoll");
  std::vector<PollCost> seven, modbus, mb;
  for (int r = 0; r < rounds; ++r) {
    seven.push_back(CliPollCost({cli, "-q", "--fast", device}, polled));
    modbus.push_back(CliPollCost({cli, "-q", "--fast", "-m", device}, polled));
    if (haveMbpoll) mb.push_back(MbpollCost(device, polled));
  }
  const PollCost s = MedianOf(seven);
  const PollCost m = MedianOf(modbus);
  const PollCost b = MedianOf(mb);
  const bool compare = haveMbpoll && b.ok;

  char target[160] = "at most mbpoll's; at most 2 wake-ups";
  if (compare) {
    std::snprintf(target, sizeof target,
                  "wall and CPU at most mbpoll's (%.2f ms, %.3f ms); at most 2 wake-ups", b.wallMs,
                  b.cpuMs);
  }
  const auto pollRow = [&](const char* what, const char* option, const PollCost& c) {
    std::printf(
        "| pelk-cli --fast --repeat N --interval 0%s read 128, %s, per exchange in a poll "
        "(%d exchanges less one, median of %d rounds)%s "
        "| %.2f ms wall, %.3f ms CPU, %.1f wake-ups | %s |\n",
        option, what, c.exchanges, rounds, Failed(c.ok), c.wallMs, c.cpuMs, c.sleeps, target);
  };
  pollRow("seven-byte", "", s);
  pollRow("MODBUS", " -m", m);
  if (haveMbpoll) {
    std::printf(
        "| mbpoll -m rtu -a 2 -r 129 -c 1 -l 11, per request in its poll, taking turns with "
        "the rows above (%d requests less one, median of %d rounds)%s "
        "| %.2f ms wall (%.0f ms of it its poll interval), %.3f ms CPU, %.1f wake-ups | |\n",
        b.exchanges, rounds, Failed(b.ok), b.wallMs, kMbpollIntervalMs, b.cpuMs, b.sleeps);
  } else {
    std::printf("| mbpoll, per request | not measured: mbpoll is not installed | |\n");
  }

  // With a pause between the exchanges as long as mbpoll's poll interval:
  // the CPU an exchange costs when the line is not driven flat out, and what
  // its system calls come to in steady state.
  std::vector<PollCost> paused, mbAgain;
  for (int r = 0; r < rounds; ++r) {
    paused.push_back(CliPollCost({cli, "-q", "--fast", "-m", device}, polled / 2,
                                 static_cast<int>(kMbpollIntervalMs)));
    if (haveMbpoll) mbAgain.push_back(MbpollCost(device, polled / 2));
  }
  const PollCost p = MedianOf(paused);
  const PollCost bp = MedianOf(mbAgain);
  char pausedTarget[96] = "CPU at most mbpoll's";
  if (haveMbpoll && bp.ok) {
    std::snprintf(pausedTarget, sizeof pausedTarget, "CPU at most mbpoll's (%.3f ms)", bp.cpuMs);
  }
  std::printf(
      "| pelk-cli --fast --repeat N --interval %.0f -m read 128, MODBUS, per exchange in a poll "
      "with mbpoll's pause (%d exchanges less one, median of %d rounds)%s "
      "| %.2f ms wall, %.3f ms CPU, %.1f wake-ups | %s |\n",
      kMbpollIntervalMs, p.exchanges, rounds, Failed(p.ok), p.wallMs, p.cpuMs, p.sleeps,
      pausedTarget);
  if (haveMbpoll) {
    std::printf(
        "| mbpoll -m rtu -a 2 -r 129 -c 1 -l 11, per request in its poll, taking turns with the "
        "row above (%d requests less one, median of %d rounds)%s | %.2f ms wall, %.3f ms CPU, "
        "%.1f wake-ups | |\n",
        bp.exchanges, rounds, Failed(bp.ok), bp.wallMs, bp.cpuMs, bp.sleeps);
  }
  const double calls = SyscallsPerExchange({cli, "-q", "--fast", "-m", device}, polled / 2);
  const double callsPaused = SyscallsPerExchange({cli, "-q", "--fast", "-m", device}, polled / 2,
                                                 static_cast<int>(kMbpollIntervalMs));
  if (calls >= 0 && callsPaused >= 0) {
    std::printf(
        "| pelk-cli --fast -m read 128, system calls per exchange in a poll (strace -f -c, %d "
        "exchanges less one), without a pause and with one of %.0f ms | %.1f and %.1f (the pause's "
        "own wait counted in the second) | at most 5 an exchange |\n",
        polled / 2, kMbpollIntervalMs, calls, callsPaused);
  } else {
    std::printf(
        "| pelk-cli --fast, system calls per exchange | not measured: strace is not "
        "installed or a run failed | |\n");
  }

  char oneTarget[96] = "at most mbpoll's one-shot read";
  if (compare) {
    std::snprintf(oneTarget, sizeof oneTarget, "at most mbpoll's one-shot read (%.2f ms)",
                  b.oneWallMs);
  }
  std::printf(
      "| pelk-cli --fast DEV read 128, seven-byte, process start to exit (median of 5, median of "
      "%d rounds)%s "
      "| %.2f ms (CPU %.2f ms) | %s |\n",
      rounds, Failed(s.ok), s.oneWallMs, s.oneCpuMs, oneTarget);
  std::printf(
      "| pelk-cli --fast -m DEV read 128, MODBUS, process start to exit (median of 5, median of %d "
      "rounds)%s "
      "| %.2f ms (CPU %.2f ms) | %s |\n",
      rounds, Failed(m.ok), m.oneWallMs, m.oneCpuMs, oneTarget);
  if (haveMbpoll) {
    std::printf(
        "| mbpoll -1 ... DEV, one read, process start to exit (median of 5, median of %d rounds)%s "
        "| %.2f ms (CPU %.2f ms) | |\n",
        rounds, Failed(b.ok), b.oneWallMs, b.oneCpuMs);
  }

  // A pelk-sim that takes as long as the line would at the settings pelk-cli
  // set on its pseudo-terminal. Its turnaround is taken from the unpaced
  // polls above: the wall time of an exchange that has no line time (the
  // 3 ms of quiet after which it takes a request as whole, and the time of
  // both programs' system calls and wake-ups).
  pelk::sim::LaunchedSim paced(sim, {"--quiet", "--pace"});
  if (paced.device().empty()) {
    std::printf(
        "| pelk-cli --fast on pelk-sim --pace | not measured: pelk-sim gave no device | |\n");
    return;
  }
  for (const std::uint32_t baud : {9600u, 115200u}) {
    const link::LineState line = *session::LineFromValues(baud, "O_81");
    const std::string rate = std::to_string(baud);
    const int n = baud < 100000 ? (quick ? 30 : 100) : (quick ? 60 : 300);
    struct Kind {
      const char* what;
      Args options;
      std::size_t chars;
      const PollCost& unpaced;
    };
    const Kind kinds[] = {
        {"seven-byte", {}, kSevenByteChars, s},
        {"MODBUS", {"-m"}, kModbusChars, m},
    };
    for (const Kind& k : kinds) {
      std::vector<PollCost> each;
      for (int r = 0; r < rounds; ++r) {
        each.push_back(CliPollCost(
            Cat(Cat({cli, "-q", "--fast", "-b", rate}, k.options), {paced.device()}), n));
      }
      const PollCost c = MedianOf(each);
      const double lineMs = LineMs(line, k.chars);
      const double bound = lineMs + k.unpaced.wallMs + 1.0;
      std::printf(
          "| pelk-cli --fast -b %s%s read 128 on pelk-sim --pace, %s, wall per exchange "
          "(%d exchanges less one, median of %d rounds)%s | %.2f ms (line time %.2f ms, +%.2f ms; "
          "%.3f ms CPU, "
          "%.1f wake-ups) | at most the line time + the simulator's turnaround (%.2f ms) + 1 ms "
          "(%.2f ms) |\n",
          rate.c_str(), k.options.empty() ? "" : " -m", k.what, c.exchanges, rounds, Failed(c.ok),
          c.wallMs, lineMs, c.wallMs - lineMs, c.cpuMs, c.sleeps, k.unpaced.wallMs, bound);
    }
  }
  std::fputs(paced.Terminate().err.c_str(), stderr);
}

}  // namespace pelk::bench
