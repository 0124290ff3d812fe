// SPDX-License-Identifier: GPL-3.0-or-later
// One entry of the traffic record: an exchange on the line (the request as
// written, the reply as received, how it went) or an event of the port.
// Plain data: the record owns the entries, the writers turn them into text.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/names.h"

namespace pelk::traffic {

using Protocol = protocol::Protocol;

// How an exchange went. kException carries its code in Entry::exceptionCode.
enum class Outcome : std::uint8_t {
  kOk,
  kNoReply,
  kBadCheck,
  kTooShort,
  kException,
  kNotAwaited,
  kAnswersAnother,
  // A two-wire adapter hears its own request first: the exchange checks that
  // echo before the reply is judged (protocol::CheckEcho).
  kEchoMissing,
  kEchoDiffers,
  // The request never went out whole: the write or its drain failed or
  // timed out. The record has the system's reason in an event beside it.
  kNotSent,
  // A framing without a check (MBAP) whose header contradicts itself.
  kBadHeader,
  // Heard on a line another master drives (the bus monitor): a reply with
  // no request before it, and bytes that form no frame that checks.
  kReplyWithoutRequest,
  kNoise,
};

// kNotice: something the operator should know that is no exchange: a command
// refused before it sent anything, a port setting the driver lacks.
// kWriteFailed: a request's write or drain failed, with the system's reason.
enum class Event : std::uint8_t {
  kOpened,
  kClosed,
  kHangUp,
  kLateBytes,
  kOpenFailed,
  kNotice,
  kWriteFailed,
};

class Entry {
 public:
  std::uint64_t seq = 0;  // monotonic over the record's life, never reused
  std::chrono::system_clock::time_point wall{};
  // Since the port was opened; absent while no port is open.
  std::optional<std::int64_t> elapsedMs;
  bool isEvent = false;
  // Heard on the line, not sent: an exchange between another master and a
  // controller, or noise (the bus monitor's entries).
  bool heard = false;
  // Exchanges only.
  Protocol protocol = Protocol::kSevenByte;
  Outcome outcome = Outcome::kOk;
  std::uint8_t exceptionCode = 0;
  // From the request written to the reply complete; absent when nothing came.
  std::optional<std::int32_t> responseMs;
  // Events only.
  Event event = Event::kOpened;
  // Exchanges: the one-line meaning. Events: the port, its settings or why it failed.
  std::string meaning;

  std::span<const std::uint8_t> request() const { return {bytes_.data(), requestLen_}; }
  std::span<const std::uint8_t> reply() const {
    return std::span<const std::uint8_t>(bytes_).subspan(requestLen_);
  }
  // Both byte runs share one buffer, which keeps its storage when the entry
  // is reused (unless an unusually long reply left it far too large).
  void SetBytes(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply);

 private:
  std::vector<std::uint8_t> bytes_;
  std::size_t requestLen_ = 0;
};

// The outcome word without its exception code: "ok", ..., "exception", ...
std::string_view OutcomeWord(Outcome outcome);
std::string_view EventText(Event event);  // "port opened", "hang-up", ...
// What the outcome column says: "exception 2", "no reply", "port opened".
std::string OutcomeText(const Entry& entry);
// Whether the entry shows a fault: a failed exchange, a hang-up, a failed
// open, or late bytes (a reply that came after its exchange had ended).
bool IsFailure(const Entry& entry);

}  // namespace pelk::traffic
