// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/run.h"

#include <utility>

namespace pelk::trend {

Run::Run(RunId id, RunHeader header) : id_(id), header_(std::move(header)) {
  if (header_.samples > 0) samples_.reserve(static_cast<std::size_t>(header_.samples));
}

std::optional<float> Run::Highest() const {
  if (firstOk_ >= samples_.size()) return std::nullopt;
  return samples_.back().highest;
}

std::optional<float> Run::Lowest() const {
  if (firstOk_ >= samples_.size()) return std::nullopt;
  return samples_.back().lowest;
}

// A change of an extreme shows as a vertical step at the sample that made it:
// between samples the extreme so far is the earlier one, not a slope.
void Run::Step(std::vector<Point>& line, double seconds, double value) {
  if (!line.empty() && line.back().value != value) Extend(line, seconds, line.back().value);
  Extend(line, seconds, value);
}

void Run::Extend(std::vector<Point>& line, double seconds, double value) {
  const std::size_t n = line.size();
  if (n >= 2 && line[n - 1].value == value && line[n - 2].value == value) {
    line.back().seconds = seconds;
  } else {
    line.push_back({seconds, value});
  }
}

bool Run::Add(const Sample& sample) {
  if (!Running()) return false;
  samples_.push_back(sample);
  counter_ = sample.number + 1;
  const double t = sample.elapsedSeconds;
  if (sample.ok) {
    if (!segmentOpen_) segments_.emplace_back();
    segmentOpen_ = true;
    segments_.back().push_back({t, static_cast<double>(sample.value)});
    if (firstOk_ == kNone) firstOk_ = samples_.size() - 1;
  } else {
    segmentOpen_ = false;
  }
  // A failed sample leaves the extremes where they were; their lines go on.
  if (ExtremesKnownAt(samples_.size() - 1)) {
    Step(highestLine_, t, sample.highest);
    Step(lowestLine_, t, sample.lowest);
  }
  if (header_.samples > 0 && sample.number >= header_.samples - 1) state_ = RunState::kFinished;
  return true;
}

void Run::End(RunEnd end) {
  if (!Running()) return;
  state_ = end == RunEnd::kFinished ? RunState::kFinished : RunState::kCancelled;
}

}  // namespace pelk::trend
