// SPDX-License-Identifier: GPL-3.0-or-later
// The tick source, the wait and the cancellation token are one seam: the
// window waits in the Qt event loop, the command line on a monotonic clock
// that SIGINT cancels, the tests jump through virtual time.
#pragma once

#include <cstdint>

namespace pelk::link {

class ByteStream;

class Clock {
 public:
  virtual ~Clock() = default;
  // Milliseconds since an arbitrary start; wraps like a 32-bit tick counter.
  virtual std::uint32_t TickMs() = 0;
  // Waits ms milliseconds while events keep being handled.
  virtual void WaitMs(std::uint32_t ms) = 0;
  // Waits until the stream has input to read, ms have passed or the clock is
  // cancelled, whichever comes first, while events keep being handled. It
  // may return early (a signal, an event that is no input): callers look
  // at the stream again and wait for what is left. A stream that has hung up
  // counts as having input, so the caller learns it at once.
  virtual void WaitInput(ByteStream& stream, std::uint32_t ms) = 0;
  // The stream is about to close: a clock that goes on watching a stream's
  // descriptor between waits lets go of it here.
  virtual void Closing(ByteStream& stream) { (void)stream; }
  // Ends every wait under way at once, and every later one too: the window
  // is closing, or the operator pressed Ctrl-C, and the commands waiting
  // below must unwind. Nothing more goes out once it is set.
  virtual void Cancel() = 0;
  virtual bool Cancelled() const = 0;
};

}  // namespace pelk::link
