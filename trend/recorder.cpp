// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/recorder.h"

#include "trend/csv.h"

namespace pelk::trend {

Recorder::~Recorder() {
  Close();
}

bool Recorder::Open(const std::string& path) {
  Close();
  // Clearing written_ and lastRun_ means every run met in the new file gets its header again.
  written_.clear();
  lastRun_ = 0;
  // path_ is set before opening, so an Open failure names the path tried.
  path_ = path;
  error_.clear();
  if (!file_.Open(path)) {
    Fail();
    return false;
  }
  return true;
}

bool Recorder::Close() {
  if (file_.Close()) return true;
  Fail();
  return false;
}

void Recorder::Fail() {
  error_ = path_ + ": " + file_.error().reason();
}

bool Recorder::Write(std::string_view bytes) {
  // One append per row; a row the file cannot take whole is cut back.
  if (file_.Append(bytes)) return true;
  Fail();
  return false;
}

bool Recorder::Record(const Run& run) {
  if (!IsOpen()) return false;
  // try_emplace adds a zero count for a run never met, which means its header is due; a run met
  // before keeps its count of rows written.
  const auto [it, isNew] = written_.try_emplace(run.Id(), 0);
  std::size_t& done = it->second;
  const auto& samples = run.Samples();
  if (isNew) {
    if (!Write(CsvHeader(run.Id(), run.Header()))) return false;
    lastRun_ = run.Id();
  }
  for (; done < samples.size(); ++done) {
    // A run line precedes a row only when the previous row written was another run's, so
    // interleaved runs get one at each switch.
    std::string row = lastRun_ == run.Id() ? std::string() : CsvRunLine(run.Id());
    row += CsvRow(samples[done], run.ExtremesKnownAt(done));
    // A failed write returns before done is incremented, so done counts only the rows really
    // written.
    if (!Write(row)) return false;
    lastRun_ = run.Id();
  }
  return true;
}

}  // namespace pelk::trend
