// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/rescan_timing.h"

#include <algorithm>
#include <chrono>
#include <utility>
#include <vector>

#include "bench/measure.h"

namespace pelk::bench {

// runs at or below 0 returns all zeros. Each BuildPortList call is timed on the steady clock, and
// items keeps the size of the last list built.
RescanTiming TimeRescan(link::PortOpener& opener, const link::DeviceRoots& roots, int runs) {
  RescanTiming t;
  if (runs <= 0) return t;
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    t.items = link::BuildPortList(opener, roots).size();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ms.push_back(took.count());
  }
  t.runs = runs;
  // The worst is read before ms is moved into Median, which leaves it unusable.
  t.worstMs = *std::max_element(ms.begin(), ms.end());
  t.medianMs = Median(std::move(ms));
  return t;
}

}  // namespace pelk::bench
