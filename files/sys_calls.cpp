// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/sys_calls.h"

#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

namespace pelk::files {
namespace {

const SysCalls* g_calls = nullptr;

}  // namespace

ScopedSysCalls::ScopedSysCalls(SysCalls calls) : calls_(std::move(calls)), before_(g_calls) {
  g_calls = &calls_;
}

ScopedSysCalls::~ScopedSysCalls() {
  g_calls = before_;
}

namespace sys {

ssize_t Write(int fd, const void* data, std::size_t size) {
  if (g_calls != nullptr && g_calls->write) return g_calls->write(fd, data, size);
  return ::write(fd, data, size);
}

int Fsync(int fd) {
  if (g_calls != nullptr && g_calls->fsync) return g_calls->fsync(fd);
  return ::fsync(fd);
}

int Close(int fd) {
  if (g_calls != nullptr && g_calls->close) return g_calls->close(fd);
  return ::close(fd);
}

int Rename(const char* from, const char* to) {
  if (g_calls != nullptr && g_calls->rename) return g_calls->rename(from, to);
  return ::rename(from, to);
}

int Ftruncate(int fd, off_t size) {
  if (g_calls != nullptr && g_calls->ftruncate) return g_calls->ftruncate(fd, size);
  return ::ftruncate(fd, size);
}

int WriteAll(int fd, std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    const ssize_t n = Write(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    // A regular file never takes nothing without saying why; do not loop on it.
    if (n == 0) return EIO;
    written += static_cast<std::size_t>(n);
  }
  return 0;
}

int CloseChecked(int fd) {
  // No retry on EINTR: on Linux the descriptor is gone either way.
  if (Close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

}  // namespace sys
}  // namespace pelk::files
