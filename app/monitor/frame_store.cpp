// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/frame_store.h"

namespace pelk::monitor_window {

// Entries are appended before the cap is applied, and each frame popped moves first_ on by one, so
// a frame still kept keeps the same index.
void FrameStore::Add(std::span<const monitor::Entry> entries, const monitor::TimeBase& base) {
  for (const monitor::Entry& e : entries) {
    frames_.push_back({e, base.WallAt(e.firstUs)});
  }
  while (frames_.size() > cap_) {
    frames_.pop_front();
    ++first_;
    ++dropped_;
  }
}

// Moving first_ on by the number cleared keeps indices counting, so every index given out before
// the clear now reads as gone; dropped_ stays as it was.
void FrameStore::Clear() {
  first_ += frames_.size();
  frames_.clear();
}

const Frame* FrameStore::Find(std::uint64_t index) const {
  if (index < first_ || index >= nextIndex()) return nullptr;
  return &frames_[static_cast<std::size_t>(index - first_)];
}

}  // namespace pelk::monitor_window
