// SPDX-License-Identifier: GPL-3.0-or-later
// Frames and exchanges for the traffic tests: built with the codecs, decoded
// the way the link decodes them, at fixed wall times.
#pragma once

#include <array>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "traffic/record.h"

namespace pelk::traffic::testing {

using Bytes = std::vector<std::uint8_t>;


inline Bytes Frame7(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t data) {
  std::array<std::uint8_t, protocol::kFrame7Len> f{};
  protocol::BuildFrame7(f, letter, id, address, data);
  return {f.begin(), f.end()};
}

// A controller's reply: position 0 unexamined, then the echo, the value and
// the checksum of positions 1 to 6.
inline Bytes Reply7(char letter, std::uint8_t id, std::uint16_t address, std::int16_t value) {
  const auto v = static_cast<std::uint16_t>(value);
  Bytes r = {0x00,
             static_cast<std::uint8_t>(letter),
             id,
             static_cast<std::uint8_t>(address >> 8),
             static_cast<std::uint8_t>(address),
             static_cast<std::uint8_t>(v >> 8),
             static_cast<std::uint8_t>(v)};
  r.push_back(protocol::Checksum8(std::span<const std::uint8_t>(r).subspan(1)));
  return r;
}

// RxResult as the link leaves it: 0 with nothing received, else the decoder's
// answer over what fits the receive buffer.
inline std::int32_t Decode(const Bytes& reply, bool modbus) {
  if (reply.empty()) return 0;
  std::int16_t regVal[protocol::kRegVals] = {};
  const auto judged =
      std::span<const std::uint8_t>(reply).first(std::min(reply.size(), protocol::kBufSize));
  return modbus ? protocol::DecodeModbusReply(judged, regVal)
                : protocol::CheckReply7(judged, regVal);
}

// 2026-12-15 09:00:00 UTC plus ms.
inline WallTime Wall(std::int64_t ms = 0) {
  return WallTime(std::chrono::seconds(1797325200) + std::chrono::milliseconds(ms));
}

// The framing a table's request was written in: its seven-byte requests are
// built by Frame7, every other is an RTU frame.
inline const protocol::Framing& AskedBy(std::span<const std::uint8_t> request) {
  return request.size() == protocol::kFrame7Len ? protocol::SevenByteFraming()
                                                : protocol::RtuFraming();
}

// Judge, with the request's framing as the tables write it and the reply's
// by the decoder it went through.
inline Verdict Judge(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
                     bool awaited, bool judgedAsModbus, std::int32_t rxResult,
                     std::size_t decoded = protocol::kBufSize) {
  return traffic::Judge(AskedBy(request), request,
                        protocol::LineFraming(judgedAsModbus ? protocol::Protocol::kModbus
                                                             : protocol::Protocol::kSevenByte),
                        reply, awaited, rxResult, decoded);
}

inline Exchange Awaited(const Bytes& request, const Bytes& reply, bool modbus,
                        std::int64_t writtenMs = 0, std::int64_t replyDoneMs = 0) {
  Exchange x;
  x.request = request;
  x.reply = reply;
  x.awaited = true;
  x.askedBy = &AskedBy(request);
  x.judgedBy =
      &protocol::LineFraming(modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte);
  x.rxResult = Decode(reply, modbus);
  x.wall = Wall(writtenMs);
  x.writtenMs = writtenMs;
  x.replyDoneMs = replyDoneMs;
  return x;
}

// Fixes the local time zone for the test's lifetime: a POSIX TZ rule needs
// no zone files.
class LocalZone {
 public:
  explicit LocalZone(const char* tz) {
    if (const char* old = std::getenv("TZ")) old_ = old;
    setenv("TZ", tz, 1);
    tzset();
  }
  ~LocalZone() {
    if (old_.empty()) {
      unsetenv("TZ");
    } else {
      setenv("TZ", old_.c_str(), 1);
    }
    tzset();
  }

 private:
  std::string old_;
};

}  // namespace pelk::traffic::testing
