// SPDX-License-Identifier: GPL-3.0-or-later
#include "sim/controller.h"

#include <algorithm>

#include "protocol/bytes.h"
#include "protocol/frames.h"
#include "protocol/framing.h"
#include "protocol/identification.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::Hi;
using protocol::Lo;

constexpr std::uint8_t kBroadcast = 0;
constexpr unsigned kAddresses = 65536;

// The function codes beyond those pelk sends (protocol/frames.h has 3, 6, 16).
constexpr std::uint8_t kReadCoils = 0x01;
constexpr std::uint8_t kReadDiscrete = 0x02;
constexpr std::uint8_t kReadInput = 0x04;
constexpr std::uint8_t kWriteCoil = 0x05;
constexpr std::uint8_t kWriteCoils = 0x0F;
constexpr std::uint8_t kReportServerId = 0x11;

// Quantity limits of one request: what fits one RTU frame of 256 bytes.
constexpr unsigned kMaxReadRegisters = 125;
constexpr unsigned kMaxWriteRegisters = 123;
constexpr unsigned kMaxReadBits = 2000;
constexpr unsigned kMaxWriteBits = 1968;

// Function 5 takes only these two values.
constexpr std::uint16_t kCoilOn = 0xFF00;
constexpr std::uint16_t kCoilOff = 0x0000;

// The run indicator of function 17: the device is running.
constexpr std::uint8_t kRunning = 0xFF;

