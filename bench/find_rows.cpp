// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/find_rows.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include "bench/child_run.h"
#include "bench/fixed_settings.h"
#include "bench/line_time.h"
#include "bench/poll_cost.h"
#include "editions/edition.h"
#include "find/plan.h"
#include "find/search.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "session/session.h"
#include "tools/pelk-sim/launched_sim.h"

namespace pelk::bench {
namespace {

using Clock = std::chrono::steady_clock;

// Times the search for controllers in two ways, each on a paced pelk-sim of its own. SweepRow runs
// pelk-cli find over a range of IDs at 9600 O_81 and holds its start-to-exit time against a bound.
// SettingsRows starts a simulator that listens at 19200 E_81 only, runs find::Search in this
// process over every line setting with ProbeTimes watching both the frames and the search's
// progress, then runs pelk-cli find on the same simulator. ProbeTimes expects each probe's
// FrameWritten and ReplyRead before that probe's Probed, since Probed copies what those two last
// left.
double Ms(Clock::duration d) {
  return std::chrono::duration<double, std::milli>(d).count();
}

// Each probe from its request written to its reply judged, and what the
// search said of it.
class ProbeTimes : public link::FrameObserver, public find::Observer {
 public:
  // One for each Probed call; ms runs from the request written to its reply read.
  struct Probe {
    link::LineState line;
    find::Protocol protocol = find::Protocol::kModbus;
    std::size_t requestChars = 0;
    double ms = 0;
    bool replied = false;
  };

  void FrameWritten(const link::WrittenFrame& frame) override {
    written_ = Clock::now();
    requestChars_ = frame.bytes.size();
  }
  // An empty reply counts as no answer.
  void ReplyRead(const link::ReadReply& reply) override {
    lastMs_ = Ms(Clock::now() - written_);
    replied_ = !reply.bytes.empty();
  }
  void Probed(const find::Progress& p) override {
    // Pairs the latest request and reply timings with the progress the search reports for this
    // probe.
    probes.push_back({p.line, p.protocol, requestChars_, lastMs_, replied_});
  }
  // Told while the probe that found it is handled, before its Probed.
  void Discovered(const find::Found& f) override {
    // Only the first device found is kept.
    if (!found) found = f;
    // Probed has not yet run for the finding probe, so with 4 probes recorded the fifth is the one
    // that found it.
    if (!foundAfter) foundAfter = probes.size() + 1;
  }

  std::vector<Probe> probes;
  std::optional<find::Found> found;
  std::optional<std::size_t> foundAfter;  // the probe that found it, counted from 1

