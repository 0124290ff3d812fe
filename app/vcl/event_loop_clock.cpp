// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/event_loop_clock.h"

#include <sys/prctl.h>

#include <QCoreApplication>
#include <QEvent>
#include <QEventLoop>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <climits>
#include <thread>

#include "link/serial_port.h"

namespace {
constexpr qint64 kNsPerMs = 1000000;
}  // namespace

struct EventLoopClock::Wait {
  qint64 deadline;  // on timer_'s nanosecond count
  bool forInput;
  bool over = false;  // the input came, or its port closed
};

// Receives the event inside which a wait turns the event loop.
class EventLoopClock::Scope : public QObject {
 public:
  explicit Scope(EventLoopClock& clock) : clock_(clock) {}
  static QEvent::Type Type() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
  }
  Wait* next = nullptr;  // the wait the next event is for

  bool event(QEvent* e) override {
    if (e->type() != Type()) return QObject::event(e);
    Wait* wait = next;
    next = nullptr;
    if (wait != nullptr) clock_.Turn(*wait);
    return true;
  }

 private:
  EventLoopClock& clock_;
};

EventLoopClock::EventLoopClock()
    : scope_(std::make_unique<Scope>(*this)), wake_(std::make_unique<QTimer>()) {
  // Linux lets a sleeping thread wake up to 50 us late by default; the waits
  // of an exchange add up (21 of them for an unanswered read), so ask for 1 us.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  // Nothing is connected to it: its firing ends a turn of the event loop,
  // and the wait then finds its deadline passed.
  wake_->setTimerType(Qt::PreciseTimer);  // coarse timers may fire 5% late
  wake_->setSingleShot(true);
  timer_.start();
}

EventLoopClock::~EventLoopClock() = default;

void EventLoopClock::Run(Wait& wait) {
  waits_.push_back(&wait);
  struct Pop {
    EventLoopClock& clock;
    Wait& wait;
    ~Pop() {
      clock.waits_.pop_back();
      // Set for this wait and not fired: the wait around it, if any, sets
      // it for its own deadline at its next turn; with none, it must not
      // wake the event loop for nothing.
      if (clock.wakeFor_ == &wait) {
        clock.wake_->stop();
        clock.wakeFor_ = nullptr;
      }
    }
  } pop{*this, wait};
  scope_->next = &wait;
  QEvent event(Scope::Type());
  QCoreApplication::sendEvent(scope_.get(), &event);
}

void EventLoopClock::Turn(Wait& wait) {
  while (!wait.over && !cancelled_) {
    const qint64 left = wait.deadline - timer_.nsecsElapsed();
    if (left <= 0) return;
    qint64 ms;
    if (wait.forInput) {
      // Rounded up: the timer fires at the deadline or after it.
      ms = (left + kNsPerMs - 1) / kNsPerMs;
    } else {
      if (left < kNsPerMs) {
        // The timers count whole milliseconds: the last fraction of one is
        // slept, without dispatching, rather than rounded up to a full one.
        std::this_thread::sleep_for(std::chrono::nanoseconds(left));
        return;
      }
      ms = left / kNsPerMs;
    }
    if (wakeFor_ != &wait || !wake_->isActive()) {
      wake_->start(static_cast<int>(std::min<qint64>(ms, INT_MAX)));
      wakeFor_ = &wait;
    }
    // Sleeps until an event comes (the timer's among them) and handles it.
    QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }
}

void EventLoopClock::WaitMs(std::uint32_t ms) {
  if (cancelled_ || ms == 0) return;
  Wait wait{timer_.nsecsElapsed() + static_cast<qint64>(ms) * kNsPerMs, false};
  Run(wait);
}

void EventLoopClock::WaitInput(pelk::link::ByteStream& port, std::uint32_t ms) {
  const int fd = port.Descriptor();
  if (fd < 0) {
    WaitMs(ms);
    return;
  }
  if (cancelled_ || ms == 0) return;
  if (!input_ || input_->socket() != fd) {
    input_ = std::make_unique<QSocketNotifier>(fd, QSocketNotifier::Read);
    QObject::connect(input_.get(), &QSocketNotifier::activated, input_.get(),
                     [this] { InputCame(); });
  } else if (!input_->isEnabled()) {
    input_->setEnabled(true);
  }
  Wait wait{timer_.nsecsElapsed() + static_cast<qint64>(ms) * kNsPerMs, true};
  Run(wait);
}

void EventLoopClock::InputCame() {
  for (Wait* wait : waits_) {
    if (wait->forInput) wait->over = true;
  }
  // Input that the wait under way does not wait for (none waits, or a
  // WaitMs runs inside a wait for input) would keep waking the event loop
  // until it is read: the notifier rests until the next wait for input.
  if (waits_.empty() || !waits_.back()->forInput) input_->setEnabled(false);
}

void EventLoopClock::Closing(pelk::link::ByteStream& port) {
  // A notifier left on a closed descriptor would be polled as invalid; a
  // wait for its input ends, as there will be none.
  if (!input_ || input_->socket() != port.Descriptor()) return;
  input_.reset();
  for (Wait* wait : waits_) {
    if (wait->forInput) wait->over = true;
  }
}

void EventLoopClock::Cancel() {
  // Whatever calls this runs inside the innermost wait's turn (or outside
  // every wait): each wait looks at the flag as its turn ends.
  cancelled_ = true;
}
