// SPDX-License-Identifier: GPL-3.0-or-later
// How a frame is laid around what it carries. A framing wraps a request's
// PDU for a station, sizes a request or a reply from the bytes so far (so
// that an exchange can take a reply the moment it is complete instead of
// waiting for the line to fall silent), checks a frame and unwraps it into
// station and PDU. Every exchange carries its framing; nothing guesses one
// from a frame's length.
//
//   RTU         station, PDU, CRC-16 low byte first
//   seven-byte  letter, station, address, data, checksum (the reply has a
//               byte in front and echoes letter, station and address)
//   MBAP        a header with a length in front of station and PDU, no check
//
// Also the check of the echo a two-wire adapter hears of its own request.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/names.h"

namespace pelk::protocol {

struct ReplyLength {
  enum class Kind : std::uint8_t {
    kNeedMore,  // keep reading; expected says how many bytes in all, once known
    kComplete,  // soFar holds the whole frame (bytes beyond expected are the judge's)
    kUnknown,   // the framing cannot know: end the frame by the line's silence
  };
  Kind kind = Kind::kNeedMore;
  // The whole frame's length: with kComplete always; with kNeedMore once the
  // bytes that decide it have come, 0 before; 0 with kUnknown.
  std::size_t expected = 0;

  friend bool operator==(const ReplyLength&, const ReplyLength&) = default;
};

enum class FramingKind : std::uint8_t { kRtu, kSevenByte, kMbap };
// The header of a sampling run by what its frames went in: "seven-byte",
// "MODBUS RTU", "MODBUS TCP" (names.h's RunHeaderLabel for a line).
std::string_view RunHeaderLabel(FramingKind kind);

// Which way a frame went: the bus monitor reads every frame both ways.
enum class Direction : std::uint8_t { kRequest, kReply };

// How a whole reply stands to the request it follows.
enum class Fit : std::uint8_t {
  kAnswer,     // it answers the request (how well is the judge's to say)
  kLate,       // it answers an earlier request (MBAP: another transaction ID):
               // dropped as late bytes, and the wait goes on
  kBadHeader,  // its header contradicts itself or the request (MBAP): a bad reply
};

// A frame's station and what it carries. The seven-byte frame has no PDU
// apart from its station: there the PDU is the frame less its check, the
// station within it.
struct Unwrapped {
  std::uint8_t station = 0;
  std::span<const std::uint8_t> pdu;
};

class Framing {
 public:
  virtual ~Framing() = default;

  virtual FramingKind kind() const = 0;
  // Which protocol speaks through it: the seven-byte framing carries the
  // seven-byte protocol, RTU and MBAP carry MODBUS.
  virtual Protocol protocol() const = 0;

  // The whole request frame. RTU: station, PDU, CRC. Seven-byte: the PDU is
  // letter, address and data (five bytes; shorter ones are padded with 0),
  // the station goes in second place and the checksum last.
  virtual std::vector<std::uint8_t> Wrap(std::uint8_t station,
                                         std::span<const std::uint8_t> pdu) const = 0;

  // How long the reply to request is, from its bytes so far.
  virtual ReplyLength ExpectedReply(std::span<const std::uint8_t> request,
                                    std::span<const std::uint8_t> soFar) const = 0;
  // How long a request is, from its bytes so far.
  virtual ReplyLength ExpectedRequest(std::span<const std::uint8_t> soFar) const = 0;

  // Whether the frame's check holds: the CRC over all of it, the checksum
  // (a request's over bytes 0 to 5, a reply's over bytes 1 to 6), or the
  // header's own consistency where there is no check.
  virtual bool Checks(Direction direction, std::span<const std::uint8_t> frame) const = 0;

  // Station and PDU, without looking at the check; nullopt for a frame too
  // short to hold a station and a function code (or letter).
  virtual std::optional<Unwrapped> Unwrap(Direction direction,
                                          std::span<const std::uint8_t> frame) const = 0;

  // How a whole reply (as ExpectedReply sized it) stands to request. The
  // serial framings have no transaction to tell: every reply answers.
  virtual Fit Fits(std::span<const std::uint8_t> /*request*/,
                   std::span<const std::uint8_t> /*reply*/) const {
    return Fit::kAnswer;
  }
  // Whether the frames carry a check byte (CRC or checksum) that the form
  // can show; MBAP has none.
  virtual bool HasCheck() const { return true; }
};

// The framings of a serial line, and of a stream that carries its bytes
// unchanged.
const Framing& RtuFraming();
const Framing& SevenByteFraming();
// The serial line's framing of each protocol.
const Framing& LineFraming(Protocol protocol);

// The MODBUS rules for the length of a reply, from its PDU so far (function
// code first):
//   1, 2, 3, 4, 17: 2 + the byte count (PDU byte 1);
//   5, 6, 15, 16: 5;
//   an exception (bit 7 of the function code set): 2;
//   43 with MEI type 14: object by object (identification.h);
//   any other code: kUnknown.
// Until PDU byte 0 (and byte 1 where the byte count decides) has come:
// kNeedMore with expected 0. Lengths are of the PDU; a framing adds its own.
ReplyLength ExpectedReplyPdu(std::span<const std::uint8_t> pduSoFar);
// The same for a request's PDU: 1 to 6: 5; 15 and 16: 6 + the byte count
// (PDU byte 5); 17: 1; 43 with MEI type 14: 4; any other code: kUnknown.
ReplyLength ExpectedRequestPdu(std::span<const std::uint8_t> pduSoFar);

// A two-wire adapter hears its own request before the reply.
enum class Echo : std::uint8_t {
  kOk,       // received starts with the whole echo; the reply follows it
  kMissing,  // fewer bytes than the echo came, all of them as written (none too)
  kDiffers,  // a byte that came is not the one written
};
Echo CheckEcho(std::span<const std::uint8_t> written, std::span<const std::uint8_t> received);

}  // namespace pelk::protocol
