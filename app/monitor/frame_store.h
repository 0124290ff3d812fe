// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor's frames as the window keeps them: every entry the
// monitor gave out, with the wall time of its first byte, in the order they
// went out. Bounded: past the cap the oldest go, so that a day's listening
// holds as much memory as a minute's. Entries are found by an index that
// keeps counting over the store's life, as the traffic record's sequence
// numbers do, so that a view can tell which of its rows have gone.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <span>

#include "monitor/heard.h"
#include "monitor/monitor.h"

namespace pelk::monitor_window {

struct Frame {
  monitor::Entry entry;
  std::chrono::system_clock::time_point wall{};  // of its first byte
};

class FrameStore {
 public:
  static constexpr std::size_t kDefaultCap = 100000;

  explicit FrameStore(std::size_t cap = kDefaultCap) : cap_(cap) {}

  // Appends the entries, timed on the wall clock by base.
  void Add(std::span<const monitor::Entry> entries, const monitor::TimeBase& base);
  void Clear();

  // The index of the oldest entry kept, and the one the next entry gets.
  std::uint64_t firstIndex() const { return first_; }
  std::uint64_t nextIndex() const { return first_ + frames_.size(); }
  // nullptr once dropped, or not there yet.
  const Frame* Find(std::uint64_t index) const;
  std::size_t size() const { return frames_.size(); }
  std::uint64_t dropped() const { return dropped_; }
  std::size_t cap() const { return cap_; }

 private:
  std::size_t cap_;
  std::deque<Frame> frames_;
  std::uint64_t first_ = 0;
  std::uint64_t dropped_ = 0;  // by the cap, not by Clear
};

}  // namespace pelk::monitor_window
