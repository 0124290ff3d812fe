// SPDX-License-Identifier: GPL-3.0-or-later
// The controller model: stations on a bus, each with 65536 holding
// registers, input registers, coils and discrete inputs, answering the
// seven-byte protocol and MODBUS RTU functions 1 to 6, 15, 16 and 17, and
// 43/14 (device identification) where a station has objects, with faults
// on demand. Pure: it turns one request into the bytes to send back
// and when. The tests' simulated port and the pelk-sim program drive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <map>
#include <span>
#include <utility>
#include <vector>

namespace pelk::sim {

struct Faults {
  std::uint32_t replyDelayMs = 0;     // before the first byte of a reply
  int pauseAfterByte = -1;            // >= 0: pause after this many reply bytes
  std::uint32_t pauseMs = 0;          // length of that pause
  bool badCheck = false;              // corrupt the checksum or CRC of replies
  bool silent = false;                // never answer
  std::vector<std::uint8_t> stray{};  // bytes sent before every reply
  std::uint8_t forcedException = 0;   // non-zero: every MODBUS request gets this exception
  bool ackWrites = false;             // answer seven-byte M/W/w frames like a read
};

// A piece of an answer: wait delayMs (after the request, or after the
// previous piece), then send the bytes.
struct Chunk {
  std::uint32_t delayMs = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Chunk&) const = default;
};

// Applies the faults that shape how an answer goes out (silent, badCheck,
// stray, replyDelayMs, the pause) to a plain answer, as Answer does.
std::vector<Chunk> Shape(const Faults& faults, std::vector<std::uint8_t> reply);

// The four tables of a station. Coils and discrete inputs hold bits (0 or 1).
enum class Table : std::uint8_t { kHolding, kInput, kCoils, kDiscrete };
inline constexpr std::size_t kTableCount = 4;

// One value a station starts with, as a map file gives it.
struct Preset {
  std::uint8_t station = 0;
  Table table = Table::kHolding;
  std::uint16_t address = 0;
  std::uint16_t value = 0;  // 0 or 1 for the bit tables
  bool operator==(const Preset&) const = default;
};

// One station.
class Controller {
 public:
  explicit Controller(std::uint8_t id = 2);

  std::uint8_t id() const { return id_; }
  void set_id(std::uint8_t id) { id_ = id; }

  // The holding registers, which the seven-byte protocol reads and writes too.
  std::uint16_t reg(std::uint16_t address) const { return holding_[address]; }
  void set_reg(std::uint16_t address, std::uint16_t value) { holding_[address] = value; }

  // Any table. A bit reads 0 or 1; any non-zero value sets it.
  std::uint16_t value(Table table, std::uint16_t address) const;
  void set_value(Table table, std::uint16_t address, std::uint16_t value);

  // Strict: MODBUS requests that touch an address not marked with Hold are
  // refused with exception 2, writes included, whatever else the request
  // asks; so a station can have gaps. The seven-byte protocol has no way to
  // refuse and is not affected. Off by default: every address answers.
  void set_strict(bool strict) { strict_ = strict; }
  bool strict() const { return strict_; }
  void Hold(Table table, std::uint16_t address);
  // Whether the address answers: always true unless strict.
  bool holds(Table table, std::uint16_t address) const;

  // Device identification (function 43, MEI type 14): the objects by ID,
  // their values as bytes. A station without any (the default) refuses
  // function 43 with exception 1, as a device without the function does.
  // A stream answers as many objects as fit one reply, from the object
  // asked (from object 0 when the station has no such object), and names
  // the next; the conformity level follows the highest object held (0x81
  // for basic objects alone, 0x82 up to 0x7F, 0x83 with private ones).
  using Objects = std::map<std::uint8_t, std::vector<std::uint8_t>>;
  const Objects& identification() const { return identification_; }
  void set_identification(Objects objects) { identification_ = std::move(objects); }

  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }

  // The plain answer to one whole request frame, before faults: empty when
  // the controller stays silent (other station, bad checksum or CRC, writes
  // of the seven-byte protocol, MODBUS broadcasts). Executes writes.
  std::vector<std::uint8_t> Reply(std::span<const std::uint8_t> request);

  // Reply() with the faults applied, cut into timed pieces. Empty when
  // nothing is sent.
  std::vector<Chunk> Answer(std::span<const std::uint8_t> request);
  // How Answer applies the faults: the first chunk waits replyDelayMs and
  // starts with the stray bytes. pauseAfterByte counts the stray bytes too;
  // 0 adds the pause to the first delay, at or beyond the end it splits
  // nothing. A silent controller still executes writes. forcedException
  // refuses every MODBUS request to this station (broadcasts included, which
  // stay unanswered) without executing it. badCheck flips the last byte.

 private:
  friend class Bus;
  // The answer with the faults that change what is answered (not how).
  std::vector<std::uint8_t> Respond(std::span<const std::uint8_t> request, bool ackWrites,
                                    std::uint8_t forcedException);
  bool HoldsAll(Table table, std::uint16_t address, unsigned quantity) const;

  std::uint8_t id_;
  // On the heap: a station is a quarter of a megabyte, and tests keep them
  // on the stack.
  std::vector<std::uint16_t> holding_, input_;
  std::vector<bool> coils_, discrete_;
  std::vector<bool> held_;  // kTableCount * 65536 marks; empty until Hold
  bool strict_ = false;
  Objects identification_;
  Faults faults_;
};

// Several stations on one line, keyed by ID. A request goes to the station
// it addresses; no station answers for an ID that is not on the bus. A
// MODBUS broadcast (ID 0) carries its writes out on every station and is
// answered by none. The bus's faults apply to every answer; the stations'
// own faults are not looked at.
class Bus {
 public:
  // The station with that ID, added (all zero, not strict unless the bus
  // is) when missing. Its ID must not be changed while on the bus.
  Controller& Add(std::uint8_t id);
  Controller* Find(std::uint8_t id);
  const Controller* Find(std::uint8_t id) const;
  std::map<std::uint8_t, Controller>& stations() { return stations_; }
  const std::map<std::uint8_t, Controller>& stations() const { return stations_; }

  // Sets each value and marks it held, adding the stations named.
  void Load(std::span<const Preset> presets);
  // Strict on every station, now and added later.
  void set_strict(bool strict);
  bool strict() const { return strict_; }

  Faults& faults() { return faults_; }
  const Faults& faults() const { return faults_; }

  // As Controller::Reply and Controller::Answer, for the whole bus.
  std::vector<std::uint8_t> Reply(std::span<const std::uint8_t> request);
  std::vector<Chunk> Answer(std::span<const std::uint8_t> request);
  // The answer with the bus's faults that change what is answered
  // (forcedException, ackWrites) but none that change how it goes out: for
  // a server that puts the answer into another frame before shaping it.
  // Executes writes.
  std::vector<std::uint8_t> Unshaped(std::span<const std::uint8_t> request);

 private:
  std::vector<std::uint8_t> Respond(std::span<const std::uint8_t> request, bool ackWrites,
                                    std::uint8_t forcedException);

  std::map<std::uint8_t, Controller> stations_;
  bool strict_ = false;
  Faults faults_;
};

}  // namespace pelk::sim
