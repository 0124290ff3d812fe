// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/line_appender.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "files/sys_calls.h"

namespace pelk::files {
namespace {

// Where the last line of the file open as fd ends (just after its '\n'), or
// 0 when it has none; -1 when it cannot be read.
off_t EndOfLastLine(int fd, off_t size) {
  char buf[4096];
  off_t end = size;
  while (end > 0) {
    const off_t from =
        end > static_cast<off_t>(sizeof buf) ? end - static_cast<off_t>(sizeof buf) : 0;
    const ssize_t n = ::pread(fd, buf, static_cast<std::size_t>(end - from), from);
    if (n < 0 && errno == EINTR) continue;
    if (n != end - from) return -1;
    for (ssize_t i = n; i > 0; --i) {
      if (buf[i - 1] == '\n') return from + i;
    }
    end = from;
  }
  return 0;
}

}  // namespace

LineAppender::~LineAppender() {
  Close();
}

bool LineAppender::Fail(const char* action, int code) {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  error_ = Error{action, path_, code};
  return false;
}

bool LineAppender::Open(const std::string& path) {
  Close();
  path_ = path;
  error_ = {};
  wasEmpty_ = true;
  fd_ = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_NOCTTY | O_CLOEXEC, 0666);
  if (fd_ < 0) return Fail("open", errno);
  EndOnHalfLine();
  struct stat st {};
  wasEmpty_ = ::fstat(fd_, &st) != 0 || st.st_size == 0;
  return true;
}

void LineAppender::EndOnHalfLine() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size == 0) return;
  // The descriptor appends only; read the end through one of our own, and
  // only if it is still the same file.
  const int in = ::open(path_.c_str(), O_RDONLY | O_NOCTTY | O_CLOEXEC);
  if (in < 0) return;
  struct stat inSt {};
  off_t keep = -1;
  if (::fstat(in, &inSt) == 0 && inSt.st_dev == st.st_dev && inSt.st_ino == st.st_ino) {
    keep = EndOfLastLine(in, st.st_size);
  }
  ::close(in);
  if (keep < 0 || keep == st.st_size) return;
  if (sys::Ftruncate(fd_, keep) == 0) return;
  // Cannot cut (an append-only file): end the half line instead.
  std::size_t written = 0;
  sys::WriteAll(fd_, "\n", written);
}

void LineAppender::CutBack(std::size_t written) {
  struct stat st {};
  if (written == 0 || ::fstat(fd_, &st) != 0 || !S_ISREG(st.st_mode)) return;
  if (st.st_size < static_cast<off_t>(written)) return;  // cut by someone else meanwhile
  // When this fails too, the next Open cuts the half line.
  [[maybe_unused]] const int cut = sys::Ftruncate(fd_, st.st_size - static_cast<off_t>(written));
}

bool LineAppender::Append(std::string_view lines) {
  if (fd_ < 0) return error_ ? false : Fail("write", EBADF);
  std::size_t written = 0;
  if (int code = sys::WriteAll(fd_, lines, written); code != 0) {
    CutBack(written);
    return Fail("write", code);
  }
  return true;
}

bool LineAppender::Close() {
  if (fd_ < 0) return true;
  const int fd = fd_;
  fd_ = -1;
  if (int code = sys::CloseChecked(fd); code != 0) {
    error_ = Error{"write", path_, code};
    return false;
  }
  return true;
}

}  // namespace pelk::files
