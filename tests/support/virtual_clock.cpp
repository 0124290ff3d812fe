// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/support/virtual_clock.h"

#include "link/serial_port.h"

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

void VirtualClock::WaitInput(link::ByteStream& port, std::uint32_t ms) {
  if (cancelled_) return;
  const std::uint64_t deadline = now_ + ms;
  std::size_t waiting = 0;
  if (!port.BytesWaiting(waiting) || waiting > 0) return;
  if (events_.empty() || events_.begin()->first.first > deadline) {
    AdvanceTo(deadline);
    return;
  }
  // One event, then back to the caller, as a wait in the event loop returns
  // early: the event may have closed the port (port is then gone), and the
  // caller looks at its port afresh before it waits for what is left.
  auto node = events_.extract(events_.begin());
  AdvanceTo(node.key().first);
  node.mapped()();
}

}  // namespace pelk::testing
