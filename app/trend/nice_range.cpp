// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/nice_range.h"

#include <algorithm>
#include <cmath>

namespace pelk::trend_window {

AxisRange NiceRange(double low, double high, int intervals) {
  intervals = std::max(intervals, 1);
  if (!(high > low)) {
    const double pad = std::max(std::abs(low) * 0.01, 0.01);
    high = low + pad;
    low -= pad;
  }
  const double raw = (high - low) / intervals;
  double power = std::pow(10.0, std::floor(std::log10(raw)));
  static constexpr double kMantissas[] = {1, 2, 2.5, 5};
  for (;;) {
    for (double m : kMantissas) {
      const double step = m * power;
      const double min = std::floor(low / step) * step;
      // A little tolerance: a bound that is a multiple of the step up to
      // rounding must not cost a whole step more.
      if (min + intervals * step >= high - step * 1e-9) {
        int decimals = 0;
        while (decimals < 15) {
          const double scaled = step * std::pow(10.0, decimals);
          if (std::abs(scaled - std::round(scaled)) < 1e-6 * scaled) break;
          ++decimals;
        }
        return {min, min + intervals * step, decimals};
      }
    }
    power *= 10;
  }
}

}  // namespace pelk::trend_window
