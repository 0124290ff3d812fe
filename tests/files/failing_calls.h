// SPDX-License-Identifier: GPL-3.0-or-later
// System calls that fail on cue, for the file writer's tests and for the
// tests of what records and saves through it: a disk that fills up part-way,
// a close that reports a lost write.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <memory>

#include "files/sys_calls.h"

namespace pelk::files::testing {

// Lets `whole` writes through, then fails every later one with code. With
// shortFirst, the first of those first writes half of what it was given (a
// short write, as a file system that runs out of room part-way gives).
inline SysCalls WritesFailAfter(int whole, int code, bool shortFirst = false) {
  auto left = std::make_shared<int>(whole);
  auto cutShort = std::make_shared<bool>(shortFirst);
  SysCalls calls;
  calls.write = [=](int fd, const void* data, std::size_t size) -> ssize_t {
    if ((*left)-- > 0) return ::write(fd, data, size);
    if (*cutShort && size > 1) {
      *cutShort = false;
      return ::write(fd, data, size / 2);
    }
    errno = code;
    return -1;
  };
  return calls;
}

// Closes the descriptor, then reports code as an error the close brought
// back (an NFS server that refused the data written).
inline SysCalls CloseFails(int code) {
  SysCalls calls;
  calls.close = [code](int fd) {
    ::close(fd);
    errno = code;
    return -1;
  };
  return calls;
}

}  // namespace pelk::files::testing
