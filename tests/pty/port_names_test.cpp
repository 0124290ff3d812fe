// SPDX-License-Identifier: GPL-3.0-or-later
// Name mapping and the scan, without any device: the opener is a test double.
#include "link/port_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace pelk::testing {
namespace {

using link::DeviceInfo;
using link::DevicePath;
using link::PortItem;
using link::ScanCandidates;
using link::ScanPorts;

TEST(DevicePathTest, MapsTypedNames) {
  struct Case {
    std::string name;
    std::string devDir;
    std::string path;
  } cases[] = {
      // Windows names, any letter case, with and without the device prefix.
      {"COM1", "/dev", "/dev/ttyS0"},
      {"COM2", "/dev", "/dev/ttyS1"},
      {"COM10", "/dev", "/dev/ttyS9"},
      {"com3", "/dev", "/dev/ttyS2"},
      {"Com12", "/dev", "/dev/ttyS11"},
      {"\\\\.\\COM5", "/dev", "/dev/ttyS4"},
      {"\\\\.\\com256", "/dev", "/dev/ttyS255"},
      {"COM2", "/tmp/links", "/tmp/links/ttyS1"},
      // Not a COM number: a bare device name like any other.
      {"COM0", "/dev", "/dev/COM0"},
      {"COM", "/dev", "/dev/COM"},
      {"COM01", "/dev", "/dev/COM01"},
      {"COM1x", "/dev", "/dev/COM1x"},
      {"COM-1", "/dev", "/dev/COM-1"},
      {"COM99999999999", "/dev", "/dev/COM99999999999"},
      {"\\\\.\\ttyUSB1", "/dev", "/dev/ttyUSB1"},
      // Bare Linux names.
      {"ttyUSB0", "/dev", "/dev/ttyUSB0"},
      {"ttyS3", "/dev", "/dev/ttyS3"},
      {"ttyACM0", "/tmp/links", "/tmp/links/ttyACM0"},
      {"rfcomm0", "/dev", "/dev/rfcomm0"},
      {"Com Port", "/dev", "/dev/Com Port"},
      // Anything with a slash is a path, devDir or not.
      {"/dev/pts/3", "/tmp/links", "/dev/pts/3"},
      {"./ttyX", "/dev", "./ttyX"},
      {"pts/3", "/dev", "pts/3"},
      // Nothing typed: an empty path, which does not open.
      {"", "/dev", ""},
      {"\\\\.\\", "/dev", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(DevicePath(c.name, c.devDir), c.path) << '"' << c.name << "\" in " << c.devDir;
  }
}

TEST(ScanCandidatesTest, ComPortsThenUsbThenAcm) {
  const std::vector<std::string> expected = {
      "COM1",    "COM2",    "COM3",    "COM4",    "COM5",    "COM6",    "COM7",    "COM8",
      "COM9",    "COM10",   "ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3", "ttyUSB4", "ttyUSB5",
      "ttyUSB6", "ttyUSB7", "ttyUSB8", "ttyUSB9", "ttyACM0", "ttyACM1", "ttyACM2", "ttyACM3",
      "ttyACM4", "ttyACM5", "ttyACM6", "ttyACM7", "ttyACM8", "ttyACM9",
  };
  EXPECT_EQ(ScanCandidates(), expected);
}

// A port that can do nothing; it only counts how many are alive.
class NullPort : public link::SerialPort {
 public:
  explicit NullPort(int& alive) : alive_(alive) { ++alive_; }
  ~NullPort() override { --alive_; }
  bool GetState(link::LineState&) override { return false; }
  bool SetState(const link::LineState&) override { return false; }
  bool GetTimeouts(link::Timeouts&) override { return false; }
  bool SetTimeouts(const link::Timeouts&) override { return false; }
  bool RaiseDtr() override { return false; }
  bool RaiseRts() override { return false; }
  bool BytesWaiting(std::size_t&) override { return false; }
  bool Read(std::uint8_t*, std::size_t, std::size_t&) override { return false; }
  bool Write(const std::uint8_t*, std::size_t, std::size_t&) override { return false; }
  const link::OpenFailure& LastFailure() const override { return failure_; }
  bool HungUp() override { return false; }
  bool Rs485Supported() const override { return false; }
  bool SetRs485(bool) override { return false; }

 private:
  int& alive_;
  link::OpenFailure failure_;
};

// Opens the names it was given; records every name tried and how many ports
// were alive at each open, which must be none: the scan closes each at once.
class ListOpener : public link::PortOpener {
 public:
  explicit ListOpener(std::set<std::string> present) : present_(std::move(present)) {}
  using link::PortOpener::Open;
  std::unique_ptr<link::Port> Open(const std::string& name, link::OpenFailure&) override {
    tried.push_back(name);
    maxAliveBefore = std::max(maxAliveBefore, alive);
    if (present_.count(name) == 0) return nullptr;
    return std::make_unique<NullPort>(alive);
  }

  std::vector<std::string> tried;
  int alive = 0;
  int maxAliveBefore = 0;

 private:
  std::set<std::string> present_;
};

TEST(ScanPortsTest, ListsWhatOpensInCandidateOrder) {
  struct Case {
    std::set<std::string> present;
    std::vector<std::string> found;
  } cases[] = {
      {{}, {}},
      {{"COM1"}, {"COM1"}},
      {{"ttyACM3", "COM2", "ttyUSB0", "COM10"}, {"COM2", "COM10", "ttyUSB0", "ttyACM3"}},
      {{"ttyACM9", "ttyACM0"}, {"ttyACM0", "ttyACM9"}},
      // Names outside the list are never tried, even when they would open.
      {{"COM11", "ttyS0", "ttyUSB10", "COM5"}, {"COM5"}},
  };
  for (const Case& c : cases) {
    ListOpener opener(c.present);
    EXPECT_EQ(ScanPorts(opener), c.found);
    EXPECT_EQ(opener.tried, ScanCandidates());
    EXPECT_EQ(opener.maxAliveBefore, 0);
    EXPECT_EQ(opener.alive, 0);
  }
}

// The list after the scan: the devices found are added unopened, each once,
// and a scan name that stands for one of them takes its description.
TEST(ListPortsTest, ScanFirstThenTheOtherDevicesEachOnce) {
  const std::string dev = "/nonexistent-pelk-dev";
  const DeviceInfo s0{"ttyS0", dev + "/ttyS0", "", "driver serial on pnp"};
  const DeviceInfo usb0{"ttyUSB0", dev + "/ttyUSB0", "/by-id/usb-FTDI-port0", "FTDI (0403:6001)"};
  const DeviceInfo usb12{"ttyUSB12", dev + "/ttyUSB12", "", "CH340 (1a86:7523)"};
  const DeviceInfo nested{"tty/x1", dev + "/tty/x1", "", "driver x"};
  struct Case {
    std::set<std::string> present;
    std::vector<DeviceInfo> devices;
    std::vector<PortItem> items;
  } cases[] = {
      {{"COM1"}, {}, {{"COM1", dev + "/ttyS0", true}}},
      {{"COM1", "ttyUSB0"},
       {s0, usb0, usb12},
       {{"COM1", dev + "/ttyS0\ndriver serial on pnp", true},
        {"ttyUSB0", dev + "/ttyUSB0\nFTDI (0403:6001)\n/by-id/usb-FTDI-port0", true},
        {"ttyUSB12", dev + "/ttyUSB12\nCH340 (1a86:7523)", false}}},
      // Held (or otherwise not opening): still listed, under its own name.
      {{},
       {s0, usb0},
       {{"ttyS0", dev + "/ttyS0\ndriver serial on pnp", false},
        {"ttyUSB0", dev + "/ttyUSB0\nFTDI (0403:6001)\n/by-id/usb-FTDI-port0", false}}},
      // The same device twice, and one in a subfolder, listed by its path.
      {{},
       {usb12, nested, usb12},
       {{"ttyUSB12", dev + "/ttyUSB12\nCH340 (1a86:7523)", false},
        {dev + "/tty/x1", dev + "/tty/x1\ndriver x", false}}},
  };
  for (const Case& c : cases) {
    ListOpener opener(c.present);
    const std::vector<PortItem> items = link::ListPorts(opener, c.devices, dev);
    ASSERT_EQ(items.size(), c.items.size());
    for (std::size_t i = 0; i < items.size(); ++i) {
      SCOPED_TRACE(c.items[i].name);
      EXPECT_EQ(items[i].name, c.items[i].name);
      EXPECT_EQ(items[i].tooltip, c.items[i].tooltip);
      EXPECT_EQ(items[i].tested, c.items[i].tested);
    }
    // Only the scan opens anything, and it closes what it opened.
    EXPECT_EQ(opener.tried, ScanCandidates());
    EXPECT_EQ(opener.alive, 0);
  }
}

}  // namespace
}  // namespace pelk::testing
