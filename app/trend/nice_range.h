// SPDX-License-Identifier: GPL-3.0-or-later
// Value-axis bounds that read well: a fixed number of intervals, each a step
// of 1, 2, 2.5 or 5 times a power of ten, the bounds whole multiples of it.
// The tick count never changes, so a rescale relabels the axis without
// making or dropping label items.
#pragma once

namespace pelk::trend_window {

struct AxisRange {
  double min = 0;
  double max = 1;
  int decimals = 0;  // enough to write every tick exactly
};

// The smallest such range holding [low, high] in intervals steps; an empty or
// inverted span is widened around low first.
AxisRange NiceRange(double low, double high, int intervals);

}  // namespace pelk::trend_window
