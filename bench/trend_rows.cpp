// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/trend_rows.h"

#include <cstdio>

#include "app/trend/trend_window.h"
#include "bench/paced_trend_run.h"
#include "bench/trend_cost.h"

namespace pelk::bench {
namespace {

// Prints one table row in three columns: what was measured, the measured mean, worst and count
// over 1 ms, and the target of at most 1 ms a sample; totalMs is not printed.
void PrintCost(const char* state, const TrendCost& c) {
  std::printf(
      "| trend window %s, CPU per sample (%d samples, %d repaints) "
      "| mean %.3f ms, worst %.3f ms, %d over 1 ms | at most 1 ms per sample |\n",
      state, c.samples, c.paints, c.meanMs, c.maxMs, c.over1Ms);
}

}  // namespace

void PrintTrendRows(bool quick, PacedTrendRun& paced) {
  using trend_window::TrendWindow;
  // With --quick each window is fed one synthetic run instead of five.
  const int runs = quick ? 1 : 5;
  {
    // Each window lives in its own block, so it is destroyed before the next one is built and
    // measured.
    TrendWindow closed;
    PrintCost("closed", MeasureTrendCost(closed, runs));
  }
  {
    TrendWindow shown;
    shown.show();
    PrintCost("shown", MeasureTrendCost(shown, runs));
  }
  {
    // A plotted watch row after hours: what its next samples cost.
    TrendWindow shown;
    shown.show();
    // 20000 untimed samples first, so the 200 timed ones show the cost once the run is long.
    constexpr int kBefore = 20000;
    constexpr int kTimed = 200;
    const TrendCost c = MeasureLongRunCost(shown, kBefore, kTimed);
    std::printf(
        "| trend window shown, CPU per sample of a run without an end after %d samples (%d "
        "samples, %d repaints) | mean %.3f ms, worst %.3f ms, %d over 1 ms | at most 1 ms per "
        "sample |\n",
        kBefore, c.samples, c.paints, c.meanMs, c.maxMs, c.over1Ms);
  }
  // When the paced run was never started, the row is still printed with its target, marked as not
  // measured.
  if (!paced.started()) {
    std::printf(
        "| trend window shown, CPU over a whole run | not measured with --quick or --only "
        "| under 1 %% |\n");
    return;
  }
  const double percent = paced.Percent();
  // A negative percent is what Percent gives when the paced process failed.
  if (percent < 0) {
    std::printf(
        "| trend window shown, CPU over a whole run | not measured: its process failed "
        "| under 1 %% |\n");
    return;
  }
  std::printf(
      "| trend window shown, CPU over a whole run: 200 samples, one every %d ms "
      "(a process of its own, beside the sampling run above) | %.3f %% of one core "
      "| under 1 %% |\n",
      paced.intervalMs(), percent);
}

}  // namespace pelk::bench
