// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/trend_cost.h"

#include <time.h>

#include <QChartView>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEvent>
#include <QEventLoop>
#include <QObject>
#include <QTimer>
#include <algorithm>
#include <chrono>

#include "app/trend/trend_view.h"
#include "app/trend/trend_window.h"
#include "bench/measure.h"
#include "bench/synthetic_run.h"

namespace pelk::bench {

using trend_window::TrendWindow;

namespace {

// Only the calling thread's CPU, in milliseconds.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Counts the paint events of the object it watches. It returns false so that every paint still
// reaches the viewport.
class PaintCounter : public QObject {
 public:
  int paints = 0;
  bool eventFilter(QObject*, QEvent* event) override {
    if (event->type() == QEvent::Paint) ++paints;
    return false;
  }
};

// The chart posts its scene change, the scene the view's update, the view its
// paint: a few rounds of the queue see the sample on the screen.
void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

// Times samples of feed one by one, each with the repaint it causes.
void Time(TrendWindow& window, trend::RunId id, SyntheticRun& feed, int samples, TrendCost& cost) {
  for (int i = 0; i < samples; ++i) {
    const trend::Sample sample = feed.Next();
    const double before = ThreadCpuMs();
    window.AddSample(id, sample);
    Settle();
    const double spent = ThreadCpuMs() - before;
    cost.totalMs += spent;
    cost.maxMs = std::max(cost.maxMs, spent);
    if (spent > 1.0) ++cost.over1Ms;
    ++cost.samples;
  }
}

// The filter is removed before the count is read. The mean is 0 when no sample was timed.
void Finish(TrendWindow& window, PaintCounter& counter, TrendCost& cost) {
  window.View()->viewport()->removeEventFilter(&counter);
  cost.paints = counter.paints;
  cost.meanMs = cost.samples > 0 ? cost.totalMs / cost.samples : 0;
}

}  // namespace

// The counter stays installed over all runs, so paints sum across them. Each run has a fresh feed
// of kRunSamples samples and ends as finished.
TrendCost MeasureTrendCost(TrendWindow& window, int runs) {
  PaintCounter counter;
  window.View()->viewport()->installEventFilter(&counter);
  Settle();
  TrendCost cost;
  for (int r = 0; r < runs; ++r) {
    SyntheticRun feed(std::chrono::system_clock::now());
    const trend::RunId id = window.StartRun(feed.Header());
    Settle();
    Time(window, id, feed, trend::kRunSamples, cost);
    window.EndRun(id, trend::RunEnd::kFinished);
    Settle();
  }
  Finish(window, counter, cost);
  return cost;
}

// The before samples are added untimed, and the counter is installed only after them, so paints
// and CPU cover only the timed samples. The run is then cancelled.
TrendCost MeasureLongRunCost(TrendWindow& window, int before, int timed) {
  SyntheticRun feed(std::chrono::system_clock::now());
  trend::RunHeader header = feed.Header();
  header.samples = 0;
  const trend::RunId id = window.StartRun(header);
  for (int i = 0; i < before; ++i) window.AddSample(id, feed.Next());
  Settle();
  PaintCounter counter;
  window.View()->viewport()->installEventFilter(&counter);
  TrendCost cost;
  Time(window, id, feed, timed, cost);
  window.EndRun(id, trend::RunEnd::kCancelled);
  Settle();
  Finish(window, counter, cost);
  return cost;
}

// A precise timer adds one sample each intervalMs until the feed is done. The result is CPU over
// wall time in percent: 120 ms CPU over 60000 ms gives 0.2.
double MeasureRunCpuPercent(TrendWindow& window, int intervalMs) {
  Settle();
  SyntheticRun feed(std::chrono::system_clock::now());
  const trend::RunId id = window.StartRun(feed.Header());
  QEventLoop loop;
  QTimer timer;
  timer.setTimerType(Qt::PreciseTimer);
  QObject::connect(&timer, &QTimer::timeout, &loop, [&] {
    window.AddSample(id, feed.Next());
    if (feed.Done()) loop.quit();
  });
  QElapsedTimer wall;
  const double before = CpuSeconds();
  wall.start();
  timer.start(intervalMs);
  loop.exec();
  const double cpu = (CpuSeconds() - before) * 1e3;
  const auto elapsed = static_cast<double>(wall.elapsed());
  window.EndRun(id, trend::RunEnd::kFinished);
  // A zero elapsed time gives 0 rather than a division by zero.
  return elapsed > 0 ? 100.0 * cpu / elapsed : 0;
}

}  // namespace pelk::bench
