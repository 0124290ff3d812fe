// The production clock: a monotonic millisecond tick, and waits that sleep in
// a nested event loop until the deadline, so window messages keep being
// dispatched and a wait costs no CPU.
#pragma once

#include <QElapsedTimer>

#include "link/clock.h"

class EventLoopClock : public pelk::link::Clock {
 public:
  EventLoopClock() { timer_.start(); }
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(timer_.elapsed()); }
  void WaitMs(std::uint32_t ms) override;

 private:
  QElapsedTimer timer_;
};
