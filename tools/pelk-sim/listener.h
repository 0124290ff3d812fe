// SPDX-License-Identifier: GPL-3.0-or-later
// What a second device on the line hears (pelk-sim --bus): every byte of
// both directions in the order the line carried them, each when it was on
// the line; what a USB adapter's latency timer makes of that timing (bytes
// held back and handed over together); what a line at other settings
// sounds like; and the odd burst of noise between frames. No descriptors:
// the program writes what Take hands over.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <span>
#include <vector>

namespace pelk::sim {

class BusTap {
 public:
  using Clock = std::chrono::steady_clock;
  using TimePoint = Clock::time_point;

  // chunk zero: every byte is handed over when it is due. Otherwise bytes
  // are handed over together at start + k * chunk, each at the first such
  // moment that is not before it is due.
  explicit BusTap(TimePoint start, std::chrono::milliseconds chunk = {});

  // A byte on the line at due. The line carries one byte after the other: a
  // byte never goes before one added earlier, so a due time before the last
  // one counts as the last one.
  void Add(TimePoint due, std::uint8_t byte);
  void Add(TimePoint due, std::span<const std::uint8_t> bytes);

  // When Take next has something; TimePoint::max() when nothing waits.
  TimePoint NextDeadline() const;
  // The bytes to hand over by now, in order.
  std::vector<std::uint8_t> Take(TimePoint now);
  // Forgets what waits: a listener that opens the line hears it from then on.
  void Clear() { bytes_.clear(); }
  std::size_t waiting() const { return bytes_.size(); }

 private:
  struct Byte {
    TimePoint due;
    std::uint8_t value;
  };
  // The moment that hands over a byte due at due.
  TimePoint HandOver(TimePoint due) const;

  TimePoint start_;
  std::chrono::milliseconds chunk_;
  std::deque<Byte> bytes_;
  TimePoint last_{};
};

// What a device at other settings than the line's makes of its bytes: as
// many bytes of something else, the same for the same bytes in the same
// place of the run (state carries on from call to call). Never a frame that
// checks as MODBUS RTU either way, so that a search of the settings by
// listening cannot take them for the line's.
std::vector<std::uint8_t> Misheard(std::span<const std::uint8_t> bytes, std::uint32_t& state);

// The noise between frames of --noise: after each frame, nothing most of the
// time, now and then a burst of one to six bytes, none of which checks as a
// frame of either protocol. The same seed gives the same bursts.
class LineNoise {
 public:
  explicit LineNoise(std::uint32_t seed);
  // The burst after a frame; empty for none.
  std::vector<std::uint8_t> AfterFrame();

 private:
  std::uint32_t Next();
  std::uint32_t x_;
};

}  // namespace pelk::sim
