// SPDX-License-Identifier: GPL-3.0-or-later
// The system calls of the writers that a full or failing disk makes fail.
// Tests put their own in place to fail a save half-way or cut an append
// short, without a full file system; the program always makes the kernel's.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <functional>
#include <string_view>

namespace pelk::files {

struct SysCalls {
  // Each one that is set replaces the kernel's call; it sets errno as the
  // kernel would. A replacement may make the real call itself.
  std::function<ssize_t(int fd, const void* data, std::size_t size)> write;
  std::function<int(int fd)> fsync;
  std::function<int(int fd)> close;
  std::function<int(const char* from, const char* to)> rename;
  std::function<int(int fd, off_t size)> ftruncate;
};

// Puts calls in place for its lifetime. Not thread-safe; one at a time.
class ScopedSysCalls {
 public:
  explicit ScopedSysCalls(SysCalls calls);
  ~ScopedSysCalls();
  ScopedSysCalls(const ScopedSysCalls&) = delete;
  ScopedSysCalls& operator=(const ScopedSysCalls&) = delete;

 private:
  SysCalls calls_;
  const SysCalls* before_;
};

namespace sys {
ssize_t Write(int fd, const void* data, std::size_t size);
int Fsync(int fd);
int Close(int fd);
int Rename(const char* from, const char* to);
int Ftruncate(int fd, off_t size);

// Writes all of bytes: one write(2), repeated only for what an interrupted or
// short write left. Returns 0 or the errno of the write that failed; written
// says how much went out either way.
int WriteAll(int fd, std::string_view bytes, std::size_t& written);
// Closes fd; returns 0 or the error the file system kept for the close.
int CloseChecked(int fd);
}  // namespace sys

}  // namespace pelk::files
