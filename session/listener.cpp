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
// A read this long past the deadline it woke for means this process was not
// running (a loaded machine): what it finds may have come at any time before.
constexpr std::int64_t kLateWakeUs = 5000;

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

Listener::Adapter Listener::AdapterOf(Session& session) {
  Adapter adapter;
  const auto opened = session.Opened();
  if (opened && !link::IsNetName(opened->name)) {
    adapter.path = link::DevicePath(opened->name, "/dev");
    adapter.latencyMs = monitor::LatencyTimerMs(adapter.path);
  }
  return adapter;
}

monitor::Settings Listener::Delivered(monitor::Settings settings, const Adapter& adapter) {
  // A byte may be read up to the latency timer after it was on the line.
  if (adapter.latencyMs) {
    settings.deliveryUs =
        std::max<std::int64_t>(settings.deliveryUs, std::int64_t{*adapter.latencyMs} * 1000);
  }
  return settings;
}

Listener::Listener(Session& session, MicroClock& clock, const monitor::Settings& settings,
                   traffic::Record* record)
    : Listener(session, clock, settings, record, AdapterOf(session)) {}

Listener::Listener(Session& session, MicroClock& clock, const monitor::Settings& settings,
                   traffic::Record* record, const Adapter& adapter)
    : session_(session),
      clock_(clock),
      monitor_(Delivered(settings, adapter)),
      record_(record),
      buffer_(kReadSize) {
  base_.monoUs = clock_.NowUs();
  base_.wall = std::chrono::system_clock::now();
  if (adapter.latencyMs) {
    latencyWarning_ = monitor::LatencyWarning(adapter.path, *adapter.latencyMs);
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
      case Heard::Kind::kBytes: {
        // Silence is what a look that found nothing saw. Bytes found by a
        // wake that came late for its deadline are taken as come just
        // before it, so that a late reader never cuts a frame the line
        // delivered in time.
        std::int64_t at = h.atUs;
        if (at - wake > kLateWakeUs) at = std::max(wake - 1, lastFedUs_);
        lastFedUs_ = at;
        monitor_.Feed(at, std::span<const std::uint8_t>(buffer_.data(), h.count), out);
        break;
      }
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
