// SPDX-License-Identifier: GPL-3.0-or-later
// Pure codecs of the controller's seven-byte protocol and of MODBUS RTU.
// No I/O here: every function works on byte spans and returns what the link
// layer stores in RxResult and RegVal.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::protocol {

class Framing;

inline constexpr std::size_t kBufSize = 32;  // TxBuf and RxBuf
inline constexpr std::size_t kRegVals = 4;   // RegVal

// The controller's fixed-point sample, read by the sampling run: the signed
// integer part in one register and the fraction, in 1/65536, in the other.
inline constexpr std::uint16_t kSampleIntegerRegister = 156;
inline constexpr std::uint16_t kSampleFractionRegister = 155;

// ---- seven-byte protocol ----

inline constexpr std::size_t kFrame7Len = 7;
inline constexpr std::size_t kReply7Len = 8;

// Sum of the bytes modulo 256 (carries beyond eight bits dropped).
std::uint8_t Checksum8(std::span<const std::uint8_t> bytes);

// Writes letter, id, address (high first), data (high first) and the checksum
// of positions 0 to 5 into out[0..6].
void BuildFrame7(std::span<std::uint8_t, kFrame7Len> out, char letter, std::uint8_t id,
                 std::uint16_t address, std::uint16_t data);

// What the seven-byte framing wraps for a station: letter, address and data,
// high bytes first.
std::array<std::uint8_t, 5> Pdu7(char letter, std::uint16_t address, std::uint16_t data);

// Reply check over the n bytes received. Positions 1 to 6 are summed and
// compared with position 7; a reply shorter than eight bytes is a bad reply
// (it is never judged against bytes an earlier reply left in the buffer).
// Returns the new RxResult (1 or -1); on 1, regVal[0] gets the value.
std::int32_t CheckReply7(std::span<const std::uint8_t> reply, std::int16_t regVal[kRegVals]);

// ---- MODBUS RTU ----

// The function codes the master sends and the controller answers.
inline constexpr std::uint8_t kMbReadHolding = 0x03;    // read holding registers
inline constexpr std::uint8_t kMbWriteSingle = 0x06;    // write single register
inline constexpr std::uint8_t kMbWriteMultiple = 0x10;  // write multiple registers
// An exception reply echoes the function code with this bit set, then the code.
inline constexpr std::uint8_t kMbExceptionBit = 0x80;
inline constexpr std::uint8_t kMbIllegalFunction = 0x01;
inline constexpr std::uint8_t kMbIllegalDataAddress = 0x02;
inline constexpr std::uint8_t kMbIllegalDataValue = 0x03;

// CRC-16/MODBUS: reflected polynomial 0x8005, start 0xFFFF, no final XOR.
// The RTU framing (framing.h) appends and checks it; the CRC calculator and
// the form's own CRC register compute it too.
void MbCrcByte(std::uint16_t& crc, std::uint8_t b);
std::uint16_t MbCrc(std::span<const std::uint8_t> bytes);

// The memo line of a function-16 request: "13> 02 10 00 66 ...".
std::string MemoLine(std::span<const std::uint8_t> request);

// MODBUS RTU reply decoder over the n bytes received (n >= 1). Returns RxResult:
// -1 for a bad CRC or a reply too short for what its function code and byte
// count announce; for function 3 the announced register count (at most four
// values stored); for 6 one (the echoed value stored); for 16 the quantity
// written (regVal untouched); 0 for exceptions and unknown codes.
std::int32_t DecodeModbusReply(std::span<const std::uint8_t> reply, std::int16_t regVal[kRegVals]);
// The same over any MODBUS framing: the framing checks and unwraps, the
// same rules read the PDU.
std::int32_t DecodeModbusReply(const Framing& framing, std::span<const std::uint8_t> reply,
                               std::int16_t regVal[kRegVals]);

// ---- hex text ----

// "%02x" of one byte, as the frame monitor shows it.
std::string Hex2(std::uint8_t b);
// The bytes as pelk-sim, the memo line and the tests write them: Hex2 of each,
// one space between, "52 02 00 80"; empty for no bytes.
std::string BytesToHex(std::span<const std::uint8_t> bytes);
// The reverse: two hex digits per byte in either case, bytes optionally
// separated by spaces or colons ("ff00", "FF 00", "ff:00"). Empty when the
// text holds anything else, a lone digit, or a separator inside a byte.
std::vector<std::uint8_t> HexToBytes(std::string_view text);

}  // namespace pelk::protocol
