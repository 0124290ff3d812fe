// SPDX-License-Identifier: GPL-3.0-or-later
// How an exchange went, judged from its bytes alone: the outcome the record
// shows and a one-line meaning such as "R id 2 reg 128 → 250". Pure.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "traffic/entry.h"

namespace pelk::traffic {

struct Verdict {
  Outcome outcome = Outcome::kOk;
  std::uint8_t exceptionCode = 0;  // with kException
  std::string meaning;
};

// Seven-byte frames are always seven bytes long, MODBUS requests at least eight.
Protocol RequestProtocol(std::span<const std::uint8_t> request);

// request: the bytes written. reply: every byte received; only the first
// protocol::kBufSize of them reach the decoder, so only those are judged.
// awaited: false for the seven-byte M, W and w frames, after which nothing is
// read. judgedAsModbus: whether the reply went through the MODBUS decoder or
// the seven-byte check (the form decides at decode time, so a seven-byte "r"
// can be judged as MODBUS). rxResult: what the decoder gave; -1 says it
// refused the reply, and the bytes say whether for its check or its length.
//
// The link accepts any reply that passes its check; the record also compares
// what the reply echoes with what was asked, and a reply that passes its
// check but echoes something else "answers another request":
//   seven-byte: the letter, device id and address (reply bytes 1 to 4);
//   MODBUS: the station and the function (an exception's without bit 7);
//     for function 3 the byte count against the quantity asked, so a reply
//     announcing 0 registers, or any other count, answers a request for that
//     many; for 6 the echoed address and value; for 16 the echoed address and
//     quantity;
//   a reply judged in the other protocol than its request's.
// A good-CRC MODBUS reply with no room for station, function and CRC (under
// four bytes), or an exception reply without its code, is "too short".
Verdict Judge(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
              bool awaited, bool judgedAsModbus, std::int32_t rxResult);

// "illegal data address" for 2; empty for codes without a standard name.
std::string_view ExceptionName(std::uint8_t code);

}  // namespace pelk::traffic
