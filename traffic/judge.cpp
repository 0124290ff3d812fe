// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/judge.h"

#include <algorithm>

#include "protocol/modbus.h"
#include "protocol/names.h"

namespace pelk::traffic {
namespace {

using Bytes = std::span<const std::uint8_t>;

// Values a meaning lists before "…". The form's receive buffer holds at most
// 13 registers, so everything judged there is listed whole.
constexpr std::size_t kListed = 16;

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

// " 250 -200": count values from b[first] on, high byte first.
std::string Values(Bytes b, std::size_t first, std::size_t count) {
  std::string text;
  for (std::size_t k = 0; k < std::min(count, kListed); ++k) text += " " + Value(b, first + 2 * k);
  if (count > kListed) text += " …";
  return text;
}

// " 1 0 1 1": count bits of data, the first in bit 0 of the first byte.
std::string Bits(Bytes data, std::size_t count) {
  std::string text;
  for (std::size_t i = 0; i < std::min(count, kListed); ++i) {
    text += (data[i / 8] >> (i % 8)) & 1 ? " 1" : " 0";
  }
  if (count > kListed) text += " …";
  return text;
}

// A single coil's value: 0xFF00 is on, 0x0000 off, anything else the device refuses.
std::string CoilValue(Bytes b, std::size_t i) {
  const std::uint16_t v = Word(b, i);
  if (v == 0xFF00) return "1";
  if (v == 0x0000) return "0";
  return "0x" + protocol::Hex2(b[i]) + protocol::Hex2(b[i + 1]);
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

// "fn 3 id 2 reg 128 ×2", "fn 6 id 2 reg 102 ← 2", "fn 16 id 2 reg 102 ×2 ← 1 2",
// "fn 1 id 2 bit 0 ×8", "fn 5 id 2 coil 3 ← 1", "fn 15 id 2 coil 0 ×4 ← 1 0 1 1",
// "fn 17 id 2"
std::string DescribeModbus(Bytes request) {
  if (request.size() < 2) return Num(static_cast<unsigned>(request.size())) + " bytes";
  const std::uint8_t fn = request[1];
  std::string text = "fn " + Num(fn) + " id " + Num(request[0]);
  if (fn == protocol::kMbReportServerId || request.size() < 6) return text;
  const std::string address = Num(Word(request, 2));
  const std::uint16_t quantity = Word(request, 4);
  // The data of 15 and 16 runs from byte 7 to the CRC.
  const std::size_t end = request.size() - 2;
  const std::size_t dataBytes = end > 7 ? end - 7 : 0;
  const Bytes data = dataBytes > 0 ? request.subspan(7, dataBytes) : Bytes{};
  switch (fn) {
    case protocol::kMbReadCoils:
    case protocol::kMbReadDiscreteInputs:
      return text + " bit " + address + " ×" + Num(quantity);
    case protocol::kMbReadHolding:
    case protocol::kMbReadInput:
      return text + " reg " + address + " ×" + Num(quantity);
    case protocol::kMbWriteCoil:
      return text + " coil " + address + " ← " + CoilValue(request, 4);
    case protocol::kMbWriteSingle:
      return text + " reg " + address + " ← " + Value(request, 4);
    case protocol::kMbWriteCoils:
      return text + " coil " + address + " ×" + Num(quantity) + " ←" +
             Bits(data, std::min<std::size_t>(quantity, 8 * dataBytes));
    case protocol::kMbWriteMultiple:
      return text + " reg " + address + " ×" + Num(quantity) + " ←" +
             Values(data, 0, std::min<std::size_t>(quantity, dataBytes / 2));
    default:
      return text + " reg " + address;
  }
}

std::string ExceptionText(std::uint8_t code) {
  std::string text = "exception " + Num(code);
  const std::string_view name = protocol::ExceptionName(code);
  if (!name.empty()) text += " (" + std::string(name) + ")";
  return text;
}

// " → 0a ff 41": the data of a function-17 reply, as bytes.
std::string ServerIdText(Bytes reply) {
  const std::size_t count = reply[2];
  if (count == 0) return "";
  std::string text = " → " + protocol::BytesToHex(reply.subspan(3, std::min(count, kListed)));
  if (count > kListed) text += " …";
  return text;
}

// What a reply that passed its check says, for the meaning of one that
// answers another request.
std::string DescribeReply7(Bytes reply) {
  return Letter(reply[1]) + " id " + Num(reply[2]) + " reg " + Num(Word(reply, 3)) + " → " +
         Value(reply, 5);
}

std::string ModbusValues(Bytes reply) {
  return Values(reply, 3, reply[2] / 2u);
}

// Call only with a reply whose length its function code allows.
std::string DescribeReplyModbus(Bytes reply) {
  const std::uint8_t fn = reply[1];
  std::string text = "fn " + Num(fn & 0x7Fu) + " id " + Num(reply[0]);
  if (fn & 0x80) return text + " " + ExceptionText(reply[2]);
  switch (fn) {
    case protocol::kMbReadCoils:
    case protocol::kMbReadDiscreteInputs:
      // The reply carries whole bytes; how many of their bits were asked for
      // only the request knows.
      text += " ×" + Num(8u * reply[2]);
      return reply[2] == 0 ? text : text + " →" + Bits(reply.subspan(3), 8u * reply[2]);
    case protocol::kMbReadHolding:
    case protocol::kMbReadInput:
      text += " ×" + Num(reply[2] / 2u);
      return reply[2] < 2 ? text : text + " →" + ModbusValues(reply);
    case protocol::kMbWriteCoil:
      return text + " coil " + Num(Word(reply, 2)) + " ← " + CoilValue(reply, 4);
    case protocol::kMbWriteSingle:
      return text + " reg " + Num(Word(reply, 2)) + " ← " + Value(reply, 4);
    case protocol::kMbWriteCoils:
      return text + " coil " + Num(Word(reply, 2)) + " ×" + Num(Word(reply, 4)) + " written";
    case protocol::kMbWriteMultiple:
      return text + " reg " + Num(Word(reply, 2)) + " ×" + Num(Word(reply, 4)) + " written";
    case protocol::kMbReportServerId:
      return text + ServerIdText(reply);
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

// Whether a write's reply echoes the request's address and value or quantity.
bool EchoesWrite(Bytes request, Bytes reply) {
  return std::equal(request.begin() + 2, request.begin() + 6, reply.begin() + 2);
}

Verdict JudgeModbus(Bytes request, bool request7, Bytes reply, std::int32_t rxResult,
                    const std::string& asked) {
  const bool crcGood = protocol::MbCrc(reply) == 0;
  if (!crcGood) return {Outcome::kBadCheck, 0, asked};
  // The framing's length rules, so the bytes are read only where they exist;
  // a function without a rule needs only station, function and CRC.
  const bool complete = reply.size() >= 4 && protocol::ExpectedModbusReply(reply).kind !=
                                                 protocol::ReplyLength::Kind::kNeedMore;
  if (rxResult < 0 || !complete) return {Outcome::kTooShort, 0, asked};

  const std::string replied = DescribeReplyModbus(reply);
  // Every request but function 17's carries an address and a word.
  const bool serverId = request.size() >= 2 && request[1] == protocol::kMbReportServerId;
  if (request7 || (request.size() < 6 && !serverId)) return Other(asked, replied);
  const std::uint8_t fn = reply[1];
  if (reply[0] != request[0] || (fn & 0x7F) != request[1]) return Other(asked, replied);
  if (fn & 0x80) return {Outcome::kException, reply[2], asked + " → " + ExceptionText(reply[2])};
  switch (fn) {
    case protocol::kMbReadCoils:
    case protocol::kMbReadDiscreteInputs: {
      const std::uint16_t quantity = Word(request, 4);
      if (reply[2] != (quantity + 7u) / 8u) return Other(asked, replied);
      return {Outcome::kOk, 0, asked + " →" + Bits(reply.subspan(3), quantity)};
    }
    case protocol::kMbReadHolding:
    case protocol::kMbReadInput:
      if (reply[2] != 2u * Word(request, 4)) return Other(asked, replied);
      return {Outcome::kOk, 0, asked + " →" + ModbusValues(reply)};
    case protocol::kMbWriteCoil:
    case protocol::kMbWriteSingle:
      if (!EchoesWrite(request, reply)) return Other(asked, replied);
      return {Outcome::kOk, 0, asked};
    case protocol::kMbWriteCoils:
    case protocol::kMbWriteMultiple:
      if (!EchoesWrite(request, reply)) return Other(asked, replied);
      return {Outcome::kOk, 0,
              "fn " + Num(fn) + " id " + Num(request[0]) +
                  (fn == protocol::kMbWriteCoils ? " coil " : " reg ") + Num(Word(request, 2)) +
                  " ×" + Num(Word(request, 4)) + " written"};
    case protocol::kMbReportServerId:
      return {Outcome::kOk, 0, asked + ServerIdText(reply)};
    default:
      // A function the master never sends: the echo matched, nothing more to read.
      return {Outcome::kOk, 0, asked};
  }
}

}  // namespace

Protocol RequestProtocol(std::span<const std::uint8_t> request) {
  return protocol::RequestProtocol(request);
}

Verdict Judge(std::span<const std::uint8_t> request, std::span<const std::uint8_t> reply,
              bool awaited, bool judgedAsModbus, std::int32_t rxResult, std::size_t decoded) {
  const bool request7 = RequestProtocol(request) == Protocol::kSevenByte;
  const std::string asked = request7 ? Describe7(request) : DescribeModbus(request);
  if (!awaited) return {Outcome::kNotAwaited, 0, asked};
  if (reply.empty()) return {Outcome::kNoReply, 0, asked};
  const Bytes judged = reply.first(std::min(reply.size(), decoded));
  return judgedAsModbus ? JudgeModbus(request, request7, judged, rxResult, asked)
                        : Judge7(request, request7, judged, rxResult, asked);
}

Outcome EchoOutcome(protocol::Echo echo) {
  switch (echo) {
    case protocol::Echo::kOk:
      return Outcome::kOk;
    case protocol::Echo::kMissing:
      return Outcome::kEchoMissing;
    case protocol::Echo::kDiffers:
      break;
  }
  return Outcome::kEchoDiffers;
}

std::string_view ExceptionName(std::uint8_t code) {
  return protocol::ExceptionName(code);
}

}  // namespace pelk::traffic
