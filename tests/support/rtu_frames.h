// SPDX-License-Identifier: GPL-3.0-or-later
// Whole RTU frames for the tests' tables: the PDU builders wrapped by the
// RTU framing, the way every exchange writes them, and a CRC appended to
// bytes that a table spells out.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "protocol/bytes.h"
#include "protocol/frames.h"
#include "protocol/framing.h"
#include "protocol/modbus.h"

namespace pelk::protocol {

// The framing a test's request was written in: the tests write their
// seven-byte requests as seven bytes, every other as an RTU frame.
inline const Framing& FramingOf(std::span<const std::uint8_t> request) {
  return request.size() == kFrame7Len ? SevenByteFraming() : RtuFraming();
}

// The bytes with their CRC appended, low byte first.
inline std::vector<std::uint8_t> WithCrc(std::vector<std::uint8_t> bytes) {
  const std::uint16_t crc = MbCrc(bytes);
  bytes.push_back(Lo(crc));
  bytes.push_back(Hi(crc));
  return bytes;
}

inline std::vector<std::uint8_t> MbReadRequest(std::uint8_t id, std::uint8_t function,
                                               std::uint16_t address, std::uint16_t quantity) {
  return RtuFraming().Wrap(id, MbReadPdu(function, address, quantity));
}
inline std::vector<std::uint8_t> MbWriteCoilRequest(std::uint8_t id, std::uint16_t address,
                                                    bool on) {
  return RtuFraming().Wrap(id, MbWriteCoilPdu(address, on));
}
inline std::vector<std::uint8_t> MbWriteCoilsRequest(std::uint8_t id, std::uint16_t address,
                                                     const std::vector<bool>& coils) {
  return RtuFraming().Wrap(id, MbWriteCoilsPdu(address, coils));
}
inline std::vector<std::uint8_t> MbWriteRegisterRequest(std::uint8_t id, std::uint16_t address,
                                                        std::uint16_t value) {
  return RtuFraming().Wrap(id, MbWriteRegisterPdu(address, value));
}
inline std::vector<std::uint8_t> MbWriteRegistersRequest(std::uint8_t id, std::uint16_t address,
                                                         std::span<const std::uint16_t> values) {
  return RtuFraming().Wrap(id, MbWriteRegistersPdu(address, values));
}
inline std::vector<std::uint8_t> MbReportServerIdRequest(std::uint8_t id) {
  return RtuFraming().Wrap(id, MbReportServerIdPdu());
}

// The same frames into a 32-byte buffer, returning their length, as the
// form's link keeps them.
inline std::size_t Into(std::span<std::uint8_t, kBufSize> out,
                        const std::vector<std::uint8_t>& frame) {
  const std::size_t n = std::min(frame.size(), out.size());
  std::copy_n(frame.begin(), n, out.begin());
  return n;
}
inline std::size_t BuildReadHolding(std::span<std::uint8_t, kBufSize> out, std::uint8_t id,
                                    std::uint16_t address, std::uint16_t quantity) {
  return Into(out, MbReadRequest(id, kMbReadHolding, address, quantity));
}
inline std::size_t BuildWriteSingle(std::span<std::uint8_t, kBufSize> out, std::uint8_t id,
                                    std::uint16_t address, std::uint16_t value) {
  return Into(out, MbWriteRegisterRequest(id, address, value));
}
inline std::size_t BuildWriteMultiple(std::span<std::uint8_t, kBufSize> out, std::uint8_t id,
                                      std::uint16_t address,
                                      std::span<const std::uint16_t> values) {
  return Into(out, MbWriteRegistersRequest(
                       id, address,
                       values.first(std::min<std::size_t>(values.size(), (kBufSize - 9) / 2))));
}

}  // namespace pelk::protocol
