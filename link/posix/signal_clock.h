// SPDX-License-Identifier: GPL-3.0-or-later
// The clock of programs without Qt (pelk-cli): a monotonic millisecond tick
// and waits that sleep to the exact deadline, cancelled by SIGINT and
// SIGTERM so that Ctrl-C ends a poll or a sampling run at once and the port
// is restored on the way out. The program then ends of the signal itself
// (RaiseCancelSignal), so that the shell that started it sees it stopped.
#pragma once

#include <atomic>
#include <cstdint>

#include "link/clock.h"

namespace pelk::link {

class SignalClock : public Clock {
 public:
  // Installs the SIGINT and SIGTERM handlers; one such clock per process. A
  // signal the program was started with ignored (a background job of a
  // script) stays ignored.
  SignalClock();
  ~SignalClock() override;
  SignalClock(const SignalClock&) = delete;
  SignalClock& operator=(const SignalClock&) = delete;

  std::uint32_t TickMs() override;
  void WaitMs(std::uint32_t ms) override;
  void WaitInput(ByteStream& port, std::uint32_t ms) override;
  void Cancel() override { cancelled_ = true; }
  bool Cancelled() const override;

  // The signal that cancelled the clock, 0 for none (or for Cancel()).
  int CancelSignal() const;

  // Where a signal cancelled the clock, raises it again with its default
  // action, which ends the process; returns at once where none did.
  void RaiseCancelSignal() const;

 private:
  std::int64_t NowNs() const;

  std::int64_t startNs_ = 0;
  bool cancelled_ = false;
};

}  // namespace pelk::link
