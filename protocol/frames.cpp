// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/frames.h"

#include <algorithm>
#include <cstdio>

#include "protocol/bytes.h"
#include "protocol/framing.h"

namespace pelk::protocol {
namespace {

// High byte first, read as signed: 0xFF 0xFE gives -2.
std::int16_t Word(std::uint8_t hi, std::uint8_t lo) {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>((hi << 8) | lo));
}

// A value of -1 marks any other character, which HexToBytes rejects.
int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// For 52 02 00 80 the sum is 0xD4. A wider sum wraps, and only its low eight bits are kept.
std::uint8_t Checksum8(std::span<const std::uint8_t> bytes) {
  unsigned sum = 0;
  for (std::uint8_t b : bytes) sum += b;
  return static_cast<std::uint8_t>(sum & 0xFF);
}

void BuildFrame7(std::span<std::uint8_t, kFrame7Len> out, char letter, std::uint8_t id,
                 std::uint16_t address, std::uint16_t data) {
  out[0] = static_cast<std::uint8_t>(letter);
  out[1] = id;
  out[2] = Hi(address);
  out[3] = Lo(address);
  out[4] = Hi(data);
  out[5] = Lo(data);
  // Computed after positions 0 to 5 are written, because it covers them.
  out[6] = Checksum8(out.first(6));
}

std::array<std::uint8_t, 5> Pdu7(char letter, std::uint16_t address, std::uint16_t data) {
  return {static_cast<std::uint8_t>(letter), Hi(address), Lo(address), Hi(data), Lo(data)};
}

// Only the first eight bytes count, so a longer reply is judged by its first eight. The value is
// positions 5 and 6.
std::int32_t CheckReply7(std::span<const std::uint8_t> reply, std::int16_t regVal[kRegVals]) {
  if (reply.size() < kReply7Len) return -1;
  // Position 0 is neither examined nor covered by the checksum.
  if (Checksum8(reply.subspan(1, 6)) != reply[7]) return -1;
  regVal[0] = Word(reply[5], reply[6]);
  return 1;
}

void MbCrcByte(std::uint16_t& crc, std::uint8_t b) {
  for (int i = 0; i < 8; ++i) {
    // The bit that falls off is read before the shift. When it is set, the reflected polynomial is
    // XORed in.
    const bool lsb = ((b ^ crc) & 1) != 0;
    crc = static_cast<std::uint16_t>(crc >> 1);
    if (lsb) crc ^= 0xA001;
    b = static_cast<std::uint8_t>(b >> 1);
  }
}

// A frame that ends in its own CRC, low byte first, gives 0, and RTU framing's Checks relies on
// that.
std::uint16_t MbCrc(std::span<const std::uint8_t> bytes) {
  std::uint16_t crc = 0xFFFF;
  for (std::uint8_t b : bytes) MbCrcByte(crc, b);
  return crc;
}

std::string MemoLine(std::span<const std::uint8_t> request) {
  // An empty request gives "0>" with no trailing space.
  std::string line = std::to_string(request.size()) + ">";
  if (!request.empty()) line += " " + BytesToHex(request);
  return line;
}

namespace {

// The decoder's rules over a reply's PDU: values come only from its own
// bytes, so what the function code and the byte count announce must be in.
std::int32_t DecodeModbusPdu(std::uint8_t function, std::span<const std::uint8_t> pdu,
                             std::int16_t regVal[kRegVals]) {
  const std::size_t n = pdu.size();
  switch (function) {
    case kMbReadHolding: {
      if (n < 2) return -1;
      // The PDU starts at the function code, so pdu[1] is the byte count.
      const std::size_t byteCount = pdu[1];
      if (n < 2 + byteCount) return -1;
      // The count is the byte count divided by two and rounded down: a byte count of 10 returns 5
      // but stores only 4 values.
      const std::int32_t count = static_cast<std::int32_t>(byteCount / 2);
      const std::size_t stored = std::min<std::size_t>(static_cast<std::size_t>(count), kRegVals);
      for (std::size_t k = 0; k < stored; ++k) regVal[k] = Word(pdu[2 + 2 * k], pdu[3 + 2 * k]);
      return count;
    }
    case kMbWriteSingle:
      if (n < 5) return -1;
      // pdu[1..2] is the echoed address, and pdu[3..4] is the value.
      regVal[0] = Word(pdu[3], pdu[4]);
      return 1;
    case kMbWriteMultiple:
      if (n < 5) return -1;
      // Read as unsigned, so the quantity is 0 to 65535 and never negative.
      return static_cast<std::int32_t>(static_cast<std::uint16_t>(Word(pdu[3], pdu[4])));
    default:
      return 0;  // exception replies and codes the master never sends
  }
}

}  // namespace

std::int32_t DecodeModbusReply(std::span<const std::uint8_t> reply, std::int16_t regVal[kRegVals]) {
  const std::size_t n = reply.size();
  if (n == 0) return 0;
  // The CRC is checked before any length rule, so a short frame with a bad CRC is -1.
  if (!RtuFraming().Checks(Direction::kReply, reply)) return -1;
  if (n < 2) return -1;
  // Station and function with a good CRC and nothing between: no room for
  // what functions 3, 6 and 16 carry.
  if (n < 3) return DecodeModbusPdu(reply[1], {}, regVal) == 0 ? 0 : -1;
  // Drops the station and the two CRC bytes: an 8-byte reply to function 6 leaves a 5-byte PDU.
  return DecodeModbusPdu(reply[1], reply.subspan(1, n - 3), regVal);
}

std::int32_t DecodeModbusReply(const Framing& framing, std::span<const std::uint8_t> reply,
                               std::int16_t regVal[kRegVals]) {
  if (framing.kind() == FramingKind::kRtu) return DecodeModbusReply(reply, regVal);
  if (reply.empty()) return 0;
  if (!framing.Checks(Direction::kReply, reply)) return -1;
  const auto unwrapped = framing.Unwrap(Direction::kReply, reply);
  if (!unwrapped) return -1;
  // The unwrapped PDU's first byte is taken as the function code.
  return DecodeModbusPdu(unwrapped->pdu[0], unwrapped->pdu, regVal);
}

std::string Hex2(std::uint8_t b) {
  char text[3];
  // Two digits and the terminator fill the three chars.
  std::snprintf(text, sizeof text, "%02x", b);
  return text;
}

std::string BytesToHex(std::span<const std::uint8_t> bytes) {
  // The traffic record writes every frame through here: no formatting calls.
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    // A space goes before each byte but the first, so there is no trailing space.
    if (!text.empty()) text += ' ';
    text += kDigits[b >> 4];
    text += kDigits[b & 0x0F];
  }
  return text;
}

std::vector<std::uint8_t> HexToBytes(std::string_view text) {
  std::vector<std::uint8_t> bytes;
  int high = -1;  // the first digit of a byte, while its second is awaited
  for (char c : text) {
    if (c == ' ' || c == ':') {
      // A separator between a byte's two digits rejects the whole text. Leading, trailing or
      // repeated separators are passed over.
      if (high >= 0) return {};
      continue;
    }
    const int d = HexDigit(c);
    if (d < 0) return {};
    if (high < 0) {
      high = d;
    } else {
      bytes.push_back(static_cast<std::uint8_t>(high * 16 + d));
      high = -1;
    }
  }
  // A lone digit at the end, as in "ff0", gives empty, which is the same result as for empty text.
  if (high >= 0) return {};
  return bytes;
}

}  // namespace pelk::protocol
