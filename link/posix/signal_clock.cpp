// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/signal_clock.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/prctl.h>
#include <time.h>
#include <unistd.h>

#include <cerrno>

#include "link/serial_port.h"

namespace pelk::link {

namespace {

// The handler only writes to a pipe that every wait polls: a signal that
// comes between the check and the sleep still wakes the sleep.
int g_pipe[2] = {-1, -1};
volatile sig_atomic_t g_signal = 0;
constexpr int kSignals[] = {SIGINT, SIGTERM};
struct sigaction g_previous[2];

void OnSignal(int sig) {
  g_signal = sig;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

SignalClock::SignalClock() {
  // A wait may end up to 50 us late by default; an exchange has 21 of them.
  prctl(PR_SET_TIMERSLACK, 1000UL, 0UL, 0UL, 0UL);
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Calls under way go on (a write to a slow pipe does not fail with EINTR);
  // the waits see the signal through the pipe, and ppoll always returns.
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < 2; ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // The caller keeps this signal from us on purpose (a shell does so for
    // a script's background jobs): it is not ours to take.
    if (g_previous[i].sa_handler != SIG_IGN) sigaction(kSignals[i], &sa, nullptr);
  }
  startNs_ = NowNs();
}

SignalClock::~SignalClock() {
  for (int i = 0; i < 2; ++i) sigaction(kSignals[i], &g_previous[i], nullptr);
}

std::int64_t SignalClock::NowNs() const {
  timespec ts{};
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::uint32_t SignalClock::TickMs() {
  return static_cast<std::uint32_t>((NowNs() - startNs_) / 1000000);
}

bool SignalClock::Cancelled() const {
  return cancelled_ || g_signal != 0;
}

int SignalClock::CancelSignal() const {
  return g_signal;
}

void SignalClock::RaiseCancelSignal() const {
  const int sig = g_signal;
  if (sig == 0) return;
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  sigaction(sig, &dfl, nullptr);
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, sig);
  sigprocmask(SIG_UNBLOCK, &set, nullptr);
  raise(sig);
}

void SignalClock::WaitMs(std::uint32_t ms) {
  const std::int64_t deadline = NowNs() + static_cast<std::int64_t>(ms) * 1000000;
  while (!Cancelled()) {
    const std::int64_t left = deadline - NowNs();
    if (left <= 0) return;
    const timespec ts{static_cast<time_t>(left / 1000000000), static_cast<long>(left % 1000000000)};
    pollfd p{g_pipe[0], POLLIN, 0};
    // ppoll sleeps to the nanosecond: no rounding up to whole milliseconds.
    ppoll(g_pipe[0] >= 0 ? &p : nullptr, g_pipe[0] >= 0 ? 1 : 0, &ts, nullptr);
  }
}

void SignalClock::WaitInput(ByteStream& port, std::uint32_t ms) {
  const int fd = port.Descriptor();
  if (fd < 0) {
    WaitMs(ms);
    return;
  }
  if (Cancelled()) return;
  const timespec ts{static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // One sleep: the port's input (or its hang-up) and the signal pipe wake it.
  pollfd p[2] = {{fd, POLLIN, 0}, {g_pipe[0], POLLIN, 0}};
  ppoll(p, g_pipe[0] >= 0 ? 2 : 1, &ts, nullptr);
}

}  // namespace pelk::link
