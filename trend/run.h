// SPDX-License-Identifier: GPL-3.0-or-later
// One sampling run as the trend keeps it: its header, its samples, the value
// line split at failed samples, and the highest and lowest lines.
#pragma once

#include <cstddef>
#include <optional>
#include <vector>

#include "trend/sample.h"

namespace pelk::trend {

// A point of a line: seconds since the run started, and the value there.
struct Point {
  double seconds = 0;
  double value = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

enum class RunState { kRunning, kFinished, kCancelled };

class Run {
 public:
  Run(RunId id, RunHeader header);

  RunId Id() const { return id_; }
  const RunHeader& Header() const { return header_; }
  const std::vector<Sample>& Samples() const { return samples_; }

  // The value line, one segment per stretch of successful samples: a failed
  // sample ends the segment, so the line is never joined across it.
  const std::vector<std::vector<Point>>& Segments() const { return segments_; }
  // The highest and lowest so far as step lines, from the first successful
  // sample on (before it the run holds only its starting values). A line
  // keeps only its corners: while the extreme holds, its last point moves on
  // with each sample instead of a new one being added.
  const std::vector<Point>& HighestLine() const { return highestLine_; }
  const std::vector<Point>& LowestLine() const { return lowestLine_; }

  // The extremes the run last reported; empty before its first successful sample.
  std::optional<float> Highest() const;
  std::optional<float> Lowest() const;
  // Whether the extremes of the sample at index are the run's findings rather
  // than its starting values: true from the first successful sample on.
  bool ExtremesKnownAt(std::size_t index) const { return index >= firstOk_; }

  // Samples taken: the last sample's number + 1.
  int Counter() const { return counter_; }
  RunState State() const { return state_; }
  bool Running() const { return state_ == RunState::kRunning; }
  // True once the last sample of the run is in.
  bool Finished() const { return state_ == RunState::kFinished; }

  // Takes a sample; false, changing nothing, once the run has ended.
  bool Add(const Sample& sample);
  // Ends a running run; a run whose last sample is in stays finished.
  void End(RunEnd end);

 private:
  static void Step(std::vector<Point>& line, double seconds, double value);
  static void Extend(std::vector<Point>& line, double seconds, double value);

  RunId id_;
  RunHeader header_;
  std::vector<Sample> samples_;
  std::vector<std::vector<Point>> segments_;
  std::vector<Point> highestLine_;
  std::vector<Point> lowestLine_;
  bool segmentOpen_ = false;
  static constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::size_t firstOk_ = kNone;  // index of the first successful sample
  int counter_ = 0;
  RunState state_ = RunState::kRunning;
};

}  // namespace pelk::trend
