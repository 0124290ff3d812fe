// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/entry.h"

namespace pelk::traffic {

// Request and reply sit back to back in bytes_, with requestLen_ marking where the reply starts:
// an 8-byte request and a 7-byte reply give 15 bytes and requestLen_ 8, so reply() is the last 7.
// For the shrink rule, a buffer of capacity 10000 reused for 100 bytes is freed, since 100 < 2500.
void Entry::SetBytes(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply) {
  const std::size_t n = request.size() + reply.size();
  // A slot that once held a flood of bytes gives that storage back when reused.
  if (bytes_.capacity() > 4096 && n < bytes_.capacity() / 4)
    std::vector<std::uint8_t>().swap(bytes_);
  // assign replaces the old contents and the reply is appended after it, so request() reads
  // exactly the first requestLen_ bytes.
  bytes_.assign(request.begin(), request.end());
  bytes_.insert(bytes_.end(), reply.begin(), reply.end());
  requestLen_ = request.size();
}

std::string_view OutcomeWord(Outcome outcome) {
  switch (outcome) {
    case Outcome::kOk:
      return "ok";
    case Outcome::kNoReply:
      return "no reply";
    case Outcome::kBadCheck:
      return "bad check";
    case Outcome::kTooShort:
      return "too short";
    case Outcome::kException:
      return "exception";
    case Outcome::kNotAwaited:
      return "not awaited";
    case Outcome::kAnswersAnother:
      return "answers another request";
    case Outcome::kEchoMissing:
      return "echo missing";
    case Outcome::kEchoDiffers:
      return "echo differs";
    case Outcome::kNotSent:
      return "not sent";
    case Outcome::kBadHeader:
      return "bad header";
    case Outcome::kReplyWithoutRequest:
      return "reply without request";
    case Outcome::kNoise:
      return "noise";
  }
  // Reached only by a value no case names, such as one cast from an integer.
  return "";
}

std::string_view EventText(Event event) {
  switch (event) {
    case Event::kOpened:
      return "port opened";
    case Event::kClosed:
      return "port closed";
    case Event::kHangUp:
      return "hang-up";
    case Event::kLateBytes:
      return "late bytes dropped";
    case Event::kOpenFailed:
      return "open failed";
    case Event::kNotice:
      return "notice";
    case Event::kWriteFailed:
      return "write failed";
  }
  return "";
}

std::string OutcomeText(const Entry& entry) {
  if (entry.isEvent) return std::string(EventText(entry.event));
  std::string text(OutcomeWord(entry.outcome));
  if (entry.outcome == Outcome::kException) text += " " + std::to_string(entry.exceptionCode);
  return text;
}

bool IsFailure(const Entry& entry) {
  if (entry.isEvent)
    return entry.event == Event::kHangUp || entry.event == Event::kOpenFailed ||
           entry.event == Event::kLateBytes || entry.event == Event::kWriteFailed;
  // kNotAwaited is no failure, since nothing was read for it; opened, closed and notice events are
  // not failures either.
  return entry.outcome != Outcome::kOk && entry.outcome != Outcome::kNotAwaited;
}

}  // namespace pelk::traffic
