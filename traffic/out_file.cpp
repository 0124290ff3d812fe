// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/out_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace pelk::traffic {

OutFile::~OutFile() {
  Close();
}

std::string OutFile::Failure(const char* what, int error) const {
  return std::string("cannot ") + what + " " + path_ + ": " + std::strerror(error);
}

// Any file already open is closed first, and path_ is set before the open so that a failure
// message names the new path.
std::string OutFile::Open(const std::string& path, bool append) {
  Close();
  path_ = path;
  const int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC);
  const int fd = ::open(path.c_str(), flags, 0666);
  if (fd < 0) return Failure("open", errno);
  struct stat st {};
  // If fstat fails, the file is taken as empty.
  wasEmpty_ = ::fstat(fd, &st) != 0 || st.st_size == 0;
  fd_ = fd;
  return {};
}

std::string OutFile::Write(std::string_view bytes) {
  if (fd_ < 0) return Failure("write", EBADF);
  while (!bytes.empty()) {
    const ssize_t n = ::write(fd_, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return Failure("write", errno);
    }
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return {};
}

std::string OutFile::Close() {
  if (fd_ < 0) return {};
  const int fd = fd_;
  // fd_ is cleared before close, so a failed close is not retried by a second Close or by the
  // destructor; its error is reported as a write failure.
  fd_ = -1;
  // No retry on EINTR: on Linux the descriptor is gone either way.
  if (::close(fd) != 0 && errno != EINTR) return Failure("write", errno);
  return {};
}

}  // namespace pelk::traffic
