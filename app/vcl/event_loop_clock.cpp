#include "app/vcl/event_loop_clock.h"

#include <QEventLoop>
#include <QTimer>

void EventLoopClock::WaitMs(std::uint32_t ms) {
  const qint64 deadline = timer_.nsecsElapsed() + static_cast<qint64>(ms) * 1000000;
  while (!cancelled_) {
    const qint64 left = deadline - timer_.nsecsElapsed();
    if (left <= 0) return;
    QEventLoop loop;
    QTimer timer;
    timer.setTimerType(Qt::PreciseTimer);  // coarse timers may fire 5% late
    timer.setSingleShot(true);
    QObject::connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    timer.start(static_cast<int>((left + 999999) / 1000000));
    loops_.push_back(&loop);
    // A nested loop returns at once, with -1, while the application quits:
    // then the wait ends instead of spinning to its deadline.
    const int rc = loop.exec();
    loops_.pop_back();
    if (rc < 0) return;
  }
}

void EventLoopClock::Cancel() {
  cancelled_ = true;
  for (QEventLoop* loop : loops_) loop->quit();
}