 private:
  // What the frame callbacks leave for the next Probed.
  Clock::time_point written_{};
  std::size_t requestChars_ = 0;
  double lastMs_ = 0;
  bool replied_ = false;
};

void SweepRow(const std::string& cli, const std::string& simProgram, bool quick) {
  pelk::sim::LaunchedSim sim(simProgram, {"--quiet", "--pace"});
  if (sim.device().empty()) {
    std::printf("| pelk-cli find, an ID sweep | not measured: pelk-sim gave no device | |\n");
    return;
  }
  const int last = quick ? 30 : 247;
  constexpr int kTimeoutMs = 100;
  const link::LineState line = *session::LineFromValues(9600, "O_81");
  const std::size_t request = find::ProbeRequest({}, find::Protocol::kModbus, 2).size();
  const double probeMs = LineMs(line, request);
  const double replyMs = LineMs(line, 7);  // the one device's reply to function 3 of one register
  // A search that finds only ID 2 sits out the time-out for every other ID. With O_81 a character
  // is 11 bits, so at 9600 baud an 8-character request takes about 9.17 ms and the 7-character
  // reply about 8.02 ms.
  const double bound = last * (kTimeoutMs + probeMs) + replyMs + 1000.0;
  const ChildRun r = RunChild({cli, sim.device(), "find", "--ids", "1-" + std::to_string(last),
                               "--protocols", "modbus", "--timeout", std::to_string(kTimeoutMs)});
  // Passes only on exit status 0 and exactly one " ID 2:" line.
  const bool ok = Exited(r, 0) && CountOf(r.out, " ID 2:") == 1;
  std::printf(
      "| pelk-cli find --ids 1-%d --protocols modbus --timeout %d on pelk-sim --pace at 9600 "
      "O_81, one device (ID 2): process start to exit%s | %.0f ms (%.2f ms a probe) "
      "| at most %d × (%d ms + the probe's line time %.2f ms) + the reply's %.2f ms + 1 s "
      "(%.0f ms) |\n",
      last, kTimeoutMs, ok ? "" : " [the device was not found once]", r.wallMs, r.wallMs / last,
      last, kTimeoutMs, probeMs, replyMs, bound);
  std::fputs(sim.Terminate().err.c_str(), stderr);
}

void SettingsRows(const std::string& cli, const std::string& simProgram, link::Clock& clock,
                  link::PortOpener& ports) {
  pelk::sim::LaunchedSim sim(simProgram,
                             {"--quiet", "--pace", "--baud", "19200", "--format", "E_81"});
  if (sim.device().empty()) {
    std::printf("| settings search | not measured: pelk-sim gave no device | |\n");
    return;
  }
  const link::LineState at = *session::LineFromValues(19200, "E_81");
  find::Plan plan;
  plan.ports = {sim.device()};
  plan.lines = find::AllLines();
  plan.ids = find::IdRange{2, 2};
  plan.until = find::Until::kFirst;
  // The position of 19200 E_81 in the plan's lines times the protocol count, which is the number
  // of probes the row expects ahead of the one that finds the device. If that setting were missing
  // from the lines, the position would be the count of all lines.
  const std::size_t ahead =
      static_cast<std::size_t>(std::find(plan.lines.begin(), plan.lines.end(), at) -
                               plan.lines.begin()) *
      plan.protocols.size();

  // In this process: each probe timed.
  {
    FixedSettings settings;
    session::Session session(editions::kFull, clock, ports, settings);
    ProbeTimes times;
    // The observer goes on before the search and comes off after it, so that times is never left
    // registered once it goes out of scope.
    session.AddFrameObserver(&times);
    find::Search search(session, plan, &times);
    const Clock::time_point t0 = Clock::now();
    const find::Report report = search.Run();
    const double totalMs = Ms(Clock::now() - t0);
    session.RemoveFrameObserver(&times);

    const bool foundThere = times.found && times.found->line == at && times.found->id == 2;
    double worstOver = -1e9;  // the probe ahead closest to (or furthest past) its bound
    double aheadMs = 0;
    int within = 0;
    std::string each;
    // When nothing was found, every recorded probe counts as ahead.
    const std::size_t before = times.foundAfter ? *times.foundAfter - 1 : times.probes.size();
    // The size check keeps the index in range if foundAfter points past the recorded probes.
    for (std::size_t i = 0; i < before && i < times.probes.size(); ++i) {
      const ProbeTimes::Probe& p = times.probes[i];
      // The bound is the time-out plus the request's line time plus 2 ms of slack.
      const double b = plan.timing.responseTimeoutMs + LineMs(p.line, p.requestChars) + 2.0;
      // Printed negated, as the smallest margin left under a bound.
      worstOver = std::max(worstOver, p.ms - b);
      within += p.ms <= b ? 1 : 0;
      aheadMs += p.ms;
      char item[96];
      std::snprintf(item, sizeof item, "%s%s %s %.1f/%.1f", each.empty() ? "" : ", ",
                    session::LineText(p.line).c_str(),
                    p.protocol == find::Protocol::kModbus ? "MODBUS" : "7-byte", p.ms, b);
      each += item;
    }
    std::string foundText = "not found";
    // Guards the case of a Discovered call that no Probed followed.
    if (times.foundAfter && *times.foundAfter <= times.probes.size()) {
      const ProbeTimes::Probe& p = times.probes[*times.foundAfter - 1];
      char item[160];
      std::snprintf(
          item, sizeof item, "found by probe %zu at %s (%.2f ms, its line time %.2f ms)",
          *times.foundAfter, session::LineText(p.line).c_str(), p.ms,
          LineMs(p.line, p.requestChars +
                             (p.protocol == find::Protocol::kModbus ? 7 : protocol::kReply7Len)));
      foundText = item;
    }
    std::printf(
        "| find::Search in this process, ID 2 on pelk-sim --pace --baud 19200 --format E_81, "
        "every setting in order, both protocols, time-out %u ms, until the first device%s "
        "| %s; %d of the %zu probes ahead within their bound, the closest %.2f ms from it "
        "(ms taken/bound: %s); %.0f ms in all, %.0f ms of it the probes ahead, the rest the "
        "3 opens with their 50 ms settling and the last probe "
        "| found after the %zu probes of the settings ahead, each within its time-out + its "
        "line time + 2 ms |\n",
        plan.timing.responseTimeoutMs,
        foundThere && report.end == find::End::kFirstFound ? "" : " [not found as planned]",
        foundText.c_str(), within, before, -worstOver, each.c_str(), totalMs, aheadMs, ahead);
  }

  // pelk-cli find, start to exit.
  {
    const ChildRun r = RunChild(
        {cli, sim.device(), "find", "--ids", "2", "--bauds", "all", "--formats", "all", "--first"});
    // Passes when the process exits with status 0 and names 19200 E_81 exactly once.
    const bool ok = Exited(r, 0) && CountOf(r.out, "19200 E_81") == 1;
    std::printf(
        "| pelk-cli find --ids 2 --bauds all --formats all --first, the same pelk-sim: "
        "process start to exit%s | %.0f ms | |\n",
        ok ? "" : " [not found at 19200 E_81]", r.wallMs);
  }
  std::fputs(sim.Terminate().err.c_str(), stderr);
}

}  // namespace

void PrintFindRows(const std::string& cli, const std::string& sim, link::Clock& clock,
                   link::PortOpener& ports, bool quick) {
  // Each row starts and ends its own simulator, so the two do not share a device.
  SweepRow(cli, sim, quick);
  SettingsRows(cli, sim, clock, ports);
}

}  // namespace pelk::bench
