// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/output.h"

#include <cerrno>
#include <cstring>
#include <utility>

namespace pelk::cli {

bool WriteOutput(std::FILE* out, std::FILE* err, const std::string& text) {
  // Cleared first so that a stale errno from an earlier call is not reported as this write's
  // reason; when the failing call sets none, "write error" is printed instead.
  errno = 0;
  if (std::fputs(text.c_str(), out) >= 0 && std::fflush(out) == 0) return true;
  if (errno != EPIPE) {
    std::fprintf(err, "pelk-cli: output: %s\n", errno != 0 ? std::strerror(errno) : "write error");
  }
  return false;
}

bool StartLog(traffic::RecordingFile& log, const std::string& path, std::FILE* err,
              std::function<void()> onFailure) {
  if (path.empty()) return true;
  const std::string error = log.Start(path, traffic::FileFormat::kCsv);
  if (!error.empty()) {
    std::fprintf(err, "pelk-cli: --log: %s\n", error.c_str());
    return false;
  }
  // The log keeps this handler. It prints each failed append's reason and then calls the caller's
  // onFailure, which is moved into the lambda so the handler holds its own copy.
  log.onFailure = [err, onFailure = std::move(onFailure)](const std::string& reason) {
    std::fprintf(err, "pelk-cli: --log: %s\n", reason.c_str());
    onFailure();
  };
  return true;
}

}  // namespace pelk::cli
