// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/listening.h"

#include <chrono>
#include <utility>

#include "protocol/framing.h"

namespace pelk::session {

// steady_clock counts from an unspecified start, which MicroClock allows; only differences between
// two readings carry meaning.
std::int64_t SteadyMicroClock::NowUs() {
  return std::chrono::duration_cast<std::chrono::microseconds>(
             std::chrono::steady_clock::now().time_since_epoch())
      .count();
}

ListeningPort::ListeningPort(std::unique_ptr<link::Port> port) : port_(std::move(port)) {}

// Nothing reaches the wrapped port. written is zeroed, and the refusal is stored so LastFailure
// can report it.
bool ListeningPort::Write(const std::uint8_t* /*src*/, std::size_t /*n*/, std::size_t& written) {
  written = 0;
  refused_ = {link::FailureKind::kWriteFailed, std::string(kListeningRefusal)};
  return false;
}

const link::OpenFailure& ListeningPort::LastFailure() const {
  // A refused write is this port's own failure; anything else is the port's.
  const link::OpenFailure& own = port_->LastFailure();
  // When the wrapped port has a failure of its own, that failure is reported; refused_ shows only
  // when the port reports none.
  return own.kind != link::FailureKind::kNone ? own : refused_;
}

std::string ListenRefusal(const std::string& name, link::Port& port) {
  const protocol::Framing* framing = port.FramingOf(protocol::Protocol::kModbus);
  // A port with no MODBUS framing at all, or one whose framing is not MBAP, gives an empty string
  // and may be listened to. Only an MBAP framing is refused.
  if (framing != nullptr && framing->kind() != protocol::FramingKind::kMbap) return {};
  return name +
         ": MODBUS TCP carries no line to listen to; listen through rtu+tcp:// or rfc2217://";
}

}  // namespace pelk::session
