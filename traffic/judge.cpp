// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/judge.h"

#include <algorithm>

#include "protocol/frames.h"

namespace pelk::traffic {
namespace {

using Bytes = std::span<const std::uint8_t>;

std::uint16_t Word(Bytes b, std::size_t i) {
  return static_cast<std::uint16_t>((b[i] << 8) | b[i + 1]);
}
// Values show as the form shows them: signed 16-bit decimal.
std::string Value(Bytes b, std::size_t i) {
  return std::to_string(static_cast<std::int16_t>(Word(b, i)));
}
std::string Num(unsigned v) {
  return std::to_string(v);
}

std::string Letter(std::uint8_t b) {
  if (b > 0x20 && b < 0x7F) return std::string(1, static_cast<char>(b));
  return "0x" + protocol::Hex2(b);
}

bool IsRead7(std::uint8_t letter) {
  return letter == 'R' || letter == 'r';
}

// "R id 2 reg 128", "M id 2 reg 0 ← 300"
std::string Describe7(Bytes request) {
  std::string text =
      Letter(request[0]) + " id " + Num(request[1]) + " reg " + Num(Word(request, 2));
  if (!IsRead7(request[0])) text += " ← " + Value(request, 4);
  return text;
}

// "fn 3 id 2 reg 128 ×2", "fn 6 id 2 reg 102 ← 2", "fn 16 id 2 reg 102 ×2 ← 1 2"
std::string DescribeModbus(Bytes request) {
  if (request.size() < 2) return Num(static_cast<unsigned>(request.size())) + " bytes";
  std::string text = "fn " + Num(request[1]) + " id " + Num(request[0]);
  if (request.size() < 6) return text;
  text += " reg " + Num(Word(request, 2));
  switch (request[1]) {
    case 0x03:
      return text + " ×" + Num(Word(request, 4));
    case 0x06:
      return text + " ← " + Value(request, 4);
    case 0x10: {
      const std::uint16_t quantity = Word(request, 4);
      text += " ×" + Num(quantity) + " ←";
      const std::size_t end = request.size() - 2;  // the CRC follows the values
      for (std::size_t i = 7, k = 0; i + 2 <= end && k < quantity; i += 2, ++k) {
        text += " " + Value(request, i);
      }
      return text;
    }
    default:
      return text;
  }
}

std::string ExceptionText(std::uint8_t code) {
  std::string text = "exception " + Num(code);
  const std::string_view name = ExceptionName(code);
  if (!name.empty()) text += " (" + std::string(name) + ")";
  return text;
}

// What a reply that passed its check says, for the meaning of one that
// answers another request.
std::string DescribeReply7(Bytes reply) {
  return Letter(reply[1]) + " id " + Num(reply[2]) + " reg " + Num(Word(reply, 3)) + " → " +
         Value(reply, 5);
}

std::string ModbusValues(Bytes reply) {
  std::string text;
  const std::size_t count = reply[2] / 2u;
  for (std::size_t k = 0; k < count; ++k) text += " " + Value(reply, 3 + 2 * k);
  return text;
}

// Call only with a reply whose length its function code allows.
std::string DescribeReplyModbus(Bytes reply) {
  const std::uint8_t fn = reply[1];
  std::string text = "fn " + Num(fn & 0x7Fu) + " id " + Num(reply[0]);
  if (fn & 0x80) return text + " " + ExceptionText(reply[2]);
  switch (fn) {
    case 0x03:
      text += " ×" + Num(reply[2] / 2u);
      return reply[2] < 2 ? text : text + " →" + ModbusValues(reply);
    case 0x06:
      return text + " reg " + Num(Word(reply, 2)) + " ← " + Value(reply, 4);
    case 0x10:
      return text + " reg " + Num(Word(reply, 2)) + " ×" + Num(Word(reply, 4)) + " written";
    default:
      return text;
  }
}

Verdict Other(const std::string& asked, const std::string& replied) {
  return {Outcome::kAnswersAnother, 0, asked + "; reply echoes " + replied};
}

Verdict Judge7(Bytes request, bool request7, Bytes reply, std::int32_t rxResult,
               const std::string& asked) {
  if (reply.size() < protocol::kReply7Len) return {Outcome::kTooShort, 0, asked};
  if (rxResult <= 0 || protocol::Checksum8(reply.subspan(1, 6)) != reply[7]) {
    return {Outcome::kBadCheck, 0, asked};
  }
  const std::string replied = DescribeReply7(reply);
  if (!request7 || !std::equal(request.begin(), request.begin() + 4, reply.begin() + 1)) {
    return Other(asked, replied);
  }
  return {Outcome::kOk, 0, asked + " → " + Value(reply, 5)};
}

Verdict JudgeModbus(Bytes request, bool request7, Bytes reply, std::int32_t rxResult,
                    const std::string& asked) {
  const bool crcGood = protocol::MbCrc(reply) == 0;
  if (!crcGood) return {Outcome::kBadCheck, 0, asked};
  // The decoder's length rules again, so the bytes are read only where they exist.
  const std::size_t n = reply.size();
  bool complete = n >= 4;
  if (complete) {
    const std::uint8_t fn = reply[1];
    if (fn & 0x80) {
      complete = n >= 5;
    } else if (fn == 0x03) {
      complete = n >= 5u + reply[2];
    } else if (fn == 0x06 || fn == 0x10) {
      complete = n >= 8;
    }
  }
  if (rxResult < 0 || !complete) return {Outcome::kTooShort, 0, asked};

  const std::string replied = DescribeReplyModbus(reply);
  if (request7 || request.size() < 6) return Other(asked, replied);
  const std::uint8_t fn = reply[1];
  if (reply[0] != request[0] || (fn & 0x7F) != request[1]) return Other(asked, replied);
  if (fn & 0x80) return {Outcome::kException, reply[2], asked + " → " + ExceptionText(reply[2])};
  switch (fn) {
    case 0x03:
      if (reply[2] != 2u * Word(request, 4)) return Other(asked, replied);
      return {Outcome::kOk, 0, asked + " →" + ModbusValues(reply)};
    case 0x06:
      if (!std::equal(request.begin() + 2, request.begin() + 6, reply.begin() + 2)) {
        return Other(asked, replied);
      }
      return {Outcome::kOk, 0, asked};
    case 0x10:
      if (!std::equal(request.begin() + 2, request.begin() + 6, reply.begin() + 2)) {
        return Other(asked, replied);
      }
      return {Outcome::kOk, 0,
              "fn 16 id " + Num(request[0]) + " reg " + Num(Word(request, 2)) + " ×" +
                  Num(Word(request, 4)) + " written"};
    default:
      // A function the master never sends: the echo matched, nothing more to read.
      return {Outcome::kOk, 0, asked};
  }
}

}  // namespace

Protocol RequestProtocol(std::span<const std::uint8_t> request) {
  return request.size() == protocol::kFrame7Len ? Protocol::kSevenByte : Protocol::kModbus;
}

Verdict Judge(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
              bool awaited, bool judgedAsModbus, std::int32_t rxResult) {
  const bool request7 = RequestProtocol(request) == Protocol::kSevenByte;
  const std::string asked = request7 ? Describe7(request) : DescribeModbus(request);
  if (!awaited) return {Outcome::kNotAwaited, 0, asked};
  if (reply.empty()) return {Outcome::kNoReply, 0, asked};
  const Bytes judged = reply.first(std::min(reply.size(), protocol::kBufSize));
  return judgedAsModbus ? JudgeModbus(request, request7, judged, rxResult, asked)
                        : Judge7(request, request7, judged, rxResult, asked);
}

std::string_view ExceptionName(std::uint8_t code) {
  switch (code) {
    case 1:
      return "illegal function";
    case 2:
      return "illegal data address";
    case 3:
      return "illegal data value";
    case 4:
      return "server device failure";
    case 5:
      return "acknowledge";
    case 6:
      return "server device busy";
    case 8:
      return "memory parity error";
    case 10:
      return "gateway path unavailable";
    case 11:
      return "gateway target device failed to respond";
    default:
      return "";
  }
}

}  // namespace pelk::traffic
