// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli's scan over a fake sysfs and device tree in a folder of the
// test's own: the devices the window lists, with their descriptions and
// without opening any of them, each marked where this user may not open it;
// the opening test in front of them; and a user outside the dialout group,
// who is told how to join it.

#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "link/posix/device_access.h"
#include "tests/pty/fake_device_tree.h"
#include "tests/pty/pty_helpers.h"
#include "tests/support/capture.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_clock.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/runner.h"

namespace pelk::cli {
namespace {

namespace fs = std::filesystem;

using testing::Capture;

// Counts the opens it is asked for and opens nothing.
class CountingOpener : public link::PortOpener {
 public:
  using link::PortOpener::Open;
  std::unique_ptr<link::Port> Open(const std::string&, link::OpenFailure&) override {
    ++opens;
    return nullptr;
  }
  int opens = 0;
};

constexpr const char* kFtdi = "pci0000:00/0000:00:14.0/usb1/1-1";
constexpr const char* kUno = "pci0000:00/0000:00:14.0/usb1/1-2";

// sysfs and /dev as the kernel and udev lay them out, for an FTDI adapter,
// an ACM board and an on-board UART, and a virtual terminal that is no
// serial device.
class ScanTree : public ::testing::Test {
 protected:
  ScanTree() {
    sources_.roots = tree_.roots();
    const std::string ftdi = kFtdi;
    tree_.Attr(ftdi, "idVendor", "0403");
    tree_.Attr(ftdi, "idProduct", "6001");
    tree_.Attr(ftdi, "manufacturer", "FTDI");
    tree_.Attr(ftdi, "product", "FT232R USB UART");
    tree_.Attr(ftdi, "serial", "A50285BI");
    tree_.Tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0");
    tree_.Node("ttyUSB0");
    usbById_ = tree_.ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");
    const std::string uno = kUno;
    tree_.Attr(uno, "idVendor", "2341");
    tree_.Attr(uno, "idProduct", "0043");
    tree_.Attr(uno, "product", "Uno");
    tree_.Tty("ttyACM0", uno + "/1-2:1.0");
    tree_.Node("ttyACM0");
    tree_.Driver("pnp0/00:00", "pnp", "serial");
    tree_.Tty("ttyS0", "pnp0/00:00", "4");
    tree_.Node("ttyS0");
    tree_.Tty("tty1", "");
    tree_.Node("tty1");
  }

  int Scan(const std::vector<std::string>& args, link::PortOpener& opener, Capture& out,
           Capture& err) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    return Runner(options_, clock_, opener, out.file(), err.file(), sources_).Run();
  }

