// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/mbap.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace pelk::protocol {
namespace {

using Kind = ReplyLength::Kind;
using ByteView = std::span<const std::uint8_t>;
using PduRule = ReplyLength (*)(ByteView);

// Reads a 16-bit value with the high byte first from bytes at and at + 1. The caller must make
// sure both bytes exist.
std::uint16_t Word(ByteView bytes, std::size_t at) {
  return static_cast<std::uint16_t>((bytes[at] << 8) | bytes[at + 1]);
}

// A protocol ID and length that a MODBUS frame can have.
bool HeaderInRange(std::uint16_t protocol, std::uint16_t length) {
  // A length of 0 would leave no room for a unit ID, and anything over kMbapMaxLength is more than
  // a unit ID plus the largest PDU.
  return protocol == 0 && length >= 1 && length <= kMbapMaxLength;
}

// Shared by ExpectedReply and ExpectedRequest, which differ only in the PDU rule they pass. For
// example, a header length of 6 on a read request gives end = 12, and the request rule's 5 gives 7
// + 5, also 12.
ReplyLength Size(ByteView soFar, PduRule rule) {
  const std::size_t have = soFar.size();
  if (have < kMbapPrefixLen) return {Kind::kNeedMore, 0};
  const std::uint16_t length = Word(soFar, 4);
  // Declaring the frame complete at six bytes stops the read without trusting the length.
  if (!HeaderInRange(Word(soFar, 2), length)) return {Kind::kComplete, kMbapPrefixLen};
  std::size_t end = kMbapPrefixLen + length;
  // Runs only once at least one PDU byte has come after the unit ID.
  if (have > kMbapHeaderLen) {
    // Only the PDU's bytes within the length count: beyond it the next
    // frame begins.
    const ByteView pdu = soFar.subspan(kMbapHeaderLen, std::min(have, end) - kMbapHeaderLen);
    const ReplyLength own = rule(pdu);
    // An expected of 0 means the rule cannot tell yet, so it never shortens end. If a header says
    // 10 but the PDU is a function 6 request, end becomes min(16, 12) = 12.
    if (own.kind != Kind::kUnknown && own.expected != 0) {
      end = std::min(end, kMbapHeaderLen + own.expected);
    }
  }
  return {have >= end ? Kind::kComplete : Kind::kNeedMore, end};
}

// Used by both Checks and Fits, so the two judge a header by the same rules.
bool HeaderHolds(Direction direction, ByteView frame) {
  const auto header = ReadMbapHeader(frame);
  if (!header || !HeaderInRange(header->protocol, header->length)) return false;
  // The frame must hold exactly the counted bytes; any surplus or shortfall fails.
  if (header->length != frame.size() - kMbapPrefixLen) return false;
  const PduRule rule = direction == Direction::kReply ? ExpectedReplyPdu : ExpectedRequestPdu;
  // ReadMbapHeader has already made sure there are seven bytes. An empty PDU here makes the rule
  // return kNeedMore, and that gives false.
  const ReplyLength own = rule(frame.subspan(kMbapHeaderLen));
  switch (own.kind) {
    case Kind::kUnknown:
      return true;
    case Kind::kComplete:
      // The length field also counts the unit ID, so the PDU is one byte shorter than it.
      return own.expected == header->length - 1u;
    case Kind::kNeedMore:
      return false;  // the length ends the PDU before its own rule does
  }
  return false;
}

}  // namespace

std::optional<MbapHeader> ReadMbapHeader(ByteView frame) {
  if (frame.size() < kMbapHeaderLen) return std::nullopt;
  return MbapHeader{Word(frame, 0), Word(frame, 2), Word(frame, 4), frame[6]};
}

std::vector<std::uint8_t> MbapFraming::Wrap(std::uint8_t station, ByteView pdu) const {
  // next_ is mutable so that the const Wrap can advance it. The post-increment writes the current
  // value into the header.
  const std::uint16_t transaction = next_++;  // 16 bits: 65535 is followed by 0
  const auto length = static_cast<std::uint16_t>(1 + pdu.size());
  std::vector<std::uint8_t> frame = {Hi(transaction), Lo(transaction), 0,      0,
                                     Hi(length),      Lo(length),      station};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

ReplyLength MbapFraming::ExpectedReply(ByteView /*request*/, ByteView soFar) const {
  // Read from the reply itself: Fits compares it with the request.
  return Size(soFar, ExpectedReplyPdu);
}

ReplyLength MbapFraming::ExpectedRequest(ByteView soFar) const {
  return Size(soFar, ExpectedRequestPdu);
}

bool MbapFraming::Checks(Direction direction, ByteView frame) const {
  return HeaderHolds(direction, frame);
}

std::optional<Unwrapped> MbapFraming::Unwrap(Direction /*direction*/, ByteView frame) const {
  if (frame.size() < kMbapHeaderLen + 1) return std::nullopt;
  return Unwrapped{frame[6], frame.subspan(kMbapHeaderLen)};
}

// The header is checked first, so a reply with a bad header is kBadHeader even when its
// transaction ID differs.
Fit MbapFraming::Fits(ByteView request, ByteView reply) const {
  if (!HeaderHolds(Direction::kReply, reply)) return Fit::kBadHeader;
  const auto asked = ReadMbapHeader(request);
  if (!asked) return Fit::kAnswer;
  // HeaderHolds returned true only after ReadMbapHeader found seven bytes, so this header is
  // present.
  const MbapHeader got = *ReadMbapHeader(reply);
  if (got.transaction != asked->transaction) return Fit::kLate;
  // The unit is compared only once the transaction IDs match.
  if (got.unit != asked->unit) return Fit::kBadHeader;
  return Fit::kAnswer;
}

}  // namespace pelk::protocol
