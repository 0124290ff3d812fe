// The tick source and the wait are one seam: production waits in the Qt event
// loop on a monotonic clock, tests jump through virtual time.
#pragma once

#include <cstdint>

namespace pelk::link {

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick counter.
  virtual std::uint32_t TickMs() = 0;
  // Waits ms milliseconds while events keep being handled.
  virtual void WaitMs(std::uint32_t ms) = 0;
  // Ends every wait under way at once, and every later one too: the window
  // is closing and the commands waiting below it must unwind.
  virtual void Cancel() = 0;
};

}  // namespace pelk::link
