// SPDX-License-Identifier: GPL-3.0-or-later
// The device watcher on folders of the test's own: links that appear and
// vanish (pelk-sim's --link among them), names that are no serial device, a
// burst, and by-id folders that come and go. A change made by this process
// is queued before the call that made it returns, so only pelk-sim's needs a
// (bounded) wait.
#include "link/posix/device_watcher.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/posix/posix_serial_port.h"
#include "link/posix/serial_devices.h"
#include "tests/pty/pty_helpers.h"
#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

namespace fs = std::filesystem;
using link::DeviceWatcher;

bool Readable(int fd, int boundMs) {
  pollfd p{fd, POLLIN, 0};
  return ::poll(&p, 1, boundMs) > 0;
}

class DeviceWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(tmp.path.empty());
    dev = tmp.path + "/dev";
    byId = dev + "/serial/by-id";
    fs::create_directories(dev);
  }

  TempDir tmp;
  std::string dev;
  std::string byId;
};

TEST(DeviceWatcherNamesTest, SerialLookingNames) {
  const struct {
    const char* name;
    bool serial;
  } cases[] = {
      {"ttyUSB0", true},   {"ttyACM12", true}, {"ttyS0", true},     {"ttyAMA0", true},
      {"ttyXRUSB1", true}, {"rfcomm0", true},  {"tty", false},      {"tty0", false},
      {"tty63", false},    {"console", false}, {"pts", false},      {"null", false},
      {"serial", false},   {"", false},        {"xttyUSB0", false},
  };
  for (const auto& c : cases) EXPECT_EQ(DeviceWatcher::LooksSerial(c.name), c.serial) << c.name;
}

TEST_F(DeviceWatcherTest, PelkSimLinkAppearsAndVanishesAndTheListFollows) {
  DeviceWatcher watcher(dev, byId);
  ASSERT_GE(watcher.fd(), 0);
  link::PosixPortOpener opener(dev);
  const link::DeviceRoots roots{tmp.path + "/no-sysfs", dev, byId};
  EXPECT_TRUE(link::BuildPortList(opener, roots).empty());

  SimProcess sim({"--link", dev + "/ttyUSB7"});
  ASSERT_FALSE(sim.device().empty());
  ASSERT_TRUE(Readable(watcher.fd(), kSafetyMs));
  EXPECT_TRUE(watcher.Drain());
  const auto list = link::BuildPortList(opener, roots);
  ASSERT_EQ(list.size(), 1u);
  EXPECT_EQ(list[0].name, "ttyUSB7");
  EXPECT_TRUE(list[0].tested);

  EXPECT_FALSE(watcher.Drain());  // nothing new
  ASSERT_TRUE(sim.Terminate().exited);
  ASSERT_TRUE(Readable(watcher.fd(), kSafetyMs));
  EXPECT_TRUE(watcher.Drain());
  EXPECT_TRUE(link::BuildPortList(opener, roots).empty());
}

TEST_F(DeviceWatcherTest, OnlySerialLookingNamesCount) {
  DeviceWatcher watcher(dev, byId);
  std::ofstream(dev + "/null") << "";
  std::ofstream(dev + "/tty5") << "";
  fs::create_directory(dev + "/pts");
  fs::create_symlink("/proc/self/fd", dev + "/fd");
  ASSERT_TRUE(Readable(watcher.fd(), 0));  // the events are there ...
  EXPECT_FALSE(watcher.Drain());           // ... and none of them matters
  EXPECT_FALSE(Readable(watcher.fd(), 0));

  const std::string amba = dev + "/ttyAMA0";
  std::ofstream(amba) << "";
  EXPECT_TRUE(watcher.Drain());
  // udev giving the new node its group and mode.
  ASSERT_EQ(::chmod(amba.c_str(), 0660), 0);
  EXPECT_TRUE(watcher.Drain());
  fs::rename(amba, dev + "/ttyAMA1");
  EXPECT_TRUE(watcher.Drain());
  fs::remove(dev + "/ttyAMA1");
  EXPECT_TRUE(watcher.Drain());
  EXPECT_FALSE(watcher.Drain());
}

// A hub of eight adapters: nodes and by-id links all at once. One drain
// takes the lot; nothing is left readable to spin on.
TEST_F(DeviceWatcherTest, ABurstOfEightAdaptersDrainsAtOnce) {
  fs::create_directories(byId);
  DeviceWatcher watcher(dev, byId);
  for (int i = 0; i < 8; ++i) {
    const std::string node = "ttyUSB" + std::to_string(i);
    std::ofstream(dev + "/" + node) << "";
    ::chmod((dev + "/" + node).c_str(), 0660);
    fs::create_symlink("../../" + node, byId + "/usb-Hub_Port" + std::to_string(i) + "-if00-port0");
  }
  EXPECT_TRUE(watcher.Drain());
  EXPECT_FALSE(Readable(watcher.fd(), 0));
  EXPECT_FALSE(watcher.Drain());

  for (int i = 0; i < 8; ++i) fs::remove(dev + "/ttyUSB" + std::to_string(i));
  fs::remove_all(dev + "/serial");
  EXPECT_TRUE(watcher.Drain());
  EXPECT_FALSE(Readable(watcher.fd(), 0));
}

// udev makes /dev/serial/by-id with the first adapter and removes it with
// the last; the watcher follows it through both, each way round.
TEST_F(DeviceWatcherTest, ByIdFolderThatComesAndGoesIsFollowed) {
  DeviceWatcher watcher(dev, byId);
  const std::string link = byId + "/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
  for (int round = 0; round < 2; ++round) {
    SCOPED_TRACE(round);
    // Step by step ...
    fs::create_directory(dev + "/serial");
    EXPECT_FALSE(watcher.Drain());  // an empty folder is no device
    fs::create_directory(byId);
    watcher.Drain();
    fs::create_symlink("../../ttyUSB0", link);
    EXPECT_TRUE(watcher.Drain());
    fs::remove(link);
    EXPECT_TRUE(watcher.Drain());
    fs::remove_all(dev + "/serial");
    watcher.Drain();
    // ... and all at once, before the watcher has looked: the link was made
    // before any watch on by-id could see it.
    fs::create_directories(byId);
    fs::create_symlink("../../ttyUSB0", link);
    EXPECT_TRUE(watcher.Drain());
    fs::remove(link);
    EXPECT_TRUE(watcher.Drain());
    fs::remove_all(dev + "/serial");
    EXPECT_TRUE(watcher.Drain());
    EXPECT_FALSE(watcher.Drain());
  }
}

TEST_F(DeviceWatcherTest, MissingFoldersAreNoFault) {
  DeviceWatcher watcher(tmp.path + "/none", tmp.path + "/none/serial/by-id");
  EXPECT_GE(watcher.fd(), 0);
  EXPECT_FALSE(Readable(watcher.fd(), 0));
  EXPECT_FALSE(watcher.Drain());
  // A by-id folder without a parent folder to watch it from.
  DeviceWatcher partly(dev, tmp.path + "/elsewhere/serial/by-id");
  std::ofstream(dev + "/ttyUSB0") << "";
  EXPECT_TRUE(partly.Drain());
}

}  // namespace
}  // namespace pelk::testing
