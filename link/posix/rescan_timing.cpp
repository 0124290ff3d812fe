// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/rescan_timing.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace pelk::link {

// Times runs builds of the port list on the steady clock; runs of zero or less returns t unfilled,
// and items keeps the last build's count.
RescanTiming TimeRescan(PortOpener& opener, const DeviceRoots& roots, int runs) {
  RescanTiming t;
  if (runs <= 0) return t;
  std::vector<double> ms;
  ms.reserve(static_cast<std::size_t>(runs));
  for (int i = 0; i < runs; ++i) {
    const auto start = std::chrono::steady_clock::now();
    t.items = BuildPortList(opener, roots).size();
    const std::chrono::duration<double, std::milli> took = std::chrono::steady_clock::now() - start;
    ms.push_back(took.count());
  }
  std::sort(ms.begin(), ms.end());
  t.runs = runs;
  // With an even count this takes the upper middle: four runs give ms[2].
  t.medianMs = ms[ms.size() / 2];
  t.worstMs = ms.back();
  return t;
}

}  // namespace pelk::link
