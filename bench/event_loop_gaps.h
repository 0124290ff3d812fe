// SPDX-License-Identifier: GPL-3.0-or-later
// Waiting on the window's event loop in a row that measures a window, and
// how long the loop was away meanwhile.
#pragma once

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <vector>

#include "bench/measure.h"
#include "link/clock.h"

namespace pelk::bench {

// Waits on the event loop until pred holds or boundMs have passed.
template <typename Pred>
bool WaitFor(link::Clock& clock, Pred pred, int boundMs) {
  QElapsedTimer t;
  t.start();
  // Looked at every 200 ms: each look is a turn of the event loop that the
  // CPU rows count as the window's. The rows count the cycles that ran in
  // the time measured, so looking late only measures a few cycles more.
  while (!pred()) {
    if (t.elapsed() > boundMs) return false;
    clock.WaitMs(200);
  }
  return true;
}

// The longest gap between two firings of a 5 ms timer: how long an event
// (a key press, a paint) could have waited for the event loop at most.
class Heartbeat {
 public:
  Heartbeat() {
    timer_.setTimerType(Qt::PreciseTimer);
    timer_.setInterval(5);
    QObject::connect(&timer_, &QTimer::timeout, [this] {
      const double now = since_.nsecsElapsed() / 1e6;
      if (last_ >= 0) gaps_.push_back(now - last_);
      last_ = now;
    });
  }
  void Start() {
    gaps_.clear();
    last_ = -1;
    since_.start();
    timer_.start();
  }
  void Stop() { timer_.stop(); }
  double Worst() const { return gaps_.empty() ? 0 : *std::max_element(gaps_.begin(), gaps_.end()); }
  double Quantile(double q) const { return pelk::bench::Quantile(gaps_, q); }
  int Over(double ms) const {
    return static_cast<int>(
        std::count_if(gaps_.begin(), gaps_.end(), [ms](double g) { return g > ms; }));
  }
  std::size_t count() const { return gaps_.size(); }

 private:
  QTimer timer_;
  QElapsedTimer since_;
  double last_ = -1;
  std::vector<double> gaps_;
};

}  // namespace pelk::bench
