// SPDX-License-Identifier: GPL-3.0-or-later
// scripts/run.sh, the script behind "make run", over a build folder of the
// test's own: pelk-sim is this build's (behind a wrapper that notes its
// process ID), pelk-cli this build's, and the window a stand-in script that
// acts as the operator would. No display is needed: the stand-in is started
// with DISPLAY set to a name no server answers to.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "tests/pty/pty_helpers.h"
#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

namespace fs = std::filesystem;

void Script(const std::string& path, const std::string& body) {
  std::ofstream(path) << "#!/bin/sh\n" << body;
  fs::permissions(path, fs::perms::owner_all);
}

class RunScript : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    build = tmp.path + "/build";
    fs::create_directories(build + "/app");
    fs::create_directories(build + "/tools");
    fs::create_directories(tmp.path + "/tmp");
    Script(build + "/tools/pelk-sim",
           "echo $$ > " + tmp.path + "/sim.pid\nexec " + SimPath() + " \"$@\"\n");
    fs::create_symlink(PELK_CLI_PATH, build + "/tools/pelk-cli");
  }
  // The window's stand-in: body runs with $1 = --port, $2 = the device.
  void Window(const std::string& body) {
    Script(build + "/app/pelk", "echo \"window: $2\" >&2\n" + body);
  }
  Finished Run(const std::string& display) {
    return RunToEnd({"/usr/bin/env", "-u", "WAYLAND_DISPLAY", "TMPDIR=" + tmp.path + "/tmp",
                     "DISPLAY=" + display, "bash", PELK_RUN_SCRIPT, "full", build},
                    60000);
  }
  // What the script left in its temporary folder.
  std::vector<std::string> Left() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(tmp.path + "/tmp"))
      names.push_back(e.path().filename());
    return names;
  }
  bool SimRunning() const {
    std::ifstream in(tmp.path + "/sim.pid");
    pid_t pid = 0;
    if (!(in >> pid) || pid <= 0) return false;
    // Reaped by the script once it ended: a pid that is gone (or reused by
    // another program, which is no pelk-sim).
    std::ifstream cmdline("/proc/" + std::to_string(pid) + "/cmdline");
    std::string argv0;
    std::getline(cmdline, argv0, '\0');
    return ::kill(pid, 0) == 0 && argv0.find("pelk-sim") != std::string::npos;
  }

  TempDir tmp;
  std::string build;
};

TEST_F(RunScript, TheWindowsStatusComesBackAndNothingIsLeft) {
  const struct {
    const char* what;
    const char* window;
    int code;
  } cases[] = {
      {"the window closed while pelk-sim runs", "exit 0\n", 0},
      // The guide's suggestion: stop pelk-sim while the window is open.
      {"pelk-sim stopped first",
       "kill $(cat \"$SIM_PID\")\n"
       "while kill -0 $(cat \"$SIM_PID\") 2>/dev/null; do sleep 0.05; done\n"
       "exit 0\n",
       0},
      {"the window failed", "exit 3\n", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Window("SIM_PID=" + tmp.path + "/sim.pid\n" + c.window);
    const Finished f = Run(":pelk-none");
    EXPECT_TRUE(f.exited) << f.err;
    EXPECT_EQ(f.code, c.code) << f.out << f.err;
    EXPECT_TRUE(Contains(f.out, "is in the port box")) << f.out;
    EXPECT_TRUE(Contains(f.err, "window: /dev/pts/"))
        << f.err << ": the simulator's device is passed";
    EXPECT_TRUE(Left().empty()) << ::testing::PrintToString(Left());
    EXPECT_FALSE(SimRunning());
    fs::remove(tmp.path + "/sim.pid");
  }
}

TEST_F(RunScript, WithoutADisplayPelkCliShowsTheCommandsAndTheScriptExitsZero) {
  Window("echo 'no window without a display' >&2\nexit 1\n");
  const Finished f = Run("");
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_TRUE(Contains(f.out, "run: no display")) << f.out;
  EXPECT_TRUE(Contains(f.out, "128: ")) << f.out;
  EXPECT_TRUE(Contains(f.out, "xvfb-run -a make run")) << f.out;
  EXPECT_FALSE(Contains(f.err, "no window")) << "the window is not started";
  EXPECT_TRUE(Left().empty()) << ::testing::PrintToString(Left());
  EXPECT_FALSE(SimRunning());
}

}  // namespace
}  // namespace pelk::testing
