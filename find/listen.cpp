// SPDX-License-Identifier: GPL-3.0-or-later
#include "find/listen.h"

#include <algorithm>

#include "protocol/names.h"
#include "session/line_choice.h"
#include "session/listener.h"

namespace pelk::find {

namespace {

// Counts only entries that are not noise and whose checks is set; each station and protocol is
// listed once, in the order first met.
void Take(HeardAt& heard, const std::vector<monitor::Entry>& entries) {
  for (const monitor::Entry& e : entries) {
    if (e.kind == monitor::Kind::kNoise || !e.checks) continue;
    ++heard.frames;
    heard.frameBytes += e.bytes.size();
    if (std::find(heard.stations.begin(), heard.stations.end(), e.station) ==
        heard.stations.end()) {
      heard.stations.push_back(e.station);
    }
    const protocol::Protocol p = e.protocol();
    if (std::find(heard.protocols.begin(), heard.protocols.end(), p) == heard.protocols.end()) {
      heard.protocols.push_back(p);
    }
  }
}

}  // namespace

std::string HeardText(const HeardAt& h) {
  std::string s = h.port + " " + session::LineText(h.line) + ": ";
  if (!h.Checks()) {
    return s + (h.bytes == 0 ? "nothing heard" : std::to_string(h.bytes) + " bytes, no frames");
  }
  s += "frames check (" + std::to_string(h.frames) + " frames";
  for (const protocol::Protocol p : h.protocols)
    s += ", " + std::string(protocol::RunHeaderLabel(p));
  // Sorts a copy, so the text lists stations in ascending order while heard keeps the order they
  // were first met.
  std::vector<std::uint8_t> stations = h.stations;
  std::sort(stations.begin(), stations.end());
  s += stations.size() == 1 ? ", station " : ", stations ";
  for (std::size_t k = 0; k < stations.size(); ++k) {
    s += (k > 0 ? ", " : "") + std::to_string(stations[k]);
  }
  return s + ")";
}

ListenReport ListenForSettings(session::Session& session, session::MicroClock& clock,
                               const ListenPlan& plan, ListenObserver* observer) {
  ListenReport report;
  // Both refusals come before any setting is tried, so nothing is opened and found stays empty.
  if (session.IsOpen()) {
    report.end = ListenReport::End::kRefused;
    report.reason = "close the port first: listening opens it at each setting";
    return report;
  }
  if (plan.lines.empty()) {
    report.end = ListenReport::End::kRefused;
    report.reason = "no line settings to listen at";
    return report;
  }
  for (std::size_t k = 0; k < plan.lines.size(); ++k) {
    const link::LineState& line = plan.lines[k];
    if (observer != nullptr) observer->Listening(k, line);
    const session::OpenOutcome opened = session.Listen(plan.port, line);
    // Only a setting the driver refuses is skipped; any other failure to open ends the run as
    // kPortLost, with its own reason when the outcome gave none.
    if (opened.failure == session::OpenOutcome::Failure::kSetState) {
      continue;  // the driver refused this setting: the others may do
    }
    if (!opened.ok()) {
      report.end = ListenReport::End::kPortLost;
      report.reason = opened.reason.empty() ? plan.port + ": the port did not open" : opened.reason;
      return report;
    }
    HeardAt heard;
    heard.port = plan.port;
    heard.line = line;
    session::Listener listener(session, clock, session::MonitorSettingsFor(line, plan.monitor));
    // The dwell is in milliseconds and the clock in microseconds: 2000 ms from a time base of
    // 5,000,000 gives until = 7,000,000.
    const std::int64_t until = listener.timeBase().monoUs + std::int64_t{plan.dwellMs} * 1000;
    std::vector<monitor::Entry> entries;
    session::Listener::End end;
    // Run returns kEntries with each batch before until passes; every batch is counted and then
    // cleared, so no entry counts twice.
    do {
      end = listener.Run(until, entries);
      Take(heard, entries);
      entries.clear();
    } while (end == session::Listener::End::kEntries);
    // After a hang-up nothing is flushed; otherwise Flush hands over what is still held, and it is
    // counted like the rest.
    if (end != session::Listener::End::kHungUp) listener.Flush(entries);
    Take(heard, entries);
    // Every byte read, noise included, so Checks() weighs frameBytes against it.
    heard.bytes = listener.monitor().counts().bytesRead;
    // Closes before any return below, so every exit after an open leaves the session with no port
    // open.
    session.Close();
    if (observer != nullptr) observer->Heard(heard);
    if (heard.Checks()) report.found.push_back(heard);
    if (end == session::Listener::End::kHungUp) {
      report.end = ListenReport::End::kPortLost;
      report.reason = plan.port + ": disconnected";
      return report;
    }
    if (end == session::Listener::End::kCancelled) {
      report.end = ListenReport::End::kCancelled;
      return report;
    }
    // With first, the run stops only where frames check, and end stays kAll.
    if (plan.first && heard.Checks()) break;
  }
  return report;
}

}  // namespace pelk::find
