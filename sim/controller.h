// SPDX-License-Identifier: GPL-3.0-or-later
// The controller model: 65536 registers behind a station ID, answering the
// seven-byte protocol and MODBUS RTU functions 3, 6 and 16, with faults on
// demand. Pure: it turns one request into the bytes to send back and when.
// The tests' simulated port and the pelk-sim program both drive it.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

namespace pelk::sim {

struct Faults {
  std::uint32_t replyDelayMs = 0;   // before the first byte of a reply
  int pauseAfterByte = -1;          // >= 0: pause after this many reply bytes
  std::uint32_t pauseMs = 0;        // length of that pause
  bool badCheck = false;            // corrupt the checksum or CRC of replies
  bool silent = false;              // never answer
  std::vector<std::uint8_t> stray{};  // bytes sent before every reply
  std::uint8_t forcedException = 0; // non-zero: every MODBUS request gets this exception
  bool ackWrites = false;           // answer seven-byte M/W/w frames like a read
};

// A piece of an answer: wait delayMs (after the request, or after the
// previous piece), then send the bytes.
struct Chunk {
  std::uint32_t delayMs = 0;
  std::vector<std::uint8_t> bytes;
  bool operator==(const Chunk&) const = default;
};

class Controller {
 public:
  explicit Controller(std::uint8_t id = 2);

  std::uint8_t id() const { return id_; }
  void set_id(std::uint8_t id) { id_ = id; }

  std::uint16_t reg(std::uint16_t address) const { return regs_[address]; }
  void set_reg(std::uint16_t address, std::uint16_t value) { regs_[address] = value; }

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
  std::uint8_t id_;
  std::array<std::uint16_t, 65536> regs_{};
  Faults faults_;
};

}  // namespace pelk::sim
