// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/event_loop_clock.h"

#include <sys/prctl.h>

#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "link/serial_port.h"

EventLoopClock::EventLoopClock() {
  // Linux lets a sleeping thread wake up to 50 us late by default; the waits
  // of an exchange add up (21 of them for an unanswered read), so ask for 1 us.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  timer_.start();
}

EventLoopClock::~EventLoopClock() = default;

void EventLoopClock::WaitMs(std::uint32_t ms) {
  const qint64 deadline = timer_.nsecsElapsed() + static_cast<qint64>(ms) * 1000000;
  while (!cancelled_) {
    const qint64 left = deadline - timer_.nsecsElapsed();
    if (left <= 0) return;
    if (left < 1000000) {
      // The timers count whole milliseconds: the last fraction of one is
      // slept, without dispatching, rather than rounded up to a full one.
      std::this_thread::sleep_for(std::chrono::nanoseconds(left));
      continue;
    }
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);  // coarse timers may fire 5% late
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>(left / 1000000));
    loops_.push_back(&loop);
    // A nested loop returns at once, with -1, while the application quits:
    // then the wait ends instead of spinning to its deadline.
    const int rc = loop.exec();
    loops_.pop_back();
    if (rc < 0) return;
  }
}

void EventLoopClock::WaitInput(pelk::link::SerialPort& port, std::uint32_t ms) {
  const int fd = port.Descriptor();
  if (fd < 0) {
    WaitMs(ms);
    return;
  }
  if (cancelled_ || ms == 0) return;
  if (!input_ || input_->socket() != fd) {
    input_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QSocketNotifier* input = input_.get();
    QObject::connect(input, &QSocketNotifier::activated, input, [this, input] {
      // Input that none waits for would keep waking the event loop until
      // it is read: the notifier rests until the next wait.
      if (inputLoops_.empty()) input->setEnabled(false);
      for (QEventLoop* loop : inputLoops_) loop->quit();
    });
  } else if (!input_->isEnabled()) {
    input_->setEnabled(true);
  }
  QEventLoop loop;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  timer.setSingleShot(true);
  QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
  timer.start(static_cast<int>(std::min<std::uint32_t>(ms, INT_MAX)));
  loops_.push_back(&loop);
  inputLoops_.push_back(&loop);
  loop.exec();
  inputLoops_.pop_back();
  loops_.pop_back();
}

void EventLoopClock::Closing(pelk::link::SerialPort& port) {
  // A notifier left on a closed descriptor would be polled as invalid; a
  // wait for its input ends, as there will be none.
  if (!input_ || input_->socket() != port.Descriptor()) return;
  input_.reset();
  for (QEventLoop* loop : inputLoops_) loop->quit();
}

void EventLoopClock::Cancel() {
  cancelled_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}
