// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim --port on a serial device: two pseudo-terminals made here, their
// master sides joined by a relay, stand for the two ends of a line. pelk-sim
// serves on the one's slave, pelk-cli reads on the other's. The hang-up is
// the test closing pelk-sim's end; the settings set back are read on the
// master side, which reads the slave's.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <termios.h>
#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/sim/sim_process.h"
#include "tests/support/test_folder.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/options.h"

namespace pelk::testing {
namespace {

// A pseudo-terminal with both sides held: the master here, the slave raw
// and open too, so that the master reads no hang-up while the program at
// the slave's end comes and goes.
class TestPty {
 public:
  TestPty() {
    master_ = posix_openpt(O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    char name[128];
    if (master_ < 0 || grantpt(master_) != 0 || unlockpt(master_) != 0 ||
        ptsname_r(master_, name, sizeof name) != 0) {
      return;
    }
    name_ = name;
    slave_ = open(name, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
    termios t{};
    if (slave_ < 0 || tcgetattr(slave_, &t) != 0) return;
    cfmakeraw(&t);
    t.c_cflag |= CLOCAL | CREAD;
    ok_ = tcsetattr(slave_, TCSANOW, &t) == 0;
  }
  ~TestPty() { Close(); }
  TestPty(const TestPty&) = delete;
  TestPty& operator=(const TestPty&) = delete;

  bool ok() const { return ok_; }
  int master() const { return master_; }
  const std::string& name() const { return name_; }
  // The line's end goes: the slave's every holder sees a hang-up.
  void Close() {
    if (slave_ >= 0) close(slave_);
    if (master_ >= 0) close(master_);
    slave_ = master_ = -1;
  }
  termios Settings() const {
    termios t{};
    tcgetattr(master_, &t);
    return t;
  }

 private:
  int master_ = -1, slave_ = -1;
  bool ok_ = false;
  std::string name_;
};

// Copies what each master reads to the other, until stopped; the guard
// bounds its run.
class Relay {
 public:
  Relay(int a, int b) : thread_([this, a, b] { Run(a, b); }) {}
  ~Relay() {
    stop_ = true;
    thread_.join();
  }

 private:
  void Run(int a, int b) {
    const auto guard = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!stop_ && std::chrono::steady_clock::now() < guard) {
      pollfd fds[] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (poll(fds, 2, 10) <= 0) continue;
      for (int i = 0; i < 2; ++i) {
        if (!(fds[i].revents & POLLIN)) continue;
        std::uint8_t buf[512];
        const ssize_t n = read(fds[i].fd, buf, sizeof buf);
        if (n <= 0) continue;
        [[maybe_unused]] const ssize_t w = write(fds[1 - i].fd, buf, static_cast<size_t>(n));
      }
    }
  }
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

Finished Cli(std::vector<std::string> args) {
  args.insert(args.begin(), PELK_CLI_PATH);
  return RunToEnd(args);
}

class SimOnAPort : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(simEnd_.ok());
    ASSERT_TRUE(cliEnd_.ok());
  }
  // pelk-sim on the slave of simEnd_, its first line read.
  std::unique_ptr<sim::ChildProcess> Start(std::vector<std::string> args) {
    args.insert(args.begin(), {SimPath(), "--port", simEnd_.name()});
    auto sim = std::make_unique<sim::ChildProcess>(args);
    sim->ReadLine(banner_);
    return sim;
  }

