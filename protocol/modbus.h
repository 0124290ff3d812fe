// SPDX-License-Identifier: GPL-3.0-or-later
// MODBUS RTU requests as whole frames of any length, and decoders of whole
// read replies of any length. The fixed-buffer builders and the decoder the
// window's exchanges use stay in frames.h.
#pragma once

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frames.h"
#include "protocol/framing.h"

namespace pelk::protocol {

// Function codes beside 3, 6 and 16 (frames.h).
inline constexpr std::uint8_t kMbReadCoils = 0x01;
inline constexpr std::uint8_t kMbReadDiscreteInputs = 0x02;
inline constexpr std::uint8_t kMbReadInput = 0x04;  // input registers
inline constexpr std::uint8_t kMbWriteCoil = 0x05;
inline constexpr std::uint8_t kMbWriteCoils = 0x0F;
inline constexpr std::uint8_t kMbReportServerId = 0x11;

// What one request may carry; the builders do not check these, callers do.
inline constexpr std::uint16_t kMbMaxReadBits = 2000;       // functions 1 and 2
inline constexpr std::uint16_t kMbMaxReadRegisters = 125;   // functions 3 and 4
inline constexpr std::uint16_t kMbMaxWriteCoils = 1968;     // function 15
inline constexpr std::uint16_t kMbMaxWriteRegisters = 123;  // function 16

// ---- requests: PDUs, which a framing wraps for a station ----
//
// The builders check no ranges. Where a request carries data, the quantity
// and byte count always describe exactly the data in the PDU: beyond what
// the one-byte byte count can announce (2040 coils, 127 registers) the rest
// is left out rather than letting a field wrap.

using Pdu = std::vector<std::uint8_t>;

// Functions 1, 2, 3 and 4: function, address, quantity (any function code
// is written as given).
Pdu MbReadPdu(std::uint8_t function, std::uint16_t address, std::uint16_t quantity);
// Function 5: the value 0xFF00 for on, 0x0000 for off.
Pdu MbWriteCoilPdu(std::uint16_t address, bool on);
// Function 15: the coils packed eight to a byte, the first coil in bit 0.
Pdu MbWriteCoilsPdu(std::uint16_t address, const std::vector<bool>& coils);
// Function 6.
Pdu MbWriteRegisterPdu(std::uint16_t address, std::uint16_t value);
// Function 16: values high byte first (the protocol allows 1 to 123).
Pdu MbWriteRegistersPdu(std::uint16_t address, std::span<const std::uint16_t> values);
// Function 17: the function code alone.
Pdu MbReportServerIdPdu();

// ---- replies to reads, whole, of any length ----

enum class ReplyStatus : std::uint8_t {
  kOk,
  kBadCheck,  // the frame's check fails
  kTooShort,  // a good check over fewer bytes than the function code and byte count announce
  // A good check over a reply of another kind: another function code (an
  // exception reply too; traffic::Judge names it), a byte count that is not
  // the quantity asked, or bytes beyond what the byte count announces.
  kMismatch,
};

struct RegistersReply {
  ReplyStatus status = ReplyStatus::kBadCheck;
  std::vector<std::uint16_t> values;  // quantity values with kOk, else none
};

struct BitsReply {
  ReplyStatus status = ReplyStatus::kBadCheck;
  std::vector<bool> values;  // quantity bits with kOk, else none
};

// A function-3 or -4 reply frame to a read of quantity registers, checked
// and unwrapped by its framing: byte count 2 x quantity, the values high
// byte first.
RegistersReply DecodeRegisters(const Framing& framing, std::span<const std::uint8_t> reply,
                               std::uint16_t quantity);
// A function-1 or -2 reply to a read of quantity bits: byte count
// ceil(quantity / 8), the first bit in bit 0 of the first byte.
BitsReply DecodeBits(const Framing& framing, std::span<const std::uint8_t> reply,
                     std::uint16_t quantity);

}  // namespace pelk::protocol
