// SPDX-License-Identifier: GPL-3.0-or-later
// The runs the trend shows: each run its own series, the newest started last.
// Samples go to the run they name, so a run started inside another (which runs
// to its end inside a wait of the first) keeps apart from it. Ended runs stay
// until more than a handful have ended; a running run is never dropped.
#pragma once

#include <cstddef>
#include <list>

#include "trend/run.h"
#include "trend/sample.h"

namespace pelk::trend {

class TrendModel {
 public:
  static constexpr std::size_t kDefaultKeptRuns = 10;

  explicit TrendModel(std::size_t keptRuns = kDefaultKeptRuns);

  // Starts a run and makes it the newest; drops the oldest ended runs beyond
  // the number kept.
  RunId StartRun(RunHeader header);
  // Adds a sample to its run; false when the run is unknown or has ended.
  bool AddSample(RunId run, const Sample& sample);
  // Ends a run, finished or cancelled; false when the run is unknown.
  bool EndRun(RunId run, RunEnd end);

  const Run* Find(RunId run) const;
  // The run started last, or null before the first.
  const Run* Newest() const;
  // Oldest first. Elements stay where they are while others come and go.
  const std::list<Run>& Runs() const { return runs_; }

 private:
  Run* FindMutable(RunId run);

  std::size_t keptRuns_;
  RunId nextId_ = 1;
  std::list<Run> runs_;
};

}  // namespace pelk::trend