  TestPty simEnd_, cliEnd_;
  std::string banner_;
};

TEST_F(SimOnAPort, PelkCliReadsAcrossTheLine) {
  TestFolder dir("port-sim");
  const std::string map = dir.path() / "map.json";
  Put(map, R"({"2": {"holding": {"100": 4660, "101": 7}}})");
  Relay relay(simEnd_.master(), cliEnd_.master());
  auto sim = Start({"--quiet", "--map", map, "--baud", "19200", "--format", "O_81", "--rs485"});
  EXPECT_EQ(banner_, sim::DeviceServingLine(simEnd_.name(), "19200 O_81"));
  // Both protocols, at the settings pelk-sim set its end to.
  Finished r = Cli({cliEnd_.name(), "-b", "19200", "-f", "O_81", "-m", "read", "100", "2"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("100: 4660"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("101: 7"), std::string::npos) << r.out;
  r = Cli({cliEnd_.name(), "-b", "19200", "-f", "O_81", "read", "101"});
  EXPECT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("101: 7"), std::string::npos) << r.out;
  const termios set = simEnd_.Settings();
  EXPECT_EQ(cfgetospeed(&set), B19200);
  EXPECT_NE(set.c_cflag & PARODD, 0u);

  // Held exclusively: pelk-cli cannot open pelk-sim's end.
  const Finished held = Cli({simEnd_.name(), "-m", "read", "100"});
  EXPECT_EQ(held.code, 4) << held.out << held.err;

  const Finished end = sim->Terminate(SIGTERM);
  EXPECT_EQ(end.code, 0) << end.err;
  // A pseudo-terminal has no RS-485 mode: said, and served without.
  EXPECT_NE(end.err.find("no RS-485 mode"), std::string::npos) << end.err;
}

// The line's end going away (an adapter unplugged): the reason, status 1.
TEST_F(SimOnAPort, AHangUpEndsItWithStatusOne) {
  auto sim = Start({"--quiet"});
  ASSERT_EQ(banner_, sim::DeviceServingLine(simEnd_.name(), "9600 N_81"));
  const std::string device = simEnd_.name();
  simEnd_.Close();
  const Finished end = sim->Terminate(0);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 1);
  EXPECT_NE(end.err.find("pelk-sim: " + device + " hung up"), std::string::npos) << end.err;
}

// What the device was set to before pelk-sim is what it is set to after,
// whichever signal ends it.
TEST_F(SimOnAPort, SignalsSetTheDeviceBack) {
  for (int signal : {SIGTERM, SIGINT}) {
    SCOPED_TRACE(signal);
    termios before = simEnd_.Settings();
    cfsetspeed(&before, B2400);
    before.c_cflag |= CSTOPB;
    ASSERT_EQ(tcsetattr(simEnd_.master(), TCSANOW, &before), 0);
    auto sim = Start({"--quiet", "--baud", "115200"});
    ASSERT_EQ(banner_, sim::DeviceServingLine(simEnd_.name(), "115200 N_81"));
    const termios during = simEnd_.Settings();
    EXPECT_EQ(cfgetospeed(&during), B115200);
    EXPECT_EQ(during.c_cflag & CSTOPB, 0u);
    const Finished end = sim->Terminate(signal);
    EXPECT_EQ(end.code, 0);
    const termios after = simEnd_.Settings();
    EXPECT_EQ(cfgetospeed(&after), B2400);
    EXPECT_NE(after.c_cflag & CSTOPB, 0u);
  }
}

TEST_F(SimOnAPort, ADeviceThatDoesNotOpenIsStatusOne) {
  const Finished end = RunToEnd({SimPath(), "--port", "/dev/pelk-no-such-device"});
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.out, "");
  EXPECT_NE(end.err.find("--port"), std::string::npos) << end.err;
}

TEST(SimPortOptions, WhatGoesWithItAndWhatDoesNot) {
  sim::Options o;
  std::string error;
  ASSERT_TRUE(sim::ParseOptions({"--port", "/dev/ttyUSB0", "--rs485", "--baud", "19200"}, o, error))
      << error;
  EXPECT_EQ(o.portPath, "/dev/ttyUSB0");
  EXPECT_TRUE(o.rs485);
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } refused[] = {
      {{"--port"}, "--port"},
      {{"--port", ""}, "--port"},
      {{"--rs485"}, "--rs485 needs --port"},
      {{"--rs485=1", "--port", "/dev/ttyS0"}, "--rs485"},
      {{"--port", "/dev/ttyS0", "--bus"}, "--bus"},
      {{"--port", "/dev/ttyS0", "--link", "/tmp/x"}, "--link"},
      {{"--port", "/dev/ttyS0", "--baud", "9600", "--garble"}, "--garble"},
  };
  for (const auto& c : refused) {
    EXPECT_FALSE(sim::ParseOptions(c.args, o, error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
  }
}

}  // namespace
}  // namespace pelk::testing
