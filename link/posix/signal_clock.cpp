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
  sa.sa_flags = 0;  // no SA_RESTART: a blocking call returns with EINTR
  sigaction(SIGINT, &sa, &g_previous[0]);
  sigaction(SIGTERM, &sa, &g_previous[1]);
  startNs_ = NowNs();
}

SignalClock::~SignalClock() {
  sigaction(SIGINT, &g_previous[0], nullptr);
  sigaction(SIGTERM, &g_previous[1], nullptr);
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

void SignalClock::WaitInput(SerialPort& port, std::uint32_t ms) {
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
