// SPDX-License-Identifier: GPL-3.0-or-later
// The trend window fed one run of 200 samples at the sampling run's own pace,
// in a child process of its own: its 100 seconds overlap the window's
// sampling run instead of adding to the bench's time, and its CPU stays
// apart from the bench's.
#pragma once

#include <sys/types.h>

namespace pelk::bench {

class PacedTrendRun {
 public:
  // Forks the child, which waits for Start. Before any QApplication exists.
  explicit PacedTrendRun(int intervalMs);
  ~PacedTrendRun();  // a child still running is ended
  PacedTrendRun(const PacedTrendRun&) = delete;
  PacedTrendRun& operator=(const PacedTrendRun&) = delete;

  int intervalMs() const { return intervalMs_; }
  void Start();
  bool started() const { return started_; }
  // Waits for the run's end: the child's CPU over it as a share of one core,
  // in percent; negative when it did not run.
  double Percent();

 private:
  int intervalMs_;
  pid_t pid_ = -1;
  int go_ = -1;      // written by Start
  int result_ = -1;  // the child's answer
  bool started_ = false;
};

}  // namespace pelk::bench
