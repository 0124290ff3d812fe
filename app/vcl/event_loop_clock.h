// SPDX-License-Identifier: GPL-3.0-or-later
// The production clock: a monotonic millisecond tick, and waits that sleep in
// a nested event loop until the deadline, so window messages keep being
// dispatched and a wait costs no CPU.
#pragma once

#include <QElapsedTimer>
#include <vector>

#include "link/clock.h"

class QEventLoop;

class EventLoopClock : public pelk::link::Clock {
 public:
  EventLoopClock();
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(timer_.elapsed()); }
  void WaitMs(std::uint32_t ms) override;
  // Waits in a nested event loop that a socket notifier on the port's
  // descriptor ends: the window goes on, and no CPU is spent.
  void WaitInput(pelk::link::SerialPort& port, std::uint32_t ms) override;
  void Cancel() override;
  bool Cancelled() const override { return cancelled_; }

 private:
  QElapsedTimer timer_;
  std::vector<QEventLoop*> loops_;  // the waits under way, innermost last
  bool cancelled_ = false;
};