  testing::FakeTree tree_;
  const std::string& dev_ = tree_.dev();
  std::string usbById_;
  ScanSources sources_;
  testing::VirtualClock clock_;
  Options options_;
};

// The listing opens nothing; the device the access rule refuses is marked
// with the reason, in every format.
TEST_F(ScanTree, ListsTheDevicesWithoutOpeningThem) {
  const std::string s0 = dev_ + "/ttyS0";
  const std::string denied = "Permission denied: " + s0 + " belongs to the group dialout";
  std::vector<std::string> asked;
  sources_.access = [&](const std::string& path) {
    asked.push_back(path);
    return path == s0 ? link::OpenFailure{link::FailureKind::kPermissionDenied, denied}
                      : link::OpenFailure{};
  };
  CountingOpener opener;
  Capture out, err;
  EXPECT_EQ(Scan({"scan"}, opener, out, err), 0);
  EXPECT_EQ(out.Text(),
            "ttyACM0: Uno (2341:0043)\n"
            "ttyS0: driver serial on pnp; " +
                denied +
                "\n"
                "ttyUSB0: FTDI FT232R USB UART (0403:6001), serial A50285BI; " +
                usbById_ + "\n");
  EXPECT_EQ(err.Text(), "");
  EXPECT_EQ(opener.opens, 0);
  EXPECT_EQ(asked, (std::vector<std::string>{dev_ + "/ttyACM0", s0, dev_ + "/ttyUSB0"}));

  Capture json, jsonErr;
  EXPECT_EQ(Scan({"--json", "scan"}, opener, json, jsonErr), 0);
  const std::string text = json.Text();
  EXPECT_NE(text.find("{\"port\":\"ttyS0\",\"path\":\"" + s0 +
                      "\",\"description\":\"driver serial on pnp\",\"by_id\":\"\","
                      "\"tested\":false,\"permitted\":false,\"reason\":\"" +
                      denied + "\"}\n"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("{\"port\":\"ttyUSB0\",\"path\":\"" + dev_ +
                      "/ttyUSB0\",\"description\":"
                      "\"FTDI FT232R USB UART (0403:6001), serial A50285BI\",\"by_id\":\"" +
                      usbById_ + "\",\"tested\":false,\"permitted\":true}\n"),
            std::string::npos)
      << text;
  EXPECT_EQ(opener.opens, 0);
}

// With the opening test, the candidates that open come first under the names
// they were tried by (COM1 for ttyS0, with its description), then the rest;
// a port that opened is not asked about.
TEST_F(ScanTree, OpenTestPutsThePortsThatOpenFirst) {
  testing::SimPortOpener opener(clock_);
  opener.Add("COM1");
  opener.Add("ttyUSB0");
  std::vector<std::string> asked;
  sources_.access = [&](const std::string& path) {
    asked.push_back(path);
    return link::OpenFailure{};
  };
  Capture out, err;
  EXPECT_EQ(Scan({"scan", "--open-test"}, opener, out, err), 0);
  EXPECT_EQ(out.Text(),
            "COM1: opens; driver serial on pnp\n"
            "ttyUSB0: opens; FTDI FT232R USB UART (0403:6001), serial A50285BI; " +
                usbById_ +
                "\n"
                "ttyACM0: Uno (2341:0043)\n");
  EXPECT_EQ(asked, std::vector<std::string>{dev_ + "/ttyACM0"});
  EXPECT_FALSE(opener.Find("COM1")->held);
}

// A user outside the group that owns the device is told, from the device's
// permissions alone, which group it is and how to join it.
TEST_F(ScanTree, UserOutsideTheDialoutGroupIsToldHowToJoinIt) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give up";
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  // The child must reach every file of the tree.
  ASSERT_EQ(::chmod(tree_.root().c_str(), 0755), 0);
  const std::string s0 = dev_ + "/ttyS0";
  ASSERT_EQ(::chown(s0.c_str(), 0, dialout->gr_gid), 0);
  ASSERT_EQ(::chmod(s0.c_str(), 0660), 0);
  ASSERT_EQ(::chmod((dev_ + "/ttyUSB0").c_str(), 0666), 0);
  ASSERT_EQ(::chmod((dev_ + "/ttyACM0").c_str(), 0666), 0);

  const std::string text = testing::InChild([&] {
    if (!testing::DropRoot()) return std::string("could not drop root");
    CountingOpener opener;
    Capture out, err;
    sources_.access = link::CheckDeviceAccess;
    const int status = Scan({"--csv", "scan"}, opener, out, err);
    return std::to_string(status) + " " + std::to_string(opener.opens) + "\n" + out.Text();
  });
  EXPECT_EQ(text,
            "0 0\n"
            "port,path,description,by_id,tested,permitted,reason\r\n"
            "ttyACM0," +
                dev_ +
                "/ttyACM0,Uno (2341:0043),,false,true,\r\n"
                "ttyS0," +
                s0 + ",driver serial on pnp,,false,false,\"Permission denied: " + s0 +
                " belongs to the group dialout, and you are not in it. Run `sudo usermod -aG "
                "dialout $USER`, then log out and in again.\"\r\n"
                "ttyUSB0," +
                dev_ + "/ttyUSB0,\"FTDI FT232R USB UART (0403:6001), serial A50285BI\"," +
                usbById_ + ",false,true,\r\n");
}

}  // namespace
}  // namespace pelk::cli
