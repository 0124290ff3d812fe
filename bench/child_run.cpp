// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/child_run.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

// posix_spawnp takes the environment explicitly, so the bench hands the child its own.
extern char** environ;

namespace pelk::bench {

// A name with a slash is checked as a path; otherwise each PATH entry is tried in turn, with
// /usr/bin:/bin when PATH is unset, and empty entries are skipped rather than taken as the current
// directory.
bool Runnable(const std::string& program) {
  if (program.find('/') != std::string::npos) return access(program.c_str(), X_OK) == 0;
  const char* path = std::getenv("PATH");
  std::string_view dirs = path != nullptr ? path : "/usr/bin:/bin";
  while (!dirs.empty()) {
    const std::size_t colon = dirs.find(':');
    const std::string dir(dirs.substr(0, colon));
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
    dirs = colon == std::string_view::npos ? std::string_view() : dirs.substr(colon + 1);
  }
  return false;
}

// The search resumes past each match, so matches never overlap: "aa" in "aaa" counts once; an
// empty needle counts none.
int CountOf(std::string_view text, std::string_view needle) {
  if (needle.empty()) return 0;
  int n = 0;
  for (std::size_t at = text.find(needle); at != std::string_view::npos;
       at = text.find(needle, at + needle.size())) {
    ++n;
  }
  return n;
}

ChildRun RunChild(const std::vector<std::string>& argv, int stopAfter, std::string_view needle,
                  const std::function<void(pid_t)>& beforeStop, int boundMs,
                  const std::function<void(pid_t)>& started,
                  const std::function<void(std::string_view)>& seen) {
  ChildRun run;
  int fds[2];
  // On an empty argv or a failed pipe the run returns with started false; close-on-exec keeps both
  // pipe ends out of the child except the copy dup2 puts on its stdout.
  if (argv.empty() || pipe2(fds, O_CLOEXEC) != 0) return run;
  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
  posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);

  using Clock = std::chrono::steady_clock;
  const Clock::time_point start = Clock::now();
  pid_t pid = -1;
  // A child is stopped with SIGINT: it gets the signal's default action even
  // where the bench got it ignored (a shell's background job without job
  // control), which the child would keep, as pelk-cli does, and never stop.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t defaults;
  sigemptyset(&defaults);
  sigaddset(&defaults, SIGINT);
  posix_spawnattr_setsigdefault(&attr, &defaults);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF);
  const int spawned = posix_spawnp(&pid, args[0], &actions, &attr, args.data(), environ);
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  // The parent's write end must close, or read would never see end of file after the child exits.
  close(fds[1]);
  if (spawned != 0) {
    close(fds[0]);
    return run;
  }
  run.started = true;
  if (started) started(pid);

  // Needles are counted in whole lines, each line once.
  std::size_t counted = 0;
  int found = 0;
  // With stopAfter 0 or less nothing is counted and no SIGINT is sent.
  bool stopped = stopAfter <= 0;
  bool killed = false;
  char buf[4096];
  for (;;) {
    const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    // The bound is looked at only between polls of up to 1000 ms, so a kill may come about a
    // second late; SIGKILL goes once and reading goes on until the pipe closes.
    if (!killed && spent.count() > boundMs) {
      kill(pid, SIGKILL);
      killed = true;
    }
    pollfd p{fds[0], POLLIN, 0};
    // A timeout or an interrupted poll goes back to check the bound.
    if (poll(&p, 1, 1000) <= 0) continue;
    const ssize_t n = read(fds[0], buf, sizeof buf);
    // End of file or a read error ends the loop.
    if (n <= 0) break;
    run.out.append(buf, static_cast<std::size_t>(n));
    if (seen) seen(run.out);
    if (!stopped) {
      // Only complete lines are counted, and counted marks where they end: with out "128:1\n12",
      // counted is 6; after "8:2\n" arrives, end is 9 and bytes 6 to 9 are searched, so a needle
      // split across reads is found once.
      const std::size_t end = run.out.rfind('\n');
      if (end != std::string::npos && end + 1 > counted) {
        found += CountOf(std::string_view(run.out).substr(counted, end + 1 - counted), needle);
        counted = end + 1;
      }
      if (found >= stopAfter) {
        if (beforeStop) beforeStop(pid);
        kill(pid, SIGINT);
        stopped = true;
      }
    }
  }
  close(fds[0]);

  rusage usage{};
  // Retried on EINTR; wait4 reaps the child and returns the child's resource usage alone.
  while (wait4(pid, &run.status, 0, &usage) < 0 && errno == EINTR) {
  }
  // Wall time runs from before the spawn to the reaping, so the final wait after SIGINT counts
  // too.
  run.wallMs = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
  const auto ms = [](const timeval& t) {
    return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_usec) / 1e3;
  };
  run.cpuMs = ms(usage.ru_utime) + ms(usage.ru_stime);
  run.sleeps = usage.ru_nvcsw;
  return run;
}

}  // namespace pelk::bench