std::uint16_t Word(std::uint8_t hi, std::uint8_t lo) {
  return static_cast<std::uint16_t>((hi << 8) | lo);
}
std::uint16_t At(std::uint16_t address, unsigned k) {
  return static_cast<std::uint16_t>(address + k);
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

// Address, function and two CRC bytes at the least.
bool IsModbus(std::span<const std::uint8_t> f) {
  return f.size() >= 4 && protocol::RtuFraming().Checks(protocol::Direction::kRequest, f);
}

// A whole RTU reply from the station and PDU in front of it.
Bytes Sealed(const Bytes& stationAndPdu) {
  return protocol::RtuFraming().Wrap(stationAndPdu[0],
                                     std::span<const std::uint8_t>(stationAndPdu).subspan(1));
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
  return Sealed(Bytes{id, static_cast<std::uint8_t>(function | protocol::kMbExceptionBit), code});
}

Bytes Answer7(Controller& c, std::span<const std::uint8_t> f, bool ackWrites) {
  const std::uint8_t letter = f[0];
  const std::uint8_t id = f[1];
  if (id != c.id()) return {};
  const std::uint16_t address = Word(f[2], f[3]);
  if (IsRead7(letter)) return Reply7(letter, id, address, c.reg(address));
  c.set_reg(address, Word(f[4], f[5]));
  if (!ackWrites) return {};
  return Reply7(letter, id, address, c.reg(address));
}

// One MODBUS request to one station (or a broadcast), its CRC good. The
// checks go in MODBUS's order: the function (exception 1), the frame and
// its quantity or value (3), the addresses (2). A refused request changes
// nothing.
class ModbusRequest {
 public:
  ModbusRequest(Controller& c, std::span<const std::uint8_t> f)
      : c_(c), f_(f), id_(f[0]), function_(f[1]), broadcast_(id_ == kBroadcast) {}

  Bytes Answer() {
    switch (function_) {
      case kReadCoils:
        return ReadBits(Table::kCoils);
      case kReadDiscrete:
        return ReadBits(Table::kDiscrete);
      case protocol::kMbReadHolding:
        return ReadRegisters(Table::kHolding);
      case kReadInput:
        return ReadRegisters(Table::kInput);
      case kWriteCoil:
        return WriteCoil();
      case protocol::kMbWriteSingle:
        return WriteRegister();
      case kWriteCoils:
        return WriteCoils();
      case protocol::kMbWriteMultiple:
        return WriteRegisters();
      case kReportServerId:
        return ReportServerId();
      case protocol::kMbEncapsulated:
        return ReadDeviceId();
      default:
        return Refuse(protocol::kMbIllegalFunction);
    }
  }

  // Broadcasts are never answered, exceptions included.
  Bytes Refuse(std::uint8_t code) const {
    return broadcast_ ? Bytes{} : Exception(id_, function_, code);
  }

 private:
  std::uint16_t Field(std::size_t at) const { return Word(f_[at], f_[at + 1]); }

  // The address and quantity fields of a request that has them: exception 3
  // or 2 when they do not fit, 0 when they do.
  std::uint8_t CheckRange(Table table, unsigned maxQuantity) const {
    const std::uint16_t address = Field(2);
    const std::uint16_t quantity = Field(4);
    if (quantity < 1 || quantity > maxQuantity) return protocol::kMbIllegalDataValue;
    if (address + quantity > kAddresses) return protocol::kMbIllegalDataAddress;
    if (!HoldsAll(table, address, quantity)) return protocol::kMbIllegalDataAddress;
    return 0;
  }

  bool HoldsAll(Table table, std::uint16_t address, unsigned quantity) const {
    if (!c_.strict()) return true;
    for (unsigned k = 0; k < quantity; ++k) {
      if (!c_.holds(table, At(address, k))) return false;
    }
    return true;
  }

  Bytes ReadBits(Table table) {
    if (f_.size() != 8) return Refuse(protocol::kMbIllegalDataValue);
    if (const std::uint8_t e = CheckRange(table, kMaxReadBits)) return Refuse(e);
    if (broadcast_) return {};  // a read to everyone has no one to answer
    const std::uint16_t address = Field(2);
    const unsigned quantity = Field(4);
    // Least significant bit first; the unused high bits of the last byte 0.
    Bytes r = {id_, function_, static_cast<std::uint8_t>((quantity + 7) / 8)};
    r.resize(3 + r[2], 0);
    for (unsigned k = 0; k < quantity; ++k) {
      if (c_.value(table, At(address, k)) != 0) {
        r[3 + k / 8] |= static_cast<std::uint8_t>(1u << (k % 8));
      }
    }
    return Sealed(r);
  }

  Bytes ReadRegisters(Table table) {
    if (f_.size() != 8) return Refuse(protocol::kMbIllegalDataValue);
    if (const std::uint8_t e = CheckRange(table, kMaxReadRegisters)) return Refuse(e);
    if (broadcast_) return {};
    const std::uint16_t address = Field(2);
    const unsigned quantity = Field(4);
    Bytes r = {id_, function_, static_cast<std::uint8_t>(2 * quantity)};
    for (unsigned k = 0; k < quantity; ++k) {
      const std::uint16_t v = c_.value(table, At(address, k));
      r.push_back(Hi(v));
      r.push_back(Lo(v));
    }
    return Sealed(r);
  }

  Bytes WriteCoil() {
    if (f_.size() != 8) return Refuse(protocol::kMbIllegalDataValue);
    const std::uint16_t value = Field(4);
    if (value != kCoilOn && value != kCoilOff) return Refuse(protocol::kMbIllegalDataValue);
    if (!HoldsAll(Table::kCoils, Field(2), 1)) return Refuse(protocol::kMbIllegalDataAddress);
    c_.set_value(Table::kCoils, Field(2), value == kCoilOn ? 1 : 0);
    return Echo();
  }

  Bytes WriteRegister() {
    if (f_.size() != 8) return Refuse(protocol::kMbIllegalDataValue);
    if (!HoldsAll(Table::kHolding, Field(2), 1)) return Refuse(protocol::kMbIllegalDataAddress);
    c_.set_reg(Field(2), Field(4));
    return Echo();
  }

  Bytes WriteCoils() {
    if (f_.size() < 9) return Refuse(protocol::kMbIllegalDataValue);
    const unsigned quantity = Field(4);
    const std::uint8_t byteCount = f_[6];
    if (byteCount != (quantity + 7) / 8 || f_.size() != 9u + byteCount) {
      return Refuse(protocol::kMbIllegalDataValue);
    }
    if (const std::uint8_t e = CheckRange(Table::kCoils, kMaxWriteBits)) return Refuse(e);
    const std::uint16_t address = Field(2);
    for (unsigned k = 0; k < quantity; ++k) {
      c_.set_value(Table::kCoils, At(address, k), (f_[7 + k / 8] >> (k % 8)) & 1);
    }
    return Acknowledge();
  }

  Bytes WriteRegisters() {
    if (f_.size() < 9) return Refuse(protocol::kMbIllegalDataValue);
    const unsigned quantity = Field(4);
    const std::uint8_t byteCount = f_[6];
    if (byteCount != 2 * quantity || f_.size() != 9u + byteCount) {
      return Refuse(protocol::kMbIllegalDataValue);
    }
    if (const std::uint8_t e = CheckRange(Table::kHolding, kMaxWriteRegisters)) return Refuse(e);
    const std::uint16_t address = Field(2);
    for (unsigned k = 0; k < quantity; ++k) c_.set_reg(At(address, k), Field(7 + 2 * k));
    return Acknowledge();
  }

  // Byte count, the server ID (the station's own ID) and the run indicator.
  Bytes ReportServerId() {
    if (f_.size() != 4) return Refuse(protocol::kMbIllegalDataValue);
    if (broadcast_) return {};
    return Sealed(Bytes{id_, function_, 2, c_.id(), kRunning});
  }

  // Function 43, MEI type 14. Other MEI types are functions this station
  // has not, as is 43 for a station without objects.
  Bytes ReadDeviceId() {
    const Controller::Objects& objects = c_.identification();
    if (f_.size() < 5 || f_[2] != protocol::kMeiDeviceId || objects.empty()) {
      return Refuse(protocol::kMbIllegalFunction);
    }
    if (f_.size() != 7 || f_[3] < 1 || f_[3] > 4) return Refuse(protocol::kMbIllegalDataValue);
    if (broadcast_) return {};
    const std::uint8_t code = f_[3];
    const std::uint8_t asked = f_[4];
    const std::uint8_t highest = objects.rbegin()->first;
    const std::uint8_t conformity = highest <= 2 ? 0x81 : highest <= 0x7F ? 0x82 : 0x83;
    Bytes r = {id_, function_, protocol::kMeiDeviceId, code, conformity, 0x00, 0x00, 0};
    const auto append = [&r](const auto& object) {
      r.push_back(object.first);
      r.push_back(static_cast<std::uint8_t>(object.second.size()));
      r.insert(r.end(), object.second.begin(), object.second.end());
      ++r[7];
    };
    if (code == static_cast<std::uint8_t>(protocol::DeviceIdCode::kOne)) {
      const auto it = objects.find(asked);
      if (it == objects.end()) return Refuse(protocol::kMbIllegalDataAddress);
      append(*it);
      return Sealed(r);
    }
    // basic 0..2, regular 0..0x7F, extended 0..0xFF
    const unsigned last = code == 1 ? 2 : code == 2 ? 0x7F : 0xFF;
    auto it = objects.find(asked);
    if (it == objects.end() || asked > last) it = objects.begin();
    for (; it != objects.end() && it->first <= last; ++it) {
      // The PDU is r less its station. The first object goes in whatever
      // its length: the map file keeps values to what one reply holds.
      if (r[7] > 0 && r.size() - 1 + 2 + it->second.size() > protocol::kMbMaxPdu) {
        r[5] = 0xFF;  // more follows
        r[6] = it->first;
        break;
      }
      append(*it);
    }
    return Sealed(r);
  }

  // Functions 5 and 6 answer with the request itself.
  Bytes Echo() const { return broadcast_ ? Bytes{} : Bytes(f_.begin(), f_.end()); }
  // Functions 15 and 16 with its address and quantity.
  Bytes Acknowledge() const {
    if (broadcast_) return {};
    return Sealed(Bytes{id_, function_, f_[2], f_[3], f_[4], f_[5]});
  }

  Controller& c_;
  std::span<const std::uint8_t> f_;
  std::uint8_t id_;
  std::uint8_t function_;
  bool broadcast_;
};

std::size_t HeldIndex(Table table, std::uint16_t address) {
  return static_cast<std::size_t>(table) * kAddresses + address;
}

}  // namespace

