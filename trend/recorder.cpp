// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/recorder.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

#include "trend/csv.h"

namespace pelk::trend {

Recorder::~Recorder() {
  Close();
}

bool Recorder::Open(const std::string& path) {
  Close();
  written_.clear();
  lastRun_ = 0;
  path_ = path;
  error_.clear();
  fd_ = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0666);
  if (fd_ < 0) {
    Fail(errno);
    return false;
  }
  return true;
}

void Recorder::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void Recorder::Fail(int error) {
  error_ = path_ + ": " + std::system_category().message(error);
  Close();
}

bool Recorder::Write(std::string_view bytes) {
  // One call per row; the loop only finishes a write the kernel cut short.
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      Fail(errno);
      return false;
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

bool Recorder::Record(const Run& run) {
  if (!IsOpen()) return false;
  const auto [it, isNew] = written_.try_emplace(run.Id(), 0);
  std::size_t& done = it->second;
  const auto& samples = run.Samples();
  if (isNew) {
    if (!Write(CsvHeader(run.Id(), run.Header()))) return false;
    lastRun_ = run.Id();
  }
  for (; done < samples.size(); ++done) {
    std::string row = lastRun_ == run.Id() ? std::string() : CsvRunLine(run.Id());
    row += CsvRow(samples[done], run.ExtremesKnownAt(done));
    if (!Write(row)) return false;
    lastRun_ = run.Id();
  }
  return true;
}

}  // namespace pelk::trend
