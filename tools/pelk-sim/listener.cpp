// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/listener.h"

#include <algorithm>

#include "protocol/framing.h"

namespace pelk::sim {
namespace {

// Whether the bytes would pass for a frame of either protocol, read either
// way.
bool ChecksAsFrame(std::span<const std::uint8_t> bytes) {
  for (const protocol::Framing* f : {&protocol::RtuFraming(), &protocol::SevenByteFraming()}) {
    for (auto d : {protocol::Direction::kRequest, protocol::Direction::kReply}) {
      if (f->Checks(d, bytes)) return true;
    }
  }
  return false;
}

// Changes a byte, the last first, until the bytes pass for no frame: the
// checks look at different bytes (the seven-byte request's checksum is its
// seventh byte, whatever follows).
void Unframe(std::vector<std::uint8_t>& bytes) {
  for (std::size_t i = bytes.size(); i > 0 && ChecksAsFrame(bytes); --i) bytes[i - 1] ^= 0x01;
}

std::uint32_t XorShift(std::uint32_t& x) {
  x ^= x << 13;
  x ^= x >> 17;
  x ^= x << 5;
  return x;
}

}  // namespace

BusTap::BusTap(TimePoint start, std::chrono::milliseconds chunk) : start_(start), chunk_(chunk) {}

void BusTap::Add(TimePoint due, std::uint8_t byte) {
  last_ = std::max(last_, due);
  bytes_.push_back({last_, byte});
}

void BusTap::Add(TimePoint due, std::span<const std::uint8_t> bytes) {
  for (std::uint8_t b : bytes) Add(due, b);
}

BusTap::TimePoint BusTap::HandOver(TimePoint due) const {
  if (chunk_.count() <= 0 || due <= start_) return std::max(due, start_);
  // The first tick of the latency timer at or after the byte.
  const auto ticks = (due - start_ + chunk_ - Clock::duration(1)) / chunk_;
  return start_ + ticks * chunk_;
}

BusTap::TimePoint BusTap::NextDeadline() const {
  return bytes_.empty() ? TimePoint::max() : HandOver(bytes_.front().due);
}

std::vector<std::uint8_t> BusTap::Take(TimePoint now) {
  std::vector<std::uint8_t> out;
  while (!bytes_.empty() && HandOver(bytes_.front().due) <= now) {
    out.push_back(bytes_.front().value);
    bytes_.pop_front();
  }
  return out;
}

std::vector<std::uint8_t> Misheard(std::span<const std::uint8_t> bytes, std::uint32_t& state) {
  if (state == 0) state = 0x9E3779B9u;  // the one state xorshift never leaves
  std::vector<std::uint8_t> out;
  out.reserve(bytes.size());
  for (std::uint8_t b : bytes) {
    // A start bit read in the middle of a character: nothing of the byte
    // survives but that it came.
    state = (state ^ b) * 16777619u;
    out.push_back(static_cast<std::uint8_t>(XorShift(state) >> 24));
  }
  Unframe(out);
  return out;
}

LineNoise::LineNoise(std::uint32_t seed) : x_(seed == 0 ? 0x9E3779B9u : seed) {}

std::uint32_t LineNoise::Next() {
  return XorShift(x_);
}

std::vector<std::uint8_t> LineNoise::AfterFrame() {
  // One frame in four, so that most frames sit next to each other as on a
  // quiet line, and some do not.
  if (Next() % 4 != 0) return {};
  std::vector<std::uint8_t> burst(1 + Next() % 6);
  for (std::uint8_t& b : burst) b = static_cast<std::uint8_t>(Next() >> 24);
  Unframe(burst);
  return burst;
}

}  // namespace pelk::sim
