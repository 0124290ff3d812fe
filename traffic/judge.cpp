// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/judge.h"

#include <algorithm>

#include "protocol/identification.h"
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
std::string DescribeModbus(const protocol::Framing& framing, Bytes request) {
  const auto unwrapped = framing.Unwrap(protocol::Direction::kRequest, request);
  if (!unwrapped) return Num(static_cast<unsigned>(request.size())) + " bytes";
  const Bytes pdu = unwrapped->pdu;
  const std::uint8_t fn = pdu[0];
  std::string text = "fn " + Num(fn) + " id " + Num(unwrapped->station);
  if (fn == protocol::kMbReportServerId || pdu.size() < 5) return text;
  const std::string address = Num(Word(pdu, 1));
  const std::uint16_t quantity = Word(pdu, 3);
  // The data of 15 and 16 runs from PDU byte 6 to its end.
  const std::size_t dataBytes = pdu.size() > 6 ? pdu.size() - 6 : 0;
  const Bytes data = dataBytes > 0 ? pdu.subspan(6, dataBytes) : Bytes{};
  switch (fn) {
    case protocol::kMbReadCoils:
    case protocol::kMbReadDiscreteInputs:
      return text + " bit " + address + " ×" + Num(quantity);
    case protocol::kMbReadHolding:
    case protocol::kMbReadInput:
      return text + " reg " + address + " ×" + Num(quantity);
    case protocol::kMbWriteCoil:
      return text + " coil " + address + " ← " + CoilValue(pdu, 3);
    case protocol::kMbWriteSingle:
      return text + " reg " + address + " ← " + Value(pdu, 3);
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

// " → 0a ff 41": the data of a function-17 reply's PDU, as bytes.
std::string ServerIdText(Bytes pdu) {
  const std::size_t count = pdu[1];
  if (count == 0) return "";
  std::string text = " → " + protocol::BytesToHex(pdu.subspan(2, std::min(count, kListed)));
  if (count > kListed) text += " …";
  return text;
}

// What a reply that passed its check says, for the meaning of one that
// answers another request.
std::string DescribeReply7(Bytes reply) {
  return Letter(reply[1]) + " id " + Num(reply[2]) + " reg " + Num(Word(reply, 3)) + " → " +
         Value(reply, 5);
}

// The registers a read reply's PDU carries.
std::string ModbusValues(Bytes pdu) {
  return Values(pdu, 2, pdu[1] / 2u);
}

// Call only with a reply PDU whose length its function code allows.
std::string DescribeReplyModbus(std::uint8_t station, Bytes pdu) {
  const std::uint8_t fn = pdu[0];
  std::string text = "fn " + Num(fn & 0x7Fu) + " id " + Num(station);
  if (fn & 0x80) return text + " " + ExceptionText(pdu[1]);
  switch (fn) {
    case protocol::kMbReadCoils:
    case protocol::kMbReadDiscreteInputs:
      // The reply carries whole bytes; how many of their bits were asked for
      // only the request knows.
      text += " ×" + Num(8u * pdu[1]);
      return pdu[1] == 0 ? text : text + " →" + Bits(pdu.subspan(2), 8u * pdu[1]);
    case protocol::kMbReadHolding:
    case protocol::kMbReadInput:
      text += " ×" + Num(pdu[1] / 2u);
      return pdu[1] < 2 ? text : text + " →" + ModbusValues(pdu);
    case protocol::kMbWriteCoil:
      return text + " coil " + Num(Word(pdu, 1)) + " ← " + CoilValue(pdu, 3);
    case protocol::kMbWriteSingle:
      return text + " reg " + Num(Word(pdu, 1)) + " ← " + Value(pdu, 3);
    case protocol::kMbWriteCoils:
      return text + " coil " + Num(Word(pdu, 1)) + " ×" + Num(Word(pdu, 3)) + " written";
    case protocol::kMbWriteMultiple:
      return text + " reg " + Num(Word(pdu, 1)) + " ×" + Num(Word(pdu, 3)) + " written";
    case protocol::kMbReportServerId:
      return text + ServerIdText(pdu);
    default:
      return text;
  }
}

Verdict Other(const std::string& asked, const std::string& replied) {
  return {Outcome::kAnswersAnother, 0, asked + "; reply echoes " + replied};
}

Verdict Judge7(const protocol::Framing& framing, Bytes request, bool request7, Bytes reply,
               std::int32_t rxResult, const std::string& asked) {
  if (reply.size() < protocol::kReply7Len) return {Outcome::kTooShort, 0, asked};
  if (rxResult <= 0 || !framing.Checks(protocol::Direction::kReply, reply)) {
    return {Outcome::kBadCheck, 0, asked};
  }
  const std::string replied = DescribeReply7(reply);
  if (!request7 || !std::equal(request.begin(), request.begin() + 4, reply.begin() + 1)) {
    return Other(asked, replied);
  }
  return {Outcome::kOk, 0, asked + " → " + Value(reply, 5)};
}

// Whether a write's reply echoes the request's address and value or quantity.
bool EchoesWrite(Bytes requestPdu, Bytes replyPdu) {
  return std::equal(requestPdu.begin() + 1, requestPdu.begin() + 5, replyPdu.begin() + 1);
}

Verdict JudgeModbus(const protocol::Framing& askedBy, Bytes request, bool request7,
                    const protocol::Framing& framing, Bytes reply, std::int32_t rxResult,
                    const std::string& asked) {
  if (!framing.Checks(protocol::Direction::kReply, reply)) {
    return {framing.HasCheck() ? Outcome::kBadCheck : Outcome::kBadHeader, 0, asked};
  }
  // The framing's length rules, so the bytes are read only where they exist;
  // a function without a rule needs only station and function.
  const auto unwrapped = framing.Unwrap(protocol::Direction::kReply, reply);
  const bool complete = unwrapped && framing.ExpectedReply(request, reply).kind !=
                                         protocol::ReplyLength::Kind::kNeedMore;
  if (rxResult < 0 || !complete) return {Outcome::kTooShort, 0, asked};
  const Bytes pdu = unwrapped->pdu;

  const std::string replied = DescribeReplyModbus(unwrapped->station, pdu);
  if (request7) return Other(asked, replied);
  const auto question = askedBy.Unwrap(protocol::Direction::kRequest, request);
  if (!question) return Other(asked, replied);
  const Bytes q = question->pdu;
  // Every request but those of functions 17 and 43 (four bytes: MEI type,
  // code, object) carries an address and a word.
  if (q.size() < 5 && q[0] != protocol::kMbReportServerId && q[0] != protocol::kMbEncapsulated) {
    return Other(asked, replied);
  }
  const std::uint8_t fn = pdu[0];
  if (unwrapped->station != question->station || (fn & 0x7F) != q[0]) {
    return Other(asked, replied);
  }
  if (fn & 0x80) return {Outcome::kException, pdu[1], asked + " → " + ExceptionText(pdu[1])};
  switch (fn) {
    case protocol::kMbReadCoils:
    case protocol::kMbReadDiscreteInputs: {
      const std::uint16_t quantity = Word(q, 3);
      if (pdu[1] != (quantity + 7u) / 8u) return Other(asked, replied);
      return {Outcome::kOk, 0, asked + " →" + Bits(pdu.subspan(2), quantity)};
    }
    case protocol::kMbReadHolding:
    case protocol::kMbReadInput:
      if (pdu[1] != 2u * Word(q, 3)) return Other(asked, replied);
      return {Outcome::kOk, 0, asked + " →" + ModbusValues(pdu)};
    case protocol::kMbWriteCoil:
    case protocol::kMbWriteSingle:
      if (!EchoesWrite(q, pdu)) return Other(asked, replied);
      return {Outcome::kOk, 0, asked};
    case protocol::kMbWriteCoils:
    case protocol::kMbWriteMultiple:
      if (!EchoesWrite(q, pdu)) return Other(asked, replied);
      return {Outcome::kOk, 0,
              "fn " + Num(fn) + " id " + Num(question->station) +
                  (fn == protocol::kMbWriteCoils ? " coil " : " reg ") + Num(Word(q, 1)) + " ×" +
                  Num(Word(q, 3)) + " written"};
    case protocol::kMbReportServerId:
      return {Outcome::kOk, 0, asked + ServerIdText(pdu)};
    default:
      // A function the master never sends: the echo matched, nothing more to read.
      return {Outcome::kOk, 0, asked};
  }
}

}  // namespace

Verdict Judge(const protocol::Framing& askedBy, std::span<const std::uint8_t> request,
              const protocol::Framing& judgedBy, std::span<const std::uint8_t> reply, bool awaited,
              std::int32_t rxResult, std::size_t decoded) {
  const bool request7 = askedBy.protocol() == Protocol::kSevenByte;
  const std::string asked = !request7 ? DescribeModbus(askedBy, request)
                            : request.size() >= protocol::kFrame7Len
                                ? Describe7(request)
                                : Num(static_cast<unsigned>(request.size())) + " bytes";
  if (!awaited) return {Outcome::kNotAwaited, 0, asked};
  if (reply.empty()) return {Outcome::kNoReply, 0, asked};
  const Bytes judged = reply.first(std::min(reply.size(), decoded));
  return judgedBy.protocol() == Protocol::kModbus
             ? JudgeModbus(askedBy, request, request7, judgedBy, judged, rxResult, asked)
             : Judge7(judgedBy, request, request7 && request.size() >= protocol::kFrame7Len, judged,
                      rxResult, asked);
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

}  // namespace pelk::traffic
