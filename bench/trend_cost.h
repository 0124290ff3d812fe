// SPDX-License-Identifier: GPL-3.0-or-later
// What the trend window costs per sample: whole synthetic
// runs fed to a window, each sample followed by the events it posted (the
// repaint among them), timed on this thread's CPU clock. Needs a
// QApplication; whether the window is shown is the caller's choice.
#pragma once

namespace pelk::trend_window {
class TrendWindow;
}

namespace pelk::bench {

struct TrendCost {
  int samples = 0;
  double meanMs = 0;   // CPU per sample
  double maxMs = 0;    // the dearest sample
  double totalMs = 0;  // all samples
  int over1Ms = 0;     // samples that cost more than a millisecond
  int paints = 0;      // repaints of the plot seen while measuring
};

TrendCost MeasureTrendCost(trend_window::TrendWindow& window, int runs = 1);

// What a sample costs once its run has gone on: a run without an end (as a
// watch feeds a plotted row) given `before` samples untimed, then `timed`.
TrendCost MeasureLongRunCost(trend_window::TrendWindow& window, int before, int timed);

// One run at its real pace: a sample every intervalMs on the event loop, as a
// sampling run feeds them, and the process's CPU time (every thread) over the
// whole run as a share of one core, in percent.
double MeasureRunCpuPercent(trend_window::TrendWindow& window, int intervalMs = 500);

}  // namespace pelk::bench
