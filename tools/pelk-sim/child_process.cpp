// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/child_process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>

namespace pelk::sim {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  // Rounded up, so a deadline 0.4 ms away gives 1 rather than a 0 that makes poll return at once;
  // a passed deadline gives 0.
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

// fork + exec with stdout and stderr on pipes; stdin is /dev/null.
pid_t Spawn(const std::vector<std::string>& argv, int& out, int& err) {
  if (argv.empty()) return -1;
  int o[2], e[2];
  // Close-on-exec keeps the pipe ends out of the exec'd program except the copies dup2 puts on 1
  // and 2, which do not inherit the flag.
  if (pipe2(o, O_CLOEXEC) != 0) return -1;
  if (pipe2(e, O_CLOEXEC) != 0) {
    close(o[0]);
    close(o[1]);
    return -1;
  }
  std::vector<char*> args;
  // Built before fork; the pointers point into argv's strings, which outlive the exec.
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  const pid_t parent = getpid();
  const pid_t pid = fork();
  if (pid == 0) {
    // An owner that dies without unwinding (a crash, std::terminate, a
    // signal) still takes the child along. The check closes the window in
    // which the owner died before the request.
    if (prctl(PR_SET_PDEATHSIG, SIGTERM) != 0 || getppid() != parent) _exit(127);
    const int null = open("/dev/null", O_RDONLY);
    dup2(null, 0);
    dup2(o[1], 1);
    dup2(e[1], 2);
    // execv does not search PATH, so argv[0] must be a path; _exit skips the parent's atexit
    // handlers and stdio buffers copied by fork.
    execv(args[0], args.data());
    _exit(127);
  }
  // The parent drops the write ends so that its reads see end of file once the child's side is
  // closed.
  close(o[1]);
  close(e[1]);
  if (pid < 0) {
    close(o[0]);
    close(e[0]);
    return -1;
  }
  out = o[0];
  err = e[0];
  return pid;
}

// Reads whatever a pipe holds; false at end of file.
bool Drain(int fd, std::string& into) {
  char buf[4096];
  const ssize_t n = read(fd, buf, sizeof buf);
  if (n > 0) into.append(buf, static_cast<std::size_t>(n));
  // EINTR counts as still open so the caller keeps the pipe; end of file or any other error gives
  // false.
  return n > 0 || (n < 0 && errno == EINTR);
}

// Collects both pipes until both end or the deadline passes.
void CollectToEnd(int& out, int& err, std::string& o, std::string& e, Clock::time_point deadline) {
  while (out >= 0 || err >= 0) {
    // poll ignores a negative descriptor, so a closed pipe can stay in the array.
    pollfd fds[2] = {{out, POLLIN, 0}, {err, POLLIN, 0}};
    const int r = poll(fds, 2, MsLeft(deadline));
    // On timeout the pipes stay open; the descriptors left in out and err are closed later by the
    // destructor.
    if (r == 0) break;
    if (r < 0 && errno != EINTR) break;
    if (out >= 0 && fds[0].revents != 0 && !Drain(out, o)) {
      close(out);
      out = -1;
    }
    if (err >= 0 && fds[1].revents != 0 && !Drain(err, e)) {
      close(err);
      err = -1;
    }
  }
}

// Waits for the child within the deadline, SIGKILL after it. A pidfd makes
// the child's end something poll can wait for.
Finished Reap(pid_t pid, Clock::time_point deadline) {
  Finished f;
  // Without a pidfd (pidfd_open failing) there is no wait, and a child still running is killed by
  // the checks below.
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd >= 0) {
    pollfd p = {pidfd, POLLIN, 0};
    while (poll(&p, 1, MsLeft(deadline)) < 0 && errno == EINTR) {
    }
    close(pidfd);
  }
  int status = 0;
  const pid_t r = waitpid(pid, &status, WNOHANG);
  // A child not ended by the deadline is killed and reaped; the Finished returned then has exited
  // false.
  if (r != pid) {
    kill(pid, SIGKILL);
    waitpid(pid, &status, 0);
    return f;
  }
  // A child ended by a signal also leaves exited false.
  if (WIFEXITED(status)) {
    f.exited = true;
    f.code = WEXITSTATUS(status);
  }
  return f;
}

}  // namespace

ChildProcess::ChildProcess(const std::vector<std::string>& argv) {
  pid_ = Spawn(argv, out_, err_);
}

ChildProcess::~ChildProcess() {
  // A child never terminated is killed and reaped here, so none is left as a zombie.
  if (pid_ > 0) {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  if (out_ >= 0) close(out_);
  if (err_ >= 0) close(err_);
}

bool ChildProcess::ReadLine(std::string& line, int boundMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  for (;;) {
    // Lines already buffered are served first; text after the last newline stays in buffered_ and
    // ends up in Terminate's out.
    if (const auto nl = buffered_.find('\n'); nl != std::string::npos) {
      line = buffered_.substr(0, nl);
      buffered_.erase(0, nl + 1);
      return true;
    }
    if (out_ < 0) return false;
    pollfd fd = {out_, POLLIN, 0};
    const int r = poll(&fd, 1, MsLeft(deadline));
    if (r == 0) return false;
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (!Drain(out_, buffered_)) {
      close(out_);
      out_ = -1;
    }
  }
}

bool ChildProcess::WaitForLine(const std::string& needle, std::string& line, int boundMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  // Each ReadLine gets only the time left of one shared deadline, so the whole search takes at
  // most boundMs.
  while (ReadLine(line, MsLeft(deadline))) {
    if (line.find(needle) != std::string::npos) return true;
  }
  return false;
}

Finished ChildProcess::Terminate(int signal, int boundMs) {
  if (pid_ <= 0) return {};
  if (signal != 0) kill(pid_, signal);
  const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  // Output already read but not handed out as lines goes first into out; clear() leaves buffered_
  // empty rather than in a moved-from state.
  std::string o = std::move(buffered_), e;
  buffered_.clear();
  CollectToEnd(out_, err_, o, e, deadline);
  Finished f = Reap(pid_, deadline);
  // Reset so the destructor does not signal or wait for the reaped child again.
  pid_ = -1;
  f.out = std::move(o);
  f.err = std::move(e);
  return f;
}

Finished RunToEnd(const std::vector<std::string>& argv, int boundMs) {
  ChildProcess child(argv);
  // Signal 0 sends none: the child gets boundMs to end by itself before Reap kills it.
  return child.Terminate(0, boundMs);
}

}  // namespace pelk::sim
