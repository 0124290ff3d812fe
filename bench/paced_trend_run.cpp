// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/paced_trend_run.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QApplication>

#include "app/trend/trend_window.h"
#include "bench/trend_cost.h"

namespace pelk::bench {
namespace {

// Blocks on the go pipe until Start writes its byte. A failed read, when the parent closed go_
// without starting, exits quietly. The child then builds its own QApplication and trend window and
// writes the percent as a raw double. _exit keeps it from running the destructors and exit
// handlers copied by fork.
[[noreturn]] void RunTrendChild(int go, int result, int intervalMs) {
  char c = 0;
  if (read(go, &c, 1) != 1) _exit(0);  // the bench ended first
  int argc = 1;
  char name[] = "pelk-bench";
  char* argv[] = {name, nullptr};
  QApplication app(argc, argv);
  trend_window::TrendWindow window;
  window.show();
  const double percent = MeasureRunCpuPercent(window, intervalMs);
  _exit(write(result, &percent, sizeof percent) == sizeof percent ? 0 : 1);
}

}  // namespace

PacedTrendRun::PacedTrendRun(int intervalMs) : intervalMs_(intervalMs) {
  int go[2], result[2];
  // O_CLOEXEC keeps these pipe ends out of any program exec'd later.
  if (pipe2(go, O_CLOEXEC) != 0) return;
  if (pipe2(result, O_CLOEXEC) != 0) {
    close(go[0]);
    close(go[1]);
    return;
  }
  pid_ = fork();
  if (pid_ == 0) {
    // The child gets SIGTERM if the bench dies first.
    prctl(PR_SET_PDEATHSIG, SIGTERM);
    close(go[1]);
    close(result[0]);
    RunTrendChild(go[0], result[1], intervalMs);
  }
  // The parent closes the child's ends, so that closing go_ gives the waiting child end-of-file.
  close(go[0]);
  close(result[1]);
  if (pid_ < 0) {
    close(go[1]);
    close(result[0]);
    return;
  }
  go_ = go[1];
  result_ = result[0];
}

PacedTrendRun::~PacedTrendRun() {
  if (go_ >= 0) close(go_);
  if (result_ >= 0) close(result_);
  if (pid_ > 0) {
    // Only a started child is signalled. An unstarted one ends by itself once go_ is closed above.
    if (started_) kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
  }
}

void PacedTrendRun::Start() {
  if (go_ < 0 || started_) return;
  started_ = write(go_, "g", 1) == 1;
}

// Blocks until the child writes. It then reaps the child and clears pid_, so the destructor does
// not wait again.
double PacedTrendRun::Percent() {
  if (!started_ || result_ < 0) return -1;
  double percent = -1;
  const bool got = read(result_, &percent, sizeof percent) == sizeof percent;
  close(result_);
  result_ = -1;
  waitpid(pid_, nullptr, 0);
  pid_ = -1;
  return got ? percent : -1;
}

}  // namespace pelk::bench
