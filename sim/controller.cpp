// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/controller.h"

#include <algorithm>

#include "protocol/frames.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Registers = std::array<std::uint16_t, 65536>;

constexpr std::uint8_t kBroadcast = 0;

// Quantity limits of one request: what fits one RTU frame of 256 bytes.
constexpr unsigned kMaxRead = 125;
constexpr unsigned kMaxWrite = 123;

std::uint8_t Hi(std::uint16_t v) {
  return static_cast<std::uint8_t>(v >> 8);
}
std::uint8_t Lo(std::uint16_t v) {
  return static_cast<std::uint8_t>(v & 0xFF);
}
std::uint16_t Word(std::uint8_t hi, std::uint8_t lo) {
  return static_cast<std::uint16_t>((hi << 8) | lo);
}

bool IsLetter7(std::uint8_t b) {
  return b == 'R' || b == 'r' || b == 'M' || b == 'W' || b == 'w';
}

bool IsRead7(std::uint8_t b) {
  return b == 'R' || b == 'r';
}

// A seven-byte frame is recognised by length, letter and checksum together;
// anything else with a good CRC is taken for MODBUS.
bool IsFrame7(std::span<const std::uint8_t> f) {
  return f.size() == protocol::kFrame7Len && IsLetter7(f[0]) &&
         protocol::Checksum8(f.first(6)) == f[6];
}

// The eight-byte reply: a leading 0x00 that the checksum does not cover,
// then the request's letter, id and address, the value, and the sum of
// positions 1 to 6.
Bytes Reply7(std::uint8_t letter, std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  Bytes r = {0x00, letter, id, Hi(address), Lo(address), Hi(value), Lo(value), 0};
  r[7] = protocol::Checksum8(std::span<const std::uint8_t>(r).subspan(1, 6));
  return r;
}

Bytes Exception(std::uint8_t id, std::uint8_t function, std::uint8_t code) {
  return protocol::WithCrc(
      {id, static_cast<std::uint8_t>(function | protocol::kMbExceptionBit), code});
}

Bytes Answer7(Registers& regs, std::uint8_t ownId, std::span<const std::uint8_t> f,
              bool ackWrites) {
  const std::uint8_t letter = f[0];
  const std::uint8_t id = f[1];
  if (id != ownId) return {};
  const std::uint16_t address = Word(f[2], f[3]);
  if (IsRead7(letter)) return Reply7(letter, id, address, regs[address]);
  regs[address] = Word(f[4], f[5]);
  if (!ackWrites) return {};
  return Reply7(letter, id, address, regs[address]);
}

// f has a good CRC. A refused request (any exception) changes no register.
Bytes AnswerModbus(Registers& regs, std::uint8_t ownId, std::span<const std::uint8_t> f,
                   std::uint8_t forcedException) {
  const std::uint8_t id = f[0];
  const bool broadcast = id == kBroadcast;
  if (!broadcast && id != ownId) return {};
  const std::uint8_t function = f[1];
  // Broadcasts are never answered, exceptions included.
  auto refuse = [&](std::uint8_t code) {
    return broadcast ? Bytes{} : Exception(id, function, code);
  };
  if (forcedException != 0) return refuse(forcedException);

  const std::size_t n = f.size();
  switch (function) {
    case protocol::kMbReadHolding: {
      if (n != 8) return refuse(protocol::kMbIllegalDataValue);
      const std::uint16_t address = Word(f[2], f[3]);
      const std::uint16_t quantity = Word(f[4], f[5]);
      if (quantity < 1 || quantity > kMaxRead) return refuse(protocol::kMbIllegalDataValue);
      if (address + quantity > 65536u) return refuse(protocol::kMbIllegalDataAddress);
      if (broadcast) return {};  // a read to everyone has no one to answer
      Bytes r = {id, function, static_cast<std::uint8_t>(2 * quantity)};
      for (unsigned k = 0; k < quantity; ++k) {
        const std::uint16_t v = regs[address + k];
        r.push_back(Hi(v));
        r.push_back(Lo(v));
      }
      return protocol::WithCrc(std::move(r));
    }
    case protocol::kMbWriteSingle: {
      if (n != 8) return refuse(protocol::kMbIllegalDataValue);
      regs[Word(f[2], f[3])] = Word(f[4], f[5]);
      if (broadcast) return {};
      return Bytes(f.begin(), f.end());
    }
    case protocol::kMbWriteMultiple: {
      if (n < 9) return refuse(protocol::kMbIllegalDataValue);
      const std::uint16_t address = Word(f[2], f[3]);
      const std::uint16_t quantity = Word(f[4], f[5]);
      const std::uint8_t byteCount = f[6];
      if (quantity < 1 || quantity > kMaxWrite || byteCount != 2 * quantity ||
          n != 9u + byteCount) {
        return refuse(protocol::kMbIllegalDataValue);
      }
      if (address + quantity > 65536u) return refuse(protocol::kMbIllegalDataAddress);
      for (unsigned k = 0; k < quantity; ++k) {
        regs[address + k] = Word(f[7 + 2 * k], f[8 + 2 * k]);
      }
      if (broadcast) return {};
      return protocol::WithCrc({id, function, f[2], f[3], f[4], f[5]});
    }
    default:
      return refuse(protocol::kMbIllegalFunction);
  }
}

Bytes Respond(Registers& regs, std::uint8_t ownId, std::span<const std::uint8_t> request,
              bool ackWrites, std::uint8_t forcedException) {
  if (IsFrame7(request)) return Answer7(regs, ownId, request, ackWrites);
  // Address, function and two CRC bytes at the least.
  if (request.size() >= 4 && protocol::MbCrc(request) == 0) {
    return AnswerModbus(regs, ownId, request, forcedException);
  }
  return {};
}

}  // namespace

Controller::Controller(std::uint8_t id) : id_(id) {}

std::vector<std::uint8_t> Controller::Reply(std::span<const std::uint8_t> request) {
  return Respond(regs_, id_, request, false, 0);
}

std::vector<Chunk> Controller::Answer(std::span<const std::uint8_t> request) {
  Bytes reply = Respond(regs_, id_, request, faults_.ackWrites, faults_.forcedException);
  // A silent controller still hears: writes take effect, nothing goes out.
  if (faults_.silent || reply.empty()) return {};

  // The last byte is the checksum of the seven-byte reply and the CRC high
  // byte of a MODBUS one: flipping all its bits breaks either check.
  if (faults_.badCheck) reply.back() ^= 0xFF;

  Bytes wire = faults_.stray;
  wire.insert(wire.end(), reply.begin(), reply.end());

  // The pause counts every byte on the wire, stray bytes included. A pause
  // after the last byte (or beyond) delays nothing that follows, so no split.
  const int k = faults_.pauseAfterByte;
  if (k < 0 || static_cast<std::size_t>(k) >= wire.size()) {
    return {Chunk{faults_.replyDelayMs, std::move(wire)}};
  }
  if (k == 0) return {Chunk{faults_.replyDelayMs + faults_.pauseMs, std::move(wire)}};
  Chunk first{faults_.replyDelayMs, Bytes(wire.begin(), wire.begin() + k)};
  Chunk second{faults_.pauseMs, Bytes(wire.begin() + k, wire.end())};
  return {std::move(first), std::move(second)};
}

}  // namespace pelk::sim
