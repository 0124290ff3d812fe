// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/listener.h"

#include <algorithm>
#include <chrono>
#include <span>

#include "link/net/net_name.h"
#include "link/port_names.h"
#include "monitor/latency.h"

namespace pelk::session {

namespace {

// One read takes what a USB adapter hands over at once, and more.
constexpr std::size_t kReadSize = 4096;

}  // namespace

int BitsPerChar(const link::LineState& line) {
  return 1 + line.byteSize + (line.parity != link::Parity::kNone ? 1 : 0) +
         (line.stopBits == link::StopBits::kTwo ? 2 : 1);
}

monitor::Settings MonitorSettingsFor(const link::LineState& line, monitor::Settings settings) {
  settings.baud = static_cast<int>(line.baudRate);
  settings.bitsPerChar = BitsPerChar(line);
  return settings;
}

Listener::Listener(Session& session, MicroClock& clock, const monitor::Settings& settings,
                   traffic::Record* record)
    : session_(session), clock_(clock), monitor_(settings), record_(record), buffer_(kReadSize) {
  base_.monoUs = clock_.NowUs();
  base_.wall = std::chrono::system_clock::now();
  const auto opened = session_.Opened();
  if (opened && !link::IsNetName(opened->name)) {
    const std::string path = link::DevicePath(opened->name, "/dev");
    if (const std::optional<int> ms = monitor::LatencyTimerMs(path)) {
      latencyWarning_ = monitor::LatencyWarning(path, *ms);
    }
  }
  if (!latencyWarning_.empty()) session_.Notice(latencyWarning_);
}

void Listener::Give(std::vector<monitor::Entry>& out, std::size_t from) {
  if (record_ == nullptr || out.size() == from) return;
  monitor::AddToRecord(*record_, std::span<const monitor::Entry>(out).subspan(from), base_);
}

Listener::End Listener::Run(std::int64_t untilUs, std::vector<monitor::Entry>& out) {
  const std::size_t from = out.size();
  struct Record {
    Listener& l;
    std::vector<monitor::Entry>& out;
    std::size_t from;
    ~Record() { l.Give(out, from); }
  } record{*this, out, from};
  for (;;) {
    const std::optional<std::int64_t> due = monitor_.NextDeadlineUs();
    const std::int64_t wake = due ? std::min(*due, untilUs) : untilUs;
    const Heard h = session_.WaitHeard(clock_, wake, buffer_);
    switch (h.kind) {
      case Heard::Kind::kBytes:
        monitor_.Feed(h.atUs, std::span<const std::uint8_t>(buffer_.data(), h.count), out);
        break;
      case Heard::Kind::kQuiet:
        monitor_.Tick(h.atUs, out);
        break;
      case Heard::Kind::kHungUp:
        monitor_.Flush(h.atUs, out);
        return End::kHungUp;
      case Heard::Kind::kCancelled:
        return End::kCancelled;
      case Heard::Kind::kNotListening:
        return End::kNotListening;
    }
    if (h.atUs >= untilUs) return End::kUntil;
    if (out.size() > from) return End::kEntries;
  }
}

void Listener::Flush(std::vector<monitor::Entry>& out) {
  const std::size_t from = out.size();
  monitor_.Flush(clock_.NowUs(), out);
  Give(out, from);
}

}  // namespace pelk::session
