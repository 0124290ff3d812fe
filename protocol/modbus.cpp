// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/modbus.h"

#include <algorithm>

#include "protocol/bytes.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;

// The most data bytes a byte count can announce.
constexpr std::size_t kMaxDataBytes = 0xFF;

Bytes Head(std::uint8_t id, std::uint8_t function, std::uint16_t address, std::uint16_t word) {
  return {id, function, Hi(address), Lo(address), Hi(word), Lo(word)};
}

// The status of a read reply that must carry byteCount data bytes under one
// of the two function codes.
ReplyStatus CheckRead(std::span<const std::uint8_t> reply, std::uint8_t fnA, std::uint8_t fnB,
                      std::size_t byteCount) {
  if (MbCrc(reply) != 0) return ReplyStatus::kBadCheck;
  const std::size_t n = reply.size();
  if (n < 4) return ReplyStatus::kTooShort;  // no room for station, function and CRC
  if (reply[1] != fnA && reply[1] != fnB) return ReplyStatus::kMismatch;
  if (n < 5u || n < 5u + reply[2]) return ReplyStatus::kTooShort;
  if (n != 5u + reply[2] || reply[2] != byteCount) return ReplyStatus::kMismatch;
  return ReplyStatus::kOk;
}

}  // namespace

Bytes MbReadRequest(std::uint8_t id, std::uint8_t function, std::uint16_t address,
                    std::uint16_t quantity) {
  return WithCrc(Head(id, function, address, quantity));
}

Bytes MbWriteCoilRequest(std::uint8_t id, std::uint16_t address, bool on) {
  return WithCrc(Head(id, kMbWriteCoil, address, on ? 0xFF00 : 0x0000));
}

Bytes MbWriteCoilsRequest(std::uint8_t id, std::uint16_t address, const std::vector<bool>& coils) {
  const std::size_t quantity = std::min(coils.size(), kMaxDataBytes * 8);
  const std::size_t byteCount = (quantity + 7) / 8;
  Bytes frame = Head(id, kMbWriteCoils, address, static_cast<std::uint16_t>(quantity));
  frame.push_back(static_cast<std::uint8_t>(byteCount));
  frame.resize(frame.size() + byteCount, 0x00);
  for (std::size_t i = 0; i < quantity; ++i) {
    if (coils[i]) frame[7 + i / 8] |= static_cast<std::uint8_t>(1u << (i % 8));
  }
  return WithCrc(std::move(frame));
}

Bytes MbWriteRegisterRequest(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  return WithCrc(Head(id, kMbWriteSingle, address, value));
}

Bytes MbWriteRegistersRequest(std::uint8_t id, std::uint16_t address,
                              std::span<const std::uint16_t> values) {
  const std::size_t quantity = std::min(values.size(), kMaxDataBytes / 2);
  Bytes frame = Head(id, kMbWriteMultiple, address, static_cast<std::uint16_t>(quantity));
  frame.push_back(static_cast<std::uint8_t>(2 * quantity));
  for (std::size_t i = 0; i < quantity; ++i) {
    frame.push_back(Hi(values[i]));
    frame.push_back(Lo(values[i]));
  }
  return WithCrc(std::move(frame));
}

Bytes MbReportServerIdRequest(std::uint8_t id) {
  return WithCrc({id, kMbReportServerId});
}

RegistersReply DecodeRegisters(std::span<const std::uint8_t> reply, std::uint16_t quantity) {
  RegistersReply out;
  out.status = CheckRead(reply, kMbReadHolding, kMbReadInput, 2u * quantity);
  if (out.status != ReplyStatus::kOk) return out;
  out.values.resize(quantity);
  for (std::size_t k = 0; k < quantity; ++k) {
    out.values[k] = static_cast<std::uint16_t>((reply[3 + 2 * k] << 8) | reply[4 + 2 * k]);
  }
  return out;
}

BitsReply DecodeBits(std::span<const std::uint8_t> reply, std::uint16_t quantity) {
  BitsReply out;
  out.status = CheckRead(reply, kMbReadCoils, kMbReadDiscreteInputs, (quantity + 7u) / 8u);
  if (out.status != ReplyStatus::kOk) return out;
  out.values.resize(quantity);
  for (std::size_t i = 0; i < quantity; ++i) out.values[i] = (reply[3 + i / 8] >> (i % 8)) & 1u;
  return out;
}

}  // namespace pelk::protocol
