// SPDX-License-Identifier: GPL-3.0-or-later
// What pelk-sim needs of MBAP as a MODBUS TCP server (protocol/mbap.h has
// the framing): where a request ends in the stream, which a server takes by
// the length field alone, and the answer put back under a header.
// The header is seven bytes, big-endian: transaction ID, protocol ID (0 for
// MODBUS), the length of what follows it (unit ID and PDU), the unit ID.
// There is no check: the TCP stream has its own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/mbap.h"

namespace pelk::sim {

using protocol::kMbapHeaderLen;
using protocol::kMbapMaxLength;
// "Gateway target device failed to respond": what a gateway answers for a
// unit ID behind which nothing answers.
inline constexpr std::uint8_t kGatewayTargetFailed = 0x0B;

struct MbapRequest {
  enum class Take : std::uint8_t {
    kNeedMore,  // not yet whole
    kWhole,     // size bytes at the front are one request
    kBad,       // a header no request has: the stream cannot be followed
  };
  Take take = Take::kNeedMore;
  std::size_t size = 0;  // the whole frame's, with kWhole
  std::uint16_t transaction = 0;
  std::uint8_t unit = 0;
  std::span<const std::uint8_t> pdu;  // within the bytes given, with kWhole
};

// The request at the front of a stream's bytes so far. A protocol ID other
// than 0, or a length that leaves no function code (under 2) or is over
// kMbapMaxLength, is kBad as soon as the header's first six bytes are in.
MbapRequest TakeMbapRequest(std::span<const std::uint8_t> soFar);

// The frame of an answer: the header and the PDU. shortLength writes a
// length one less than what follows (pelk-sim's --bad-check, since the
// header has no check to break): a length that disagrees with the PDU.
std::vector<std::uint8_t> MbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                    std::span<const std::uint8_t> pdu, bool shortLength = false);

}  // namespace pelk::sim