std::vector<Chunk> Shape(const Faults& faults, Bytes reply) {
  // A silent controller still hears: writes take effect, nothing goes out.
  if (faults.silent || reply.empty()) return {};

  // The last byte is the checksum of the seven-byte reply and the CRC high
  // byte of a MODBUS one: flipping all its bits breaks either check.
  if (faults.badCheck) reply.back() ^= 0xFF;

  Bytes wire = faults.stray;
  wire.insert(wire.end(), reply.begin(), reply.end());

  // The pause counts every byte on the wire, stray bytes included. A pause
  // after the last byte (or beyond) delays nothing that follows, so no split.
  const int k = faults.pauseAfterByte;
  if (k < 0 || static_cast<std::size_t>(k) >= wire.size()) {
    return {Chunk{faults.replyDelayMs, std::move(wire)}};
  }
  if (k == 0) return {Chunk{faults.replyDelayMs + faults.pauseMs, std::move(wire)}};
  Chunk first{faults.replyDelayMs, Bytes(wire.begin(), wire.begin() + k)};
  Chunk second{faults.pauseMs, Bytes(wire.begin() + k, wire.end())};
  return {std::move(first), std::move(second)};
}

Controller::Controller(std::uint8_t id)
    : id_(id),
      holding_(kAddresses, 0),
      input_(kAddresses, 0),
      coils_(kAddresses, false),
      discrete_(kAddresses, false) {}

