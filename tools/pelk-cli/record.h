// SPDX-License-Identifier: GPL-3.0-or-later
// What pelk-cli reports: one record per exchange, per sample, per port found
// and per CRC, and how an exchange's outcome maps to the exit status. The
// outcome of an exchange is the traffic record's verdict (traffic::Judge).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/names.h"
#include "traffic/entry.h"
#include "watch/row.h"

namespace pelk::cli {

using traffic::Outcome;

// The outcome's word in pelk-cli's output: the record's own word
// (traffic::OutcomeWord: "ok", "no reply", "bad check", "answers another
// request", ...), except that a frame that awaits no reply is "sent".
std::string_view OutcomeName(Outcome outcome);

// Whether the exchange went as it should: a good reply, or a frame that
// awaits none.
bool Good(Outcome outcome);

// 0 for ok and sent, 1 no reply, 3 exception, 2 for every other reply that
// is no good answer (a check that fails, too short, an answer to another
// request, an echo missing or differing).
int ExitStatus(Outcome outcome);

// The worse of two outcomes. The further the line is from working, the
// worse: nothing heard, then something garbled or beside the point, then a
// clear refusal. Of two equally bad, the first.
Outcome Worse(Outcome a, Outcome b);

inline constexpr int kStatusOk = 0;
inline constexpr int kStatusNothingFound = 1;  // scan: nothing listed
inline constexpr int kStatusHeardNoFrame = 2;  // monitor: only noise or bad frames heard
inline constexpr int kStatusPort = 4;          // the port could not be opened or set, or went away
inline constexpr int kStatusUsage = 64;        // a bad command line
inline constexpr int kStatusOutput = 74;       // stdout or the --log file could not be written

struct ExchangeRecord {
  std::string command;  // "read", "write", "write-coils", "modify"
  bool lower = false;   // the "r" and "w" letters
  bool bits = false;    // values are coils or discrete inputs, 0 or 1
  protocol::Protocol protocol = protocol::Protocol::kSevenByte;
  std::uint8_t id = 0;
  std::uint16_t address = 0;
  Outcome outcome = Outcome::kNoReply;
  std::uint8_t exceptionCode = 0;  // for kException
  // Read back, or written, as the window shows register values: signed
  // 16-bit; the fraction register of a sample unsigned, 0 to 65535.
  std::vector<std::int32_t> values;
  std::vector<std::uint8_t> request;  // exactly as written
  std::vector<std::uint8_t> reply;    // every byte received
  std::int64_t unixMs = 0;            // wall-clock time the request went out
  // From the request written to the reply's last byte; absent without a reply.
  std::optional<std::int32_t> responseMs;
};

struct SampleRecord {
  protocol::Protocol protocol = protocol::Protocol::kSevenByte;
  std::uint8_t id = 0;
  int counter = 0;
  Outcome outcome = Outcome::kNoReply;  // the worst of its reads
  std::uint8_t exceptionCode = 0;
  std::optional<float> value;            // when the sample was taken
  std::optional<float> highest, lowest;  // once a sample of the run was good
  // Every read of the sample, in order: register 156, 155, 156 again, and
  // 155 again where the integer part moved.
  std::vector<ExchangeRecord> reads;
  std::int64_t unixMs = 0;
};

// One value of a read with --type, decoded from its registers as the watch
// list decodes a row's.
struct ValueRecord {
  protocol::Protocol protocol = protocol::Protocol::kSevenByte;
  bool lower = false;  // the "r" letter
  std::uint8_t id = 0;
  std::uint16_t address = 0;  // the value's first register; a fixed value's integer part
  watch::Type type = watch::Type::kU16;
  watch::Order order = watch::Order::kABCD;
  Outcome outcome = Outcome::kNoReply;  // the worst of its reads
  std::uint8_t exceptionCode = 0;
  bool read = false;                     // the registers came: what follows holds them
  std::vector<std::uint16_t> registers;  // in the watch's order (watch/decode.h)
  double raw = 0;                        // watch::DecodeRaw
  std::string text;                      // ValueText (typed_read.h)
  std::string rawText;                   // watch::RawText: "0x4148 0x0000"
  // The exchanges the value came from: one, or a seven-byte fixed value's
  // two to four frames (integer part, fraction, integer part again, ...).
  std::vector<ExchangeRecord> reads;
  std::int64_t unixMs = 0;
};

// One serial device of the scan.
struct PortRecord {
  std::string name;  // as PORT takes it: "ttyUSB0", "COM1"
  std::string path;  // where it opens: "/dev/ttyUSB0"
  std::string description;
  std::string byId;     // its stable name under /dev/serial/by-id, or empty
  bool tested = false;  // it opened in the scan's opening test (--open-test)
  std::string denied;   // why this user may not open it; empty when they may
};

}  // namespace pelk::cli
