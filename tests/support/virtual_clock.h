// SPDX-License-Identifier: GPL-3.0-or-later
// Virtual time: a wait jumps to the next scheduled event (a button press
// inside another command's wait, say) or to its deadline. Events run inside
// the wait that reaches them, as window messages run inside WaitMs.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <utility>

#include "link/clock.h"

namespace pelk::testing {

class VirtualClock : public link::Clock {
 public:
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(now_); }
  void WaitMs(std::uint32_t ms) override;
  // Returns at once when the port has input; else runs the next event due
  // within ms and returns (the event may close the port), or lets ms pass.
  // The simulated port schedules an event at each arrival, so time stops there.
  void WaitInput(link::ByteStream& port, std::uint32_t ms) override;
  void Cancel() override { cancelled_ = true; }
  bool Cancelled() const override { return cancelled_; }

  std::uint64_t Now() const { return now_; }
  // Moves time on without running events, as a blocking call would.
  void AdvanceTo(std::uint64_t t) {
    if (t > now_) now_ = t;
  }
  void At(std::uint64_t t, std::function<void()> fn) { events_.emplace(std::make_pair(t, seq_++), std::move(fn)); }
  void After(std::uint64_t dt, std::function<void()> fn) { At(now_ + dt, std::move(fn)); }
  bool HasEvents() const { return !events_.empty(); }

 private:
  std::uint64_t now_ = 0;
  std::uint64_t seq_ = 0;
  bool cancelled_ = false;
  std::map<std::pair<std::uint64_t, std::uint64_t>, std::function<void()>> events_;
};

}  // namespace pelk::testing