std::uint16_t Controller::value(Table table, std::uint16_t address) const {
  switch (table) {
    case Table::kHolding:
      return holding_[address];
    case Table::kInput:
      return input_[address];
    case Table::kCoils:
      return coils_[address] ? 1 : 0;
    case Table::kDiscrete:
      return discrete_[address] ? 1 : 0;
  }
  return 0;
}

void Controller::set_value(Table table, std::uint16_t address, std::uint16_t value) {
  switch (table) {
    case Table::kHolding:
      holding_[address] = value;
      break;
    case Table::kInput:
      input_[address] = value;
      break;
    case Table::kCoils:
      coils_[address] = value != 0;
      break;
    case Table::kDiscrete:
      discrete_[address] = value != 0;
      break;
  }
}

void Controller::Hold(Table table, std::uint16_t address) {
  if (held_.empty()) held_.assign(kTableCount * kAddresses, false);
  held_[HeldIndex(table, address)] = true;
}

bool Controller::holds(Table table, std::uint16_t address) const {
  if (!strict_) return true;
  return !held_.empty() && held_[HeldIndex(table, address)];
}

std::vector<std::uint8_t> Controller::Respond(std::span<const std::uint8_t> request, bool ackWrites,
                                              std::uint8_t forcedException) {
  if (IsFrame7(request)) return Answer7(*this, request, ackWrites);
  if (!IsModbus(request)) return {};
  const std::uint8_t id = request[0];
  if (id != kBroadcast && id != id_) return {};
  ModbusRequest modbus(*this, request);
  if (forcedException != 0) return modbus.Refuse(forcedException);
  return modbus.Answer();
}

std::vector<std::uint8_t> Controller::Reply(std::span<const std::uint8_t> request) {
  return Respond(request, false, 0);
}

std::vector<Chunk> Controller::Answer(std::span<const std::uint8_t> request) {
  return Shape(faults_, Respond(request, faults_.ackWrites, faults_.forcedException));
}

Controller& Bus::Add(std::uint8_t id) {
  auto [it, added] = stations_.try_emplace(id, id);
  if (added) it->second.set_strict(strict_);
  return it->second;
}

Controller* Bus::Find(std::uint8_t id) {
  const auto it = stations_.find(id);
  return it == stations_.end() ? nullptr : &it->second;
}

const Controller* Bus::Find(std::uint8_t id) const {
  const auto it = stations_.find(id);
  return it == stations_.end() ? nullptr : &it->second;
}

void Bus::Load(std::span<const Preset> presets) {
  for (const Preset& p : presets) {
    Controller& c = Add(p.station);
    c.set_value(p.table, p.address, p.value);
    c.Hold(p.table, p.address);
  }
}

void Bus::set_strict(bool strict) {
  strict_ = strict;
  for (auto& [id, c] : stations_) c.set_strict(strict);
}

// Every station hears every request and judges by its own ID, as on a real
// line: at most one answers, and a broadcast reaches them all.
std::vector<std::uint8_t> Bus::Respond(std::span<const std::uint8_t> request, bool ackWrites,
                                       std::uint8_t forcedException) {
  Bytes reply;
  for (auto& [id, c] : stations_) {
    Bytes r = c.Respond(request, ackWrites, forcedException);
    if (!r.empty()) reply = std::move(r);
  }
  return reply;
}

std::vector<std::uint8_t> Bus::Reply(std::span<const std::uint8_t> request) {
  return Respond(request, false, 0);
}

std::vector<std::uint8_t> Bus::Unshaped(std::span<const std::uint8_t> request) {
  return Respond(request, faults_.ackWrites, faults_.forcedException);
}

std::vector<Chunk> Bus::Answer(std::span<const std::uint8_t> request) {
  return Shape(faults_, Respond(request, faults_.ackWrites, faults_.forcedException));
}

}  // namespace pelk::sim
