// SPDX-License-Identifier: GPL-3.0-or-later
// What pelk-cli reports: one record per exchange, per sample, per port found
// and per CRC, and how an exchange's outcome maps to the exit status.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "session/session.h"

namespace pelk::cli {

enum class Outcome {
  kOk,         // the reply was read and judged good
  kSent,       // a frame that awaits no reply ("W", "w", "M")
  kException,  // a MODBUS exception reply (exceptionCode)
  kBadReply,   // a checksum or CRC that does not match, a reply too short
  kNoReply,    // nothing came back
};

// "ok", "sent", "exception", "bad reply", "no reply".
const char* OutcomeName(Outcome outcome);

// 0 for ok and sent, 1 no reply, 2 bad reply, 3 exception.
int ExitStatus(Outcome outcome);

// The worse of two outcomes. The further the line is from working, the
// worse: nothing heard, then something garbled, then a clear refusal.
Outcome Worse(Outcome a, Outcome b);

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusPort = 4;     // the port could not be opened or set
inline constexpr int kStatusUsage = 64;   // a bad command line
inline constexpr int kStatusOutput = 74;  // stdout could not be written

struct ExchangeRecord {
  std::string command;  // "read", "write", "modify"
  bool lower = false;   // the "r" and "w" letters
  session::Protocol protocol = session::Protocol::kSevenByte;
  std::uint8_t id = 0;
  std::uint16_t address = 0;
  Outcome outcome = Outcome::kNoReply;
  std::uint8_t exceptionCode = 0;     // for kException
  std::vector<std::int16_t> values;   // read back, or written
  std::vector<std::uint8_t> request;  // exactly as written
  std::vector<std::uint8_t> reply;    // every byte received
  std::int64_t unixMs = 0;            // wall-clock time the request went out
};

struct SampleRecord {
  session::Protocol protocol = session::Protocol::kSevenByte;
  std::uint8_t id = 0;
  int counter = 0;
  Outcome outcome = Outcome::kNoReply;  // the worse of the two reads
  std::uint8_t exceptionCode = 0;
  std::optional<float> value;            // when both reads were good
  std::optional<float> highest, lowest;  // once a sample of the run was good
  std::vector<ExchangeRecord> reads;     // register 156, then 155
  std::int64_t unixMs = 0;
};

}  // namespace pelk::cli
