// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/modbus.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The most data bytes a byte count can announce.
constexpr std::size_t kMaxDataBytes = 0xFF;

// Builds the function code followed by two 16-bit words, each written high byte first. Reads and
// single writes share this five-byte layout.
Bytes Head(std::uint8_t function, std::uint16_t address, std::uint16_t word) {
  return {function, Hi(address), Lo(address), Hi(word), Lo(word)};
}

// The status of a read reply that must carry byteCount data bytes under one
// of the two function codes; pdu is set to the reply's PDU when it checks.
ReplyStatus CheckRead(const Framing& framing, std::span<const std::uint8_t> reply, std::uint8_t fnA,
                      std::uint8_t fnB, std::size_t byteCount, std::span<const std::uint8_t>& pdu) {
  // The order is the frame's check, then unwrapping, then the function code, then the byte count.
  if (!framing.Checks(Direction::kReply, reply)) return ReplyStatus::kBadCheck;
  const auto unwrapped = framing.Unwrap(Direction::kReply, reply);
  if (!unwrapped) return ReplyStatus::kTooShort;  // no room for station and function
  pdu = unwrapped->pdu;
  const std::size_t n = pdu.size();
  // Unwrap returns nullopt when there is no room for a function code, so pdu[0] exists here. An
  // exception reply's function code is neither of these two and gives kMismatch.
  if (pdu[0] != fnA && pdu[0] != fnB) return ReplyStatus::kMismatch;
  // A PDU shorter than its own byte count announces is kTooShort. For example, 03 04 00 01 is four
  // bytes but announces six.
  if (n < 2u || n < 2u + pdu[1]) return ReplyStatus::kTooShort;
  // For example, with two registers requested, byteCount is 4 and the PDU must be exactly 6 bytes.
  if (n != 2u + pdu[1] || pdu[1] != byteCount) return ReplyStatus::kMismatch;
  return ReplyStatus::kOk;
}

}  // namespace

Pdu MbReadPdu(std::uint8_t function, std::uint16_t address, std::uint16_t quantity) {
  return Head(function, address, quantity);
}

Pdu MbWriteCoilPdu(std::uint16_t address, bool on) {
  return Head(kMbWriteCoil, address, on ? 0xFF00 : 0x0000);
}

Pdu MbWriteCoilsPdu(std::uint16_t address, const std::vector<bool>& coils) {
  // The cap is 255 × 8 = 2040 coils, which keeps the byte count within one byte; coils past it are
  // not written.
  const std::size_t quantity = std::min(coils.size(), kMaxDataBytes * 8);
  // Rounds up, so 10 coils take 2 bytes.
  const std::size_t byteCount = (quantity + 7) / 8;
  Pdu pdu = Head(kMbWriteCoils, address, static_cast<std::uint16_t>(quantity));
  pdu.push_back(static_cast<std::uint8_t>(byteCount));
  pdu.resize(pdu.size() + byteCount, 0x00);
  for (std::size_t i = 0; i < quantity; ++i) {
    // Data starts at PDU byte 6, after the five-byte head and the count. Coil i goes to byte i /
    // 8, bit i % 8, lowest bit first, so coil 9 sets bit 1 of byte 7.
    if (coils[i]) pdu[6 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return pdu;
}

Pdu MbWriteRegisterPdu(std::uint16_t address, std::uint16_t value) {
  return Head(kMbWriteSingle, address, value);
}

Pdu MbWriteRegistersPdu(std::uint16_t address, std::span<const std::uint16_t> values) {
  // 255 / 2 rounds down to 127 registers, which gives a byte count of 254.
  const std::size_t quantity = std::min(values.size(), kMaxDataBytes / 2);
  Pdu pdu = Head(kMbWriteMultiple, address, static_cast<std::uint16_t>(quantity));
  pdu.push_back(static_cast<std::uint8_t>(2 * quantity));
  for (std::size_t i = 0; i < quantity; ++i) {
    pdu.push_back(Hi(values[i]));
    pdu.push_back(Lo(values[i]));
  }
  return pdu;
}

Pdu MbReportServerIdPdu() {
  return {kMbReportServerId};
}

RegistersReply DecodeRegisters(const Framing& framing, std::span<const std::uint8_t> reply,
                               std::uint16_t quantity) {
  RegistersReply out;
  std::span<const std::uint8_t> pdu;
  out.status = CheckRead(framing, reply, kMbReadHolding, kMbReadInput, 2u * quantity, pdu);
  if (out.status != ReplyStatus::kOk) return out;
  out.values.resize(quantity);
  for (std::size_t k = 0; k < quantity; ++k) {
    // Register k is read from byte 2 + 2k (high) and byte 3 + 2k (low), after the function code
    // and byte count.
    out.values[k] = static_cast<std::uint16_t>((pdu[2 + 2 * k] << 8) | pdu[3 + 2 * k]);
  }
  return out;
}

BitsReply DecodeBits(const Framing& framing, std::span<const std::uint8_t> reply,
                     std::uint16_t quantity) {
  BitsReply out;
  std::span<const std::uint8_t> pdu;
  out.status =
      CheckRead(framing, reply, kMbReadCoils, kMbReadDiscreteInputs, (quantity + 7u) / 8u, pdu);
  if (out.status != ReplyStatus::kOk) return out;
  out.values.resize(quantity);
  // Reads bits lowest first within each byte, the same order MbWriteCoilsPdu packs them in.
  for (std::size_t i = 0; i < quantity; ++i) out.values[i] = (pdu[2 + i / 8] >> (i % 8)) & 1u;
  return out;
}

}  // namespace pelk::protocol
