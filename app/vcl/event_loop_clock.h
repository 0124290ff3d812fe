// SPDX-License-Identifier: GPL-3.0-or-later
// The production clock: a monotonic millisecond tick, and waits that sleep in
// the event loop until the deadline, so window messages keep being
// dispatched and a wait costs no CPU.
#pragma once

#include <QElapsedTimer>
#include <memory>
#include <vector>

#include "link/clock.h"

class QObject;
class QSocketNotifier;
class QTimer;

class EventLoopClock : public pelk::link::Clock {
 public:
  EventLoopClock();
  ~EventLoopClock() override;
  std::uint32_t TickMs() override { return static_cast<std::uint32_t>(timer_.elapsed()); }
  // A wait turns the event loop (processEvents, waiting for more events)
  // until it is over, rather than running a QEventLoop of its own: ending
  // one of those means quit(), which writes the dispatcher's wake-up
  // descriptor, and the loop reads it back, two system calls more per wait.
  // One single-shot timer serves every wait, set for the innermost one's
  // deadline. The turns run inside an event sent to the clock, so that
  // deferred deletes see the one level more that a nested QEventLoop::exec
  // gives: an object the waiting code (or a handler it called) handed to
  // deleteLater is not deleted under it during the wait; one handed over by
  // a handler run inside the wait is, once that handler has returned.
  // Waits nest (a command run inside another's wait waits too); the inner
  // one ends first, and the outer goes on to its own deadline. The
  // application quitting does not end a wait (Cancel does; the window
  // cancels before it quits), and nothing spins meanwhile.
  void WaitMs(std::uint32_t ms) override;
  // Waits as WaitMs does, and until a socket notifier on the port's
  // descriptor tells of input. The notifier stays between waits, until the
  // port closes or input comes that the wait under way does not wait for:
  // making one, and taking it out of the event loop, costs more than a
  // quick exchange's own work, and the fast exchange waits once or more per
  // request.
  void WaitInput(pelk::link::ByteStream& port, std::uint32_t ms) override;
  void Closing(pelk::link::ByteStream& port) override;
  void Cancel() override;
  bool Cancelled() const override { return cancelled_; }

 private:
  struct Wait;
  class Scope;
  // Turns the event loop until the wait is over, inside Scope's event.
  void Run(Wait& wait);
  void Turn(Wait& wait);
  void InputCame();

  QElapsedTimer timer_;
  std::vector<Wait*> waits_;  // the waits under way, innermost last
  std::unique_ptr<Scope> scope_;
  std::unique_ptr<QTimer> wake_;  // set for the deadline of wakeFor_
  Wait* wakeFor_ = nullptr;
  std::unique_ptr<QSocketNotifier> input_;
  bool cancelled_ = false;
};
