// SPDX-License-Identifier: GPL-3.0-or-later
// MODBUS over TCP: every frame carries a seven-byte header in front of its
// PDU and no check, since TCP already guards the bytes.
//
//   bytes 0-1  transaction ID, high byte first: the client's count, echoed
//   bytes 2-3  protocol ID, 0 for MODBUS
//   bytes 4-5  length: the bytes that follow (unit ID and PDU), 1 to 254
//   byte  6    unit ID: the station behind a gateway (the form's ID box)
//   bytes 7-   the PDU, at most 253 bytes as on a serial line
//
// The header is the only thing that can tell a reply from a late one or
// from the stream falling out of step, so its consistency stands in for a
// check: the protocol ID, the length against the bytes that came, and the
// length against the PDU's own length rules where those know.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "protocol/framing.h"

namespace pelk::protocol {

// Bytes in front of the PDU, and those of them before the counted ones.
inline constexpr std::size_t kMbapHeaderLen = 7;
inline constexpr std::size_t kMbapPrefixLen = 6;
// The largest length field: the unit ID and a PDU of 253 bytes.
inline constexpr std::uint16_t kMbapMaxLength = 254;
// The longest frame a length field in range announces.
inline constexpr std::size_t kMbapMaxFrame = kMbapPrefixLen + kMbapMaxLength;

struct MbapHeader {
  std::uint16_t transaction = 0;
  std::uint16_t protocol = 0;
  std::uint16_t length = 0;
  std::uint8_t unit = 0;

  friend bool operator==(const MbapHeader&, const MbapHeader&) = default;
};

// The header's fields as they stand, whether or not they make sense;
// nullopt under seven bytes.
std::optional<MbapHeader> ReadMbapHeader(std::span<const std::uint8_t> frame);

// One object per connection: it counts the transaction IDs of the requests
// it wraps. Not for sharing between threads.
class MbapFraming final : public Framing {
 public:
  explicit MbapFraming(std::uint16_t firstTransaction = 0) : next_(firstTransaction) {}

  FramingKind kind() const override { return FramingKind::kMbap; }
  Protocol protocol() const override { return Protocol::kModbus; }

  // Header and PDU, the header's transaction ID the next of this
  // connection's. The count goes from 65535 back to 0: the field is an
  // opaque 16-bit tag that a server only echoes, and 0 is as good as any.
  // A PDU over 253 bytes gets the length it has, which the reader calls a
  // bad header: nothing is cut off unseen.
  std::vector<std::uint8_t> Wrap(std::uint8_t station,
                                 std::span<const std::uint8_t> pdu) const override;

  // From the length field once the six bytes up to it are in, kNeedMore
  // with 0 before. A header no MODBUS frame has (a protocol ID other than
  // 0, a length of 0 or over 254) ends the frame at those six bytes: the
  // length cannot be trusted, and waiting for up to 65 KB of it would hold
  // the exchange for nothing. A PDU whose own length rule ends it before
  // the length field says ends the frame there too, so that a miscounted
  // length costs no wait for bytes that never come. Either way Checks and
  // Fits call the frame a bad header.
  ReplyLength ExpectedReply(std::span<const std::uint8_t> request,
                            std::span<const std::uint8_t> soFar) const override;
  ReplyLength ExpectedRequest(std::span<const std::uint8_t> soFar) const override;

  // The header's consistency: protocol ID 0, a length of 1 to 254 that is
  // the number of bytes after it, and the PDU's length rule (ExpectedReplyPdu
  // or ExpectedRequestPdu) agreeing with it where the rule knows; a PDU too
  // short for its own rule (none at all too) disagrees.
  bool Checks(Direction direction, std::span<const std::uint8_t> frame) const override;

  // Station = unit ID, PDU = the bytes after the header; nullopt under
  // eight bytes.
  std::optional<Unwrapped> Unwrap(Direction direction,
                                  std::span<const std::uint8_t> frame) const override;

  // kBadHeader for a reply whose header does not check (above), kLate for
  // one with another transaction ID than the request's (whatever its unit:
  // it answers an earlier request), kBadHeader for another unit ID,
  // kAnswer otherwise. A request without a header leaves the reply's header
  // to be judged alone.
  Fit Fits(std::span<const std::uint8_t> request,
           std::span<const std::uint8_t> reply) const override;
  bool HasCheck() const override { return false; }

  // The transaction ID the next Wrap writes.
  std::uint16_t NextTransaction() const { return next_; }

 private:
  mutable std::uint16_t next_;
};

}  // namespace pelk::protocol
