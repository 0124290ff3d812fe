// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/exchange_tap.h"

#include <time.h>

namespace pelk::cli {

namespace {
// Station, function code with the top bit set, exception code, CRC.
constexpr std::size_t kExceptionLen = 5;
constexpr std::uint8_t kExceptionBit = 0x80;
}  // namespace

std::int64_t UnixMs() {
  timespec ts{};
  clock_gettime(CLOCK_REALTIME, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

void ExchangeTap::FrameWritten(const link::WrittenFrame& frame) {
  Entry& e = entries_.emplace_back();
  e.request.assign(frame.bytes.begin(), frame.bytes.end());
  e.awaitsReply = frame.awaitsReply;
  e.unixMs = UnixMs();
}

void ExchangeTap::ReplyRead(const link::ReadReply& reply) {
  if (entries_.empty()) return;
  Entry& e = entries_.back();
  e.replied = true;
  e.reply.assign(reply.bytes.begin(), reply.bytes.end());
  e.kept = reply.kept;
  e.modbus = reply.modbus;
  e.rxResult = reply.rxResult;
}

Outcome Judge(const ExchangeTap::Entry& entry, std::uint8_t& exceptionCode) {
  if (!entry.awaitsReply) return Outcome::kSent;
  if (!entry.replied || entry.kept == 0) return Outcome::kNoReply;
  if (entry.rxResult > 0) return Outcome::kOk;
  if (entry.rxResult < 0) return Outcome::kBadReply;
  // RxResult 0 with bytes: the decoder found the CRC good but no values. An
  // exception reply says so in its function code; anything else (a function
  // never asked for, a count of zero) is no answer to the request.
  if (entry.modbus && entry.kept >= kExceptionLen && (entry.reply[1] & kExceptionBit) != 0) {
    exceptionCode = entry.reply[2];
    return Outcome::kException;
  }
  return Outcome::kBadReply;
}

}  // namespace pelk::cli
