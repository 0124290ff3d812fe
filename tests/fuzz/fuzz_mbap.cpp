// SPDX-License-Identifier: GPL-3.0-or-later
// What a MODBUS TCP server sends: a stream of arbitrary bytes, cut into
// frames by the MBAP framing's length rule the way an exchange takes them,
// each frame checked, unwrapped and fitted to the request it follows. The
// framing reads only the frame's bytes, never asks for more than a header
// and 254 bytes, ends every frame it starts at six bytes or more, and its
// check, unwrap and fit agree with each other and with the header.
//
// Input: the first transaction ID (2 bytes), the unit asked (1 byte), then
// the stream.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "protocol/framing.h"
#include "protocol/mbap.h"
#include "protocol/modbus.h"

namespace {

using pelk::protocol::Direction;
using pelk::protocol::Fit;
using pelk::protocol::MbapFraming;
using pelk::protocol::ReadMbapHeader;
using pelk::protocol::ReplyLength;
using Kind = ReplyLength::Kind;
using ByteView = std::span<const std::uint8_t>;

void Require(bool holds) {
  if (!holds) std::abort();
}

bool Inside(ByteView part, ByteView whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

// A length rule's answer on soFar: bounded, "complete" only over bytes
// that came, "more" only for bytes still to come; and every shorter prefix
// of a complete frame is still "more", so a frame is taken the moment it
// is whole and not before.
template <typename Size>
void Lengths(ByteView soFar, Size size) {
  const ReplyLength l = size(soFar);
  Require(l.kind != Kind::kUnknown);  // the length field always decides
  Require(l.expected <= pelk::protocol::kMbapMaxFrame);
  if (l.kind == Kind::kNeedMore) {
    Require(l.expected == 0 ? soFar.size() < pelk::protocol::kMbapPrefixLen
                            : l.expected > soFar.size());
    return;
  }
  Require(l.expected >= pelk::protocol::kMbapPrefixLen && l.expected <= soFar.size());
  // the bytes behind the frame are the next frame's: they change nothing
  Require(size(soFar.first(l.expected)) == l);
  for (std::size_t n = 0; n < l.expected; ++n)
    Require(size(soFar.first(n)).kind == Kind::kNeedMore);
}

void Frame(const MbapFraming& framing, ByteView request, ByteView frame, Fit fit) {
  const bool checks = framing.Checks(Direction::kReply, frame);
  const auto header = ReadMbapHeader(frame);
  const auto asked = ReadMbapHeader(request);
  const auto unwrapped = framing.Unwrap(Direction::kReply, frame);
  if (unwrapped) {
    Require(!unwrapped->pdu.empty() && Inside(unwrapped->pdu, frame));
    Require(header && unwrapped->station == header->unit);
  }
  if (checks) {
    Require(header && header->protocol == 0 && header->length == frame.size() - 6);
    Require(unwrapped && unwrapped->pdu.size() + 1 == header->length);
    // the PDU is whole by its own rule too, where the rule knows
    const ReplyLength own = pelk::protocol::ExpectedReplyPdu(unwrapped->pdu);
    Require(own.kind == Kind::kUnknown ||
            own == ReplyLength{Kind::kComplete, unwrapped->pdu.size()});
  }
  switch (fit) {
    case Fit::kAnswer:
      Require(checks && header->transaction == asked->transaction && header->unit == asked->unit);
      break;
    case Fit::kLate:
      Require(checks && header->transaction != asked->transaction);
      break;
    case Fit::kBadHeader:
      Require(!checks ||
              (header->transaction == asked->transaction && header->unit != asked->unit));
      break;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 3) return 0;
  const MbapFraming framing(static_cast<std::uint16_t>((data[0] << 8) | data[1]));
  const std::uint8_t unit = data[2];
  const auto pdu = pelk::protocol::MbReadPdu(pelk::protocol::kMbReadHolding, 0, 1);

  // One request is waited on past late replies; an answer or a bad header
  // ends its exchange, and the next request gets the next transaction ID.
  std::uint16_t transaction = framing.NextTransaction();
  std::vector<std::uint8_t> request = framing.Wrap(unit, pdu);
  ByteView rest(data + 3, size - 3);
  while (true) {
    const auto sent = ReadMbapHeader(request);
    Require(sent && sent->transaction == transaction && sent->protocol == 0 &&
            sent->length == pdu.size() + 1 && sent->unit == unit);
    Require(framing.Checks(Direction::kRequest, request));

    Lengths(rest, [&](ByteView b) { return framing.ExpectedRequest(b); });
    Lengths(rest, [&](ByteView b) { return framing.ExpectedReply(request, b); });
    const ReplyLength l = framing.ExpectedReply(request, rest);
    if (l.kind != Kind::kComplete) break;
    const ByteView frame = rest.first(l.expected);
    framing.Checks(Direction::kRequest, frame);
    const Fit fit = framing.Fits(request, frame);
    Frame(framing, request, frame, fit);
    rest = rest.subspan(l.expected);
    if (fit != Fit::kLate) {
      transaction = static_cast<std::uint16_t>(transaction + 1);
      request = framing.Wrap(unit, pdu);
    }
  }
  return 0;
}
