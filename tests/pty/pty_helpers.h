// SPDX-License-Identifier: GPL-3.0-or-later
// What the pseudo-terminal tests share: both ends of a pty, a folder of the
// test's own, and a forked child that reports back through a pipe.
#pragma once

#include <grp.h>
#include <gtest/gtest.h>
#include <pty.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

#include "link/posix/posix_serial_port.h"

namespace pelk::testing {

inline void CloseFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

// Both ends of one pseudo-terminal and the slave's path.
struct Pty {
  int master = -1;
  int slave = -1;
  std::string path;

  void Open() {
    ASSERT_EQ(::openpty(&master, &slave, nullptr, nullptr, nullptr), 0) << errno;
    char name[128];
    ASSERT_EQ(::ttyname_r(slave, name, sizeof name), 0);
    path = name;
  }
  void Close() {
    CloseFd(master);
    CloseFd(slave);
  }
};

// A folder of its own under /tmp, removed with everything in it.
struct TempDir {
  std::string path;
  TempDir() {
    char tmpl[] = "/tmp/pelk-pty-XXXXXX";
    if (::mkdtemp(tmpl) != nullptr) path = tmpl;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path.empty()) std::filesystem::remove_all(path, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

// Runs fn in a forked child and returns the text it returned; "child failed"
// when the child did not get that far.
inline std::string InChild(const std::function<std::string()>& fn) {
  int p[2];
  if (::pipe(p) != 0) return "child failed";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    const std::string out = fn();
    std::size_t done = 0;
    while (done < out.size()) {
      const ssize_t w = ::write(p[1], out.data() + done, out.size() - done);
      if (w <= 0) break;
      done += static_cast<std::size_t>(w);
    }
    ::_exit(0);
  }
  ::close(p[1]);
  std::string out;
  char buf[512];
  ssize_t n;
  while ((n = ::read(p[0], buf, sizeof buf)) > 0) out.append(buf, static_cast<std::size_t>(n));
  ::close(p[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) return "child failed";
  return out;
}

// Gives up root for good, as a user outside every group: nobody.
inline bool DropRoot() {
  constexpr gid_t kNobody = 65534;
  return ::setgroups(0, nullptr) == 0 && ::setgid(kNobody) == 0 && ::setuid(kNobody) == 0;
}

inline bool Contains(const std::string& text, const std::string& part) {
  return text.find(part) != std::string::npos;
}

// Counts every open asked of the termios opener.
class CountingOpener : public link::PortOpener {
 public:
  explicit CountingOpener(const std::string& devDir) : real_(devDir) {}
  using link::PortOpener::Open;
  std::unique_ptr<link::Port> Open(const std::string& name, link::OpenFailure& why) override {
    ++opens;
    return real_.Open(name, why);
  }
  int opens = 0;

 private:
  link::PosixPortOpener real_;
};

}  // namespace pelk::testing
