// SPDX-License-Identifier: GPL-3.0-or-later
// Finding the settings of a line that another master drives, without
// sending: the port is listened to at each line setting in turn for a
// dwell, and a setting is reported where the frames heard check. At the
// wrong rate or format the bytes heard are noise; now and then a few of
// them may check by chance, so a setting counts only where at least
// kListenMinFrames frames checked and they hold at least half the bytes
// heard. The window's Find dialog and pelk-cli find --listen run this plan.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/serial_port.h"
#include "monitor/monitor.h"
#include "session/listening.h"
#include "session/session.h"

namespace pelk::find {

inline constexpr std::uint64_t kListenMinFrames = 2;
inline constexpr std::uint32_t kDefaultDwellMs = 2000;

struct ListenPlan {
  std::string port;
  // Tried in this order (AllLines, LinesOf, or the caller's own).
  std::vector<link::LineState> lines;
  // The protocols listened for, the gaps and the time-out; the rate and
  // character time are each setting's own.
  monitor::Settings monitor{.protocols = monitor::Protocols::kAuto};
  std::uint32_t dwellMs = kDefaultDwellMs;
  // End at the first setting at which frames check.
  bool first = false;
};

// What was heard at one setting.
struct HeardAt {
  std::string port;
  link::LineState line;
  std::uint64_t bytes = 0;             // every byte read
  std::uint64_t frames = 0;            // frames that checked
  std::uint64_t frameBytes = 0;        // their bytes
  std::vector<std::uint8_t> stations;  // that sent or were asked in a frame that checked, in order
  std::vector<protocol::Protocol> protocols;  // of the frames that checked, in order

  // Whether frames check here (see the header).
  bool Checks() const { return frames >= kListenMinFrames && frameBytes * 2 >= bytes; }
};

// "ttyUSB0 19200 E_81: frames check (14 frames, MODBUS, stations 2, 5)".
std::string HeardText(const HeardAt& heard);

class ListenObserver {
 public:
  virtual ~ListenObserver() = default;
  // A setting is about to be listened to (index into the plan's lines).
  virtual void Listening(std::size_t /*index*/, const link::LineState& /*line*/) {}
  // What a setting sounded like, whether frames checked there or not.
  virtual void Heard(const HeardAt& /*heard*/) {}
};

struct ListenReport {
  enum class End : std::uint8_t {
    kAll,        // every setting was listened to (or the first found, with first)
    kCancelled,  // the clock was cancelled
    kPortLost,   // the port did not open, or hung up: reason says why
    kRefused,    // the session has a port open; or the plan has no settings
  };
  End end = End::kAll;
  std::string reason;
  std::vector<HeardAt> found;  // the settings at which frames check, in the plan's order
};

// Listens at each setting of the plan on session, which must have no port
// open: the port is opened for listening (session::Session::Listen) at each,
// and closed at the end. Nothing is sent.
ListenReport ListenForSettings(session::Session& session, session::MicroClock& clock,
                               const ListenPlan& plan, ListenObserver* observer = nullptr);

}  // namespace pelk::find
