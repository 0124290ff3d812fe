// SPDX-License-Identifier: GPL-3.0-or-later
// The virtual clock's milliseconds as the microseconds that heard bytes are
// timed by.
#pragma once

#include <cstdint>

#include "session/listening.h"
#include "tests/support/virtual_clock.h"

namespace pelk::testing {

struct VirtualMicroClock : session::MicroClock {
  explicit VirtualMicroClock(VirtualClock& c) : clock(c) {}
  std::int64_t NowUs() override { return static_cast<std::int64_t>(clock.Now()) * 1000; }
  VirtualClock& clock;
};

}  // namespace pelk::testing
