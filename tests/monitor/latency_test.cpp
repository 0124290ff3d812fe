// SPDX-License-Identifier: GPL-3.0-or-later
// The adapter's latency timer, read from a sysfs tree laid out as the
// kernel lays it out for USB serial ports.
#include "monitor/latency.h"

#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/test_folder.h"

namespace pelk::monitor {
namespace {

namespace fs = std::filesystem;

TEST(LatencyTimer, ReadFromTheUsbSerialPortsDevice) {
  pelk::testing::TestFolder folder("latency");
  const fs::path sys = folder.path() / "sys";
  const fs::path dev = folder.path() / "dev";
  const auto port = [&](const char* name, const char* timer) {
    const fs::path device = sys / "bus/usb-serial/devices" / name;
    fs::create_directories(device);
    if (timer != nullptr) pelk::testing::Put(device / "latency_timer", timer);
    return device;
  };
  // The tty's "device" link points at the USB serial port.
  const auto tty = [&](const char* name, const fs::path& device) {
    fs::create_directories(sys / "class/tty" / name);
    fs::create_directory_symlink(device, sys / "class/tty" / name / "device");
  };
  tty("ttyUSB0", port("ttyUSB0", "16\n"));
  port("ttyUSB1", "1\n");  // only on the bus: the link is not needed
  port("ttyUSB2", "sixteen\n");
  tty("ttyACM0", port("ttyACM0", nullptr));  // a modem-class adapter has none
  fs::create_directories(sys / "class/tty/ttyS0");
  fs::create_directories(dev / "serial/by-id");
  pelk::testing::Put(dev / "ttyUSB0", "");
  fs::create_symlink(dev / "ttyUSB0", dev / "serial/by-id/usb-adapter-port0");

  struct Row {
    std::string device;
    std::optional<int> ms;
  } rows[] = {
      {(dev / "ttyUSB0").string(), 16},
      {"ttyUSB0", 16},
      {(dev / "serial/by-id/usb-adapter-port0").string(), 16},
      {"/dev/ttyUSB1", 1},
      {"ttyUSB2", std::nullopt},
      {"ttyACM0", std::nullopt},
      {"ttyS0", std::nullopt},
      {"/dev/pts/3", std::nullopt},
      {"", std::nullopt},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.device);
    EXPECT_EQ(LatencyTimerMs(r.device, sys), r.ms);
  }
}

TEST(LatencyTimer, WarnsAboveOneMillisecond) {
  EXPECT_EQ(LatencyWarning("/dev/ttyUSB0", 1), "");
  EXPECT_EQ(LatencyWarning("/dev/ttyUSB0", 0), "");
  const std::string w = LatencyWarning("/dev/ttyUSB0", 16);
  EXPECT_EQ(w.rfind("/dev/ttyUSB0: ", 0), 0u) << w;
  EXPECT_NE(w.find("16 ms"), std::string::npos) << w;
  EXPECT_NE(w.find("udev"), std::string::npos) << w;
}

}  // namespace
}  // namespace pelk::monitor
