// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/trend_model.h"

#include <iterator>
#include <utility>

namespace pelk::trend {

// A keptRuns of 0 becomes 1.
TrendModel::TrendModel(std::size_t keptRuns) : keptRuns_(keptRuns < 1 ? 1 : keptRuns) {}

RunId TrendModel::StartRun(RunHeader header) {
  const RunId id = nextId_++;
  runs_.emplace_back(id, std::move(header));
  // Starting from the oldest run, erases ended runs while more than keptRuns_ remain, steps over
  // running ones, and stops before the new last run. With keptRuns_ 2 and ended runs 1, 2, 3
  // before new run 4, runs 1 and 2 go. Running runs can leave more than keptRuns_.
  for (auto it = runs_.begin(); runs_.size() > keptRuns_ && it != std::prev(runs_.end());) {
    it = it->Running() ? std::next(it) : runs_.erase(it);
  }
  return id;
}

bool TrendModel::AddSample(RunId run, const Sample& sample) {
  Run* r = FindMutable(run);
  return r != nullptr && r->Add(sample);
}

bool TrendModel::EndRun(RunId run, RunEnd end) {
  Run* r = FindMutable(run);
  if (r == nullptr) return false;
  r->End(end);
  return true;
}

const Run* TrendModel::Find(RunId run) const {
  for (const Run& r : runs_) {
    if (r.Id() == run) return &r;
  }
  return nullptr;
}

Run* TrendModel::FindMutable(RunId run) {
  // Reuses Find's search and casts off the const that was added only for that call.
  return const_cast<Run*>(std::as_const(*this).Find(run));
}

const Run* TrendModel::Newest() const {
  return runs_.empty() ? nullptr : &runs_.back();
}

}  // namespace pelk::trend
