// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor on a listening session: the bytes heard, with their read
// times, fed to a monitor::Monitor; the silence it waits for ticked at its
// deadlines, without spinning; its entries handed to the caller and, where
// a record is given, into the traffic record as heard, not sent. The window
// and pelk-cli monitor are adapters over this.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_line.h"
#include "monitor/heard.h"
#include "monitor/monitor.h"
#include "session/listening.h"
#include "session/session.h"
#include "traffic/record.h"

namespace pelk::session {

// The monitor's settings for a line: its rate and character time, the
// protocols, the gaps and time-out left as given.
monitor::Settings MonitorSettingsFor(const link::LineState& line, monitor::Settings settings);

// A character on the line: start bit, data bits, parity bit, stop bits.
int BitsPerChar(const link::LineState& line);

class Listener {
 public:
  // session listens already (Session::Listen); record may be null. An
  // adapter whose latency timer holds bytes back widens the settings'
  // deliveryUs to it, so that turnarounds say how exact they are.
  Listener(Session& session, MicroClock& clock, const monitor::Settings& settings,
           traffic::Record* record = nullptr);

  enum class End : std::uint8_t {
    kUntil,         // untilUs has passed
    kEntries,       // entries came out before untilUs: show them, then Run again
    kCancelled,     // the clock was cancelled (Ctrl-C, the window closing)
    kHungUp,        // the port hung up: everything held was flushed
    kNotListening,  // the session listens no more (closed meanwhile)
  };
  // Listens until untilUs on the clock, the first entries whose fate is
  // known, or another end above; the entries are appended to out (and go
  // into the record).
  End Run(std::int64_t untilUs, std::vector<monitor::Entry>& out);
  // Listening ends: the monitor gives out everything it holds.
  void Flush(std::vector<monitor::Entry>& out);

  const monitor::Monitor& monitor() const { return monitor_; }
  // When listening started on the monitor's clock, and on the wall clock.
  const monitor::TimeBase& timeBase() const { return base_; }

  // The warning for an adapter whose latency timer joins frames, told as a
  // notice when the listener starts (empty where there is none). The
  // device path is the one the port name stands for (a network port has none).
  const std::string& latencyWarning() const { return latencyWarning_; }

 private:
  // The port's adapter: its device path and latency timer, where it has one.
  struct Adapter {
    std::string path;
    std::optional<int> latencyMs;
  };
  static Adapter AdapterOf(Session& session);
  static monitor::Settings Delivered(monitor::Settings settings, const Adapter& adapter);
  Listener(Session& session, MicroClock& clock, const monitor::Settings& settings,
           traffic::Record* record, const Adapter& adapter);
  void Give(std::vector<monitor::Entry>& out, std::size_t from);

  Session& session_;
  MicroClock& clock_;
  monitor::Monitor monitor_;
  traffic::Record* record_;
  monitor::TimeBase base_;
  std::string latencyWarning_;
  std::vector<std::uint8_t> buffer_;
  std::int64_t lastFedUs_ = 0;  // the read time the monitor was last fed
};

}  // namespace pelk::session
