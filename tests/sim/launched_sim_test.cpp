// SPDX-License-Identifier: GPL-3.0-or-later
// Whatever starts pelk-sim stops it on every path: when its banner cannot
// be read, when its owner goes out of scope, and when its owner dies without
// unwinding. Stand-ins for pelk-sim that never print a banner show it.

#include "tools/pelk-sim/launched_sim.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <vector>

namespace pelk::sim {
namespace {

// True once the process with this ID has ended (reaped or a zombie), within
// a bound that only guards against a hang.
bool Ends(pid_t pid) {
  const int pidfd = static_cast<int>(syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd p = {pidfd, POLLIN, 0};
  int r;
  while ((r = poll(&p, 1, kGuardMs)) < 0 && errno == EINTR) {
  }
  close(pidfd);
  return r == 1;
}

struct NoBanner {
  const char* what;
  std::string path;
  std::vector<std::string> args;
};

void PrintTo(const NoBanner& c, std::ostream* os) {
  *os << c.what;
}

class WithoutBanner : public ::testing::TestWithParam<NoBanner> {};

TEST_P(WithoutBanner, GivesNoDeviceAndIsGoneWithItsOwner) {
  const NoBanner& c = GetParam();
  pid_t pid = -1;
  {
    LaunchedSim sim(c.path, c.args, 200);
    EXPECT_EQ(sim.device(), "");
    pid = sim.pid();
  }
  if (pid > 0) {
    EXPECT_EQ(kill(pid, 0), -1) << "still there after its owner";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Launch, WithoutBanner,
    ::testing::Values(NoBanner{"OtherFirstLine", "/bin/sh", {"-c", "echo hello; exec sleep 60"}},
                      NoBanner{"Silent", "/bin/sh", {"-c", "exec sleep 60"}},
                      NoBanner{"ExitsAtOnce", "/bin/sh", {"-c", "echo oops >&2; exit 1"}},
                      NoBanner{"NoSuchProgram", "/nonexistent/pelk-sim", {}}),
    [](const ::testing::TestParamInfo<NoBanner>& info) { return std::string(info.param.what); });

TEST(Launch, WhatItSaidComesWithItsEnd) {
  LaunchedSim sim("/bin/sh", {"-c", "echo oops >&2; exit 3"});
  EXPECT_EQ(sim.device(), "");
  const Finished end = sim.Terminate();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 3);
  EXPECT_EQ(end.err, "oops\n");
  EXPECT_EQ(sim.pid(), -1);
}

TEST(Launch, OwnerThatDiesWithoutUnwindingTakesItAlong) {
  int ids[2];
  ASSERT_EQ(pipe(ids), 0);
  const pid_t owner = fork();
  if (owner == 0) {
    close(ids[0]);
    LaunchedSim sim("/bin/sh", {"-c", "exec sleep 60"}, 0);
    const pid_t child = sim.pid();
    if (write(ids[1], &child, sizeof child) != sizeof child) _exit(1);
    _exit(0);  // no destructors: as a crash would leave it
  }
  close(ids[1]);
  pid_t child = -1;
  const bool got = read(ids[0], &child, sizeof child) == sizeof child;
  close(ids[0]);
  waitpid(owner, nullptr, 0);
  ASSERT_TRUE(got);
  ASSERT_GT(child, 0);
  const bool ended = Ends(child);
  if (!ended) kill(child, SIGKILL);
  EXPECT_TRUE(ended) << "the child outlived its owner";
}

}  // namespace
}  // namespace pelk::sim
