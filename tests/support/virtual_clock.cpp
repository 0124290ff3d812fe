// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/virtual_clock.h"

namespace pelk::testing {

void VirtualClock::WaitMs(std::uint32_t ms) {
  if (cancelled_) return;
  const std::uint64_t deadline = now_ + ms;
  while (!events_.empty() && events_.begin()->first.first <= deadline) {
    auto node = events_.extract(events_.begin());
    AdvanceTo(node.key().first);
    node.mapped()();  // may wait itself and carry time past our deadline
    if (cancelled_) return;
  }
  AdvanceTo(deadline);
}

}  // namespace pelk::testing
