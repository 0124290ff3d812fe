// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor's entries in the traffic record, marked as heard, not sent:
// a pair as one exchange (request and reply), a request without a reply,
// a reply without a request, and noise (its bytes in the reply column).
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <span>

#include "monitor/monitor.h"
#include "traffic/record.h"

namespace pelk::monitor {

// Where the monitor's microseconds stand on the wall clock: one reading of
// both clocks, taken when listening starts. The record's steady ticks are
// the monotonic microseconds over 1000.
struct TimeBase {
  std::int64_t monoUs = 0;
  traffic::WallTime wall{};

  traffic::WallTime WallAt(std::int64_t us) const {
    return wall + std::chrono::microseconds(us - monoUs);
  }
};

// Adds the entries, in the order the monitor gave them out: a request
// followed by its reply becomes one exchange. Returns how many record
// entries were added.
std::size_t AddToRecord(traffic::Record& record, std::span<const Entry> entries,
                        const TimeBase& base);

}  // namespace pelk::monitor
