// SPDX-License-Identifier: GPL-3.0-or-later
// The production clock: a monotonic millisecond tick, and waits that sleep in
// a nested event loop until the deadline, so window messages keep being
// dispatched and a wait costs no CPU.
#pragma once

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "link/clock.h"

class QEventLoop;
class QSocketNotifier;

class EventLoopClock : public pelk::link::Clock {
 public:
  EventLoopClock();
  ~EventLoopClock() override;
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(timer_.elapsed()); }
  void WaitMs(std::uint32_t ms) override;
  // Waits in a nested event loop that a socket notifier on the port's
  // descriptor ends: the window goes on, and no CPU is spent. The notifier
  // stays between waits, until the port closes or input comes while none
  // waits: making one, and taking it out of the event loop, costs more
  // than a quick exchange's own work, and the fast exchange waits once or
  // more per request.
  void WaitInput(pelk::link::SerialPort& port, std::uint32_t ms) override;
  void Closing(pelk::link::SerialPort& port) override;
  void Cancel() override;
  bool Cancelled() const override { return cancelled_; }

 private:
  QElapsedTimer timer_;
  std::vector<QEventLoop*> loops_;  // the waits under way, innermost last
  std::unique_ptr<QSocketNotifier> input_;
  std::vector<QEventLoop*> inputLoops_;  // of them, those for input
  bool cancelled_ = false;
};
