// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/net_rows.h"

#include <cstdio>
#include <string>
#include <vector>

#include "bench/line_time.h"
#include "bench/measure.h"
#include "bench/poll_cost.h"
#include "session/line_choice.h"
#include "tools/pelk-sim/launched_sim.h"
#include "tools/pelk-sim/peer_programs.h"

namespace pelk::bench {

namespace {

// A read of register 128 both ways is 15 characters in either protocol.
constexpr std::size_t kReadChars = 15;

// The URL pelk-sim prints for what it serves: "pelk-sim: MODBUS TCP on tcp://...".
std::string Served(sim::LaunchedSim& sim, const std::string& what) {
  std::string line;
  if (!sim.WaitForLine(what + " on ", line)) return {};
  const std::size_t at = line.find(" on ");
  return line.substr(at + 4);
}

std::uint16_t PortOf(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  return colon == std::string::npos ? 0
                                    : static_cast<std::uint16_t>(std::stoul(url.substr(colon + 1)));
}

}  // namespace

// Prints pelk-cli's per-exchange cost over MODBUS TCP, beside mbpoll's when it is installed. It
// then prints pelk-cli's wall time over RFC 2217 through ser2net against the line time at 9600.
// Each part stops with a "not measured" row when its server or tool is missing.
void PrintNetRows(const std::string& cli, const std::string& sim, bool quick) {
  const int rounds = quick ? 1 : 3;
  const int polled = quick ? 60 : 300;
  // The simulator is asked for TCP port 0; the port it actually serves is read back from the URL
  // it prints.
  sim::LaunchedSim server(sim, {"--quiet", "--tcp", "0"});
  const std::string url = Served(server, "MODBUS TCP");
  if (url.empty()) {
    std::printf("| pelk-cli over tcp:// | not measured: pelk-sim served no MODBUS TCP | |\n");
    return;
  }
  const bool haveMbpoll = Runnable("mbpoll");
  std::vector<PollCost> ours, theirs;
  // pelk-cli and mbpoll take turns in each round so that both meet the same conditions, and the
  // median round of each is reported.
  for (int r = 0; r < rounds; ++r) {
    ours.push_back(CliPollCost({cli, "-q", "--fast", "-m", url}, polled));
    if (haveMbpoll) theirs.push_back(MbpollTcpCost(PortOf(url), polled));
  }
  const PollCost p = MedianOf(ours);
  // The default target names mbpoll without its numbers. It is overwritten with them only when
  // mbpoll ran.
  char target[128] = "wall and CPU at most mbpoll -m tcp's";
  if (haveMbpoll) {
    const PollCost b = MedianOf(theirs);
    std::snprintf(target, sizeof target, "wall and CPU at most mbpoll -m tcp's (%.2f ms, %.3f ms)",
                  b.wallMs, b.cpuMs);
    std::printf(
        "| pelk-cli --fast --repeat N --interval 0 -m tcp://127.0.0.1 read 128 to pelk-sim --tcp, "
        "per exchange in a poll (%d exchanges less one, median of %d rounds)%s | %.3f ms wall, "
        "%.3f ms CPU, %.1f wake-ups | %s |\n",
        polled + 1, rounds, Failed(p.ok), p.wallMs, p.cpuMs, p.sleeps, target);
    std::printf(
        "| mbpoll -m tcp -a 2 -r 129 -c 1 -l 11, the same server, per request in its poll, "
        "taking turns with the row above (%d requests less one, median of %d rounds)%s | %.3f ms "
        "wall (%.0f ms of it its poll interval), %.3f ms CPU, %.1f wake-ups | |\n",
        b.exchanges, rounds, Failed(b.ok), b.wallMs, kMbpollIntervalMs, b.cpuMs, b.sleeps);
  } else {
    std::printf(
        "| pelk-cli --fast -m tcp://127.0.0.1 read 128 to pelk-sim --tcp, per exchange | %.3f ms "
        "wall, %.3f ms CPU | %s (mbpoll is not installed) |\n",
        p.wallMs, p.cpuMs, target);
  }
  // The TCP server is ended before the serial part starts its own paced simulator.
  std::fputs(server.Terminate().err.c_str(), stderr);

  // RFC 2217 through ser2net to pelk-sim's pseudo-terminal, paced at the rate
  // pelk-cli sets through the server.
  const std::string ser2net = sim::FindOnPath("ser2net");
  sim::LaunchedSim paced(sim, {"--quiet", "--pace"});
  if (ser2net.empty() || paced.device().empty()) {
    std::printf("| pelk-cli --fast over rfc2217:// through ser2net | not measured: %s | |\n",
                ser2net.empty() ? "ser2net is not installed" : "pelk-sim gave no device");
    return;
  }
  // ser2net takes a port free at this moment and speaks RFC 2217 on it to the paced
  // pseudo-terminal at 9600 baud, odd parity, 8 data bits, 1 stop bit.
  const std::uint16_t port = sim::FreePort();
  // By default ser2net holds what the device sends for two characters'
  // time after the last, to send larger blocks: about 2 ms on every reply at
  // 9600. A bench line wants its replies at once.
  sim::Ser2net through(ser2net, paced.device(), "9600o81", {{true, port}}, {"chardelay: false"});
  if (!through.ready()) {
    std::printf(
        "| pelk-cli --fast over rfc2217:// through ser2net | not measured: ser2net did "
        "not listen | |\n");
    return;
  }
  const std::string telnet = "rfc2217://127.0.0.1:" + std::to_string(port);
  const int n = quick ? 30 : 100;
  std::vector<PollCost> each;
  for (int r = 0; r < rounds; ++r) {
    each.push_back(CliPollCost({cli, "-q", "--fast", "-m", "-b", "9600", telnet}, n));
  }
  const PollCost c = MedianOf(each);
  // The line time of the 15 characters of a read both ways at the same 9600 O_81 framing. The
  // target allows 2 ms above it.
  const double lineMs = LineMs(*session::LineFromValues(9600, "O_81"), kReadChars);
  std::printf(
      "| pelk-cli --fast -b 9600 -m rfc2217:// read 128 through ser2net (chardelay: false) to "
      "pelk-sim "
      "--pace, wall per exchange (%d exchanges less one, median of %d rounds)%s | %.2f ms (line "
      "time %.2f ms, "
      "+%.2f ms; %.3f ms CPU) | at most the line time + 2 ms (%.2f ms) |\n",
      c.exchanges, rounds, Failed(c.ok), c.wallMs, lineMs, c.wallMs - lineMs, c.cpuMs,
      lineMs + 2.0);
  std::fputs(paced.Terminate().err.c_str(), stderr);
}

}  // namespace pelk::bench
