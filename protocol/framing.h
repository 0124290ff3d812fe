// SPDX-License-Identifier: GPL-3.0-or-later
// Where a reply ends, from the protocol's framing, so that an exchange can
// take a reply the moment it is complete instead of waiting for the line to
// fall silent; and the check of the echo a two-wire adapter hears of its own
// request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "protocol/names.h"

namespace pelk::protocol {

// Seven-byte frames are always seven bytes long; MODBUS requests never are
// (function 17 has four bytes, every other at least eight).
Protocol RequestProtocol(std::span<const std::uint8_t> request);

struct ReplyLength {
  enum class Kind : std::uint8_t {
    kNeedMore,  // keep reading; expected says how many bytes in all, once known
    kComplete,  // soFar holds the whole reply (bytes beyond expected are the judge's)
    kUnknown,   // this table cannot know: end the reply by the line's silence
  };
  Kind kind = Kind::kNeedMore;
  // The whole reply's length: with kComplete always; with kNeedMore once the
  // bytes that decide it have come, 0 before; 0 with kUnknown.
  std::size_t expected = 0;

  friend bool operator==(const ReplyLength&, const ReplyLength&) = default;
};

// request: the frame written; soFar: the reply bytes received until now.
//
// Seven-byte (a seven-byte request): the reads 'R' and 'r' get the eight-byte
// reply. Every other letter (M, W, w) awaits nothing: kComplete with
// expected 0, at once.
//
// MODBUS (any other request): the length is read from the reply itself, from
// its function code on, whatever the request asked (the judge compares the
// two afterwards):
//   1, 2, 3, 4, 17: 5 + the byte count (reply byte 2);
//   5, 6, 15, 16: 8;
//   an exception (bit 7 of the function code set): 5;
//   any other code: kUnknown.
// Until reply byte 1 (and byte 2 where the byte count decides) has come:
// kNeedMore with expected 0.
ReplyLength ExpectedReply(std::span<const std::uint8_t> request,
                          std::span<const std::uint8_t> soFar);
// The MODBUS rules alone, for a reply whatever its request.
ReplyLength ExpectedModbusReply(std::span<const std::uint8_t> soFar);

// A two-wire adapter hears its own request before the reply.
enum class Echo : std::uint8_t {
  kOk,       // received starts with the whole echo; the reply follows it
  kMissing,  // fewer bytes than the echo came, all of them as written (none too)
  kDiffers,  // a byte that came is not the one written
};
Echo CheckEcho(std::span<const std::uint8_t> written, std::span<const std::uint8_t> received);

}  // namespace pelk::protocol
