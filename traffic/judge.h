// SPDX-License-Identifier: GPL-3.0-or-later
// How an exchange went, judged from its bytes alone: the outcome the record
// shows and a one-line meaning such as "R id 2 reg 128 → 250". Pure.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "traffic/entry.h"

namespace pelk::traffic {

struct Verdict {
  Outcome outcome = Outcome::kOk;
  std::uint8_t exceptionCode = 0;  // with kException
  std::string meaning;
};

// askedBy: the framing the request was written in; request: the bytes
// written. judgedBy: the framing the reply was checked and unwrapped by
// (the form decides at decode time by its MODBUS box, so a seven-byte "r"
// can be judged as MODBUS); reply: every byte received. decoded: how many of
// them reached the decoder, and so are judged: protocol::kBufSize (RxBuf) for
// the form's exchanges, the whole length (reply.size(), or more) for the fast
// exchange, which decodes the whole reply.
// awaited: false for the seven-byte M, W and w frames, after which nothing is
// read. rxResult: what the decoder gave; -1 says it refused the reply, and
// the bytes say whether for its check or its length.
//
// The link accepts any reply that passes its check; the record also compares
// what the reply echoes with what was asked, and a reply that passes its
// check but echoes something else "answers another request":
//   seven-byte: the letter, device id and address (reply bytes 1 to 4);
//   MODBUS: the station and the function (an exception's without bit 7);
//     for functions 1 and 2 the byte count against ceil(quantity / 8), for 3
//     and 4 against 2 x quantity, so a reply announcing 0 registers, or any
//     other count, answers a request for that many; for 5, 6, 15 and 16 the
//     echoed address and value or quantity; for 17 nothing more;
//   a reply judged in the other protocol than its request's.
// A MODBUS reply that checks but has no room for station and function, with
// fewer bytes than its function code and byte count announce (the framing's
// ExpectedReply), or an exception reply without its code, is "too short".
//
// Meanings list at most 16 values, then "…".
Verdict Judge(const protocol::Framing& askedBy, std::span<const std::uint8_t> request,
              const protocol::Framing& judgedBy, std::span<const std::uint8_t> reply, bool awaited,
              std::int32_t rxResult, std::size_t decoded = protocol::kBufSize);

// What the echo check (protocol::CheckEcho) makes of an exchange:
// kEchoMissing or kEchoDiffers; kOk for a whole echo, after which the reply
// that follows it is judged.
Outcome EchoOutcome(protocol::Echo echo);

}  // namespace pelk::traffic
