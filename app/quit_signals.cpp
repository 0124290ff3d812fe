// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/quit_signals.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <QSocketNotifier>
#include <cerrno>
#include <iterator>
#include <utility>

namespace {

int g_pipe[2] = {-1, -1};
// The first signal only: a logout may send SIGTERM and then SIGHUP, and the
// program ends of the one that closed the window.
volatile sig_atomic_t g_caught = 0;
constexpr int kSignals[] = {SIGTERM, SIGINT, SIGHUP};
struct sigaction g_previous[std::size(kSignals)];

void OnSignal(int sig) {
  if (g_caught == 0) g_caught = sig;
  const int saved = errno;
  const char byte = 1;
  [[maybe_unused]] const ssize_t n = write(g_pipe[1], &byte, 1);
  errno = saved;
}

}  // namespace

QuitSignals::QuitSignals(std::function<void()> close) : close_(std::move(close)) {
  if (g_pipe[0] < 0 && pipe2(g_pipe, O_CLOEXEC | O_NONBLOCK) != 0) g_pipe[0] = g_pipe[1] = -1;
  if (g_pipe[0] >= 0) {
    notifier_ = std::make_unique<QSocketNotifier>(g_pipe[0], QSocketNotifier::Read);
    QObject::connect(notifier_.get(), &QSocketNotifier::activated, notifier_.get(),
                     [this] { Came(); });
  }
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sigemptyset(&sa.sa_mask);
  // Calls under way go on; the event loop learns of the signal from the pipe.
  sa.sa_flags = SA_RESTART;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], nullptr, &g_previous[i]);
    // Without the pipe nothing would close the window: the signal keeps its
    // old action. One the caller ignores on purpose is not ours to take.
    if (g_pipe[0] >= 0 && g_previous[i].sa_handler != SIG_IGN) {
      sigaction(kSignals[i], &sa, nullptr);
    }
  }
}

QuitSignals::~QuitSignals() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    sigaction(kSignals[i], &g_previous[i], nullptr);
  }
}

void QuitSignals::Came() {
  // Every byte written so far is answered by this one close; the notifier
  // would fire again at once for any left in the pipe.
  char buf[64];
  while (read(g_pipe[0], buf, sizeof buf) > 0) {
  }
  if (close_) close_();
}

void QuitSignals::RaiseCaught() const {
  const int sig = g_caught;
  if (sig == 0) return;
  // It came to the handler, so nothing blocks it: with the default action
  // back, raise ends the process here.
  signal(sig, SIG_DFL);
  raise(sig);
}
