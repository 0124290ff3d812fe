// SPDX-License-Identifier: GPL-3.0-or-later
// The device listing over a fake sysfs and device tree in a folder of the
// test's own, laid out as the kernel and udev lay out the real ones; and the
// port list built on it, with pseudo-terminals where a port must open.
#include "link/posix/serial_devices.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/posix/posix_serial_port.h"
#include "tests/pty/fake_device_tree.h"
#include "tests/pty/pty_helpers.h"

namespace pelk::testing {
namespace {

namespace fs = std::filesystem;
using link::DeviceInfo;
using link::FailureKind;
using link::PortItem;
using link::PosixPortOpener;

constexpr const char* kFtdi = "pci0000:00/0000:00:14.0/usb1/1-1";
constexpr const char* kHub = "pci0000:00/0000:00:14.0/usb1";

// A machine with what a bench PC tends to have: an FTDI adapter, an ACM
// board, a two-port adapter with odd strings, an on-board UART behind the
// serial core's own layer, a configured ttyS without a chip, an ARM UART,
// a virtual terminal, and a device sysfs knows but /dev does not have.
void Populate(FakeTree& t) {
  // The root hub has ids too: the walk must stop at the adapter below it.
  t.Attr(kHub, "idVendor", "1d6b");
  t.Attr(kHub, "idProduct", "0002");
  t.Attr(kHub, "product", "xHCI Host Controller");
  const std::string ftdi = kFtdi;
  t.Attr(ftdi, "idVendor", "0403");
  t.Attr(ftdi, "idProduct", "6001");
  t.Attr(ftdi, "manufacturer", "FTDI");
  t.Attr(ftdi, "product", "FT232R USB UART");
  t.Attr(ftdi, "serial", "A50285BI");
  t.Driver(ftdi + "/1-1:1.0/ttyUSB0", "usb-serial", "ftdi_sio");
  t.Tty("ttyUSB0", ftdi + "/1-1:1.0/ttyUSB0");
  t.Node("ttyUSB0");
  t.ById("usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0", "ttyUSB0");

  const std::string acm = "pci0000:00/0000:00:14.0/usb1/1-2";
  t.Attr(acm, "idVendor", "2341");
  t.Attr(acm, "idProduct", "0043");
  t.Attr(acm, "product", "Uno");
  t.Driver(acm + "/1-2:1.0", "usb", "cdc_acm");
  t.Tty("ttyACM0", acm + "/1-2:1.0");
  t.Node("ttyACM0");
  t.ById("usb-2341_Uno-if00", "ttyACM0");

  // Two ports of one adapter; its product string carries an escape sequence.
  const std::string duo = "pci0000:00/0000:00:14.0/usb1/1-3";
  t.Attr(duo, "idVendor", "067b");
  t.Attr(duo, "idProduct", "2303");
  t.Attr(duo, "product", "\x1b[31mRS485");
  t.Tty("ttyUSB2", duo + "/1-3:1.0/ttyUSB2");
  t.Tty("ttyUSB10", duo + "/1-3:1.1/ttyUSB10");
  t.Node("ttyUSB2");
  t.Node("ttyUSB10");

  t.Driver("pnp0/00:00", "pnp", "serial");
  t.Driver("pnp0/00:00/00:00:0", "serial-base", "ctrl");
  t.Driver("pnp0/00:00/00:00:0/00:00:0.0", "serial-base", "port");
  t.Tty("ttyS0", "pnp0/00:00/00:00:0/00:00:0.0", "4");
  t.Node("ttyS0");
  t.Tty("ttyS1", "platform/serial8250/serial8250:0/serial8250:0.1", "0");
  t.Node("ttyS1");

  t.Driver("platform/fe201000.serial", "amba", "uart-pl011");
  t.Tty("ttyAMA0", "platform/fe201000.serial", "32");
  t.Node("ttyAMA0");

  t.Tty("tty1", "");
  t.Node("tty1");
  t.Tty("ttyUSB1", "pci0000:00/0000:00:14.0/usb1/1-4/1-4:1.0/ttyUSB1");  // no node
  // A by-id link whose device has gone.
  t.ById("usb-Gone_Adapter-if00-port0", "ttyUSB9");
}

TEST(SerialDevicesTest, ListsWhatSysfsShowsWithDescriptions) {
  FakeTree t;
  Populate(t);
  const std::string by = t.roots().byIdDir + "/";
  const std::vector<DeviceInfo> expected = {
      {"ttyACM0", t.dev() + "/ttyACM0", by + "usb-2341_Uno-if00", "Uno (2341:0043)"},
      {"ttyAMA0", t.dev() + "/ttyAMA0", "", "driver uart-pl011 on amba"},
      {"ttyS0", t.dev() + "/ttyS0", "", "driver serial on pnp"},
      {"ttyUSB0", t.dev() + "/ttyUSB0", by + "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
       "FTDI FT232R USB UART (0403:6001), serial A50285BI"},
      {"ttyUSB2", t.dev() + "/ttyUSB2", "", "?[31mRS485 (067b:2303)"},
      {"ttyUSB10", t.dev() + "/ttyUSB10", "", "?[31mRS485 (067b:2303)"},
  };
  const std::vector<DeviceInfo> got = link::ListSerialDevices(t.roots());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].path, expected[i].path);
    EXPECT_EQ(got[i].byId, expected[i].byId);
    EXPECT_EQ(got[i].description, expected[i].description);
  }
}

TEST(SerialDevicesTest, MissingFoldersGiveWhatCanBeFound) {
  FakeTree t;
  Populate(t);
  link::DeviceRoots noById = t.roots();
  noById.byIdDir = t.dev() + "/serial/none";
  const auto devices = link::ListSerialDevices(noById);
  EXPECT_EQ(devices.size(), 6u);
  for (const DeviceInfo& d : devices) EXPECT_EQ(d.byId, "") << d.name;

  link::DeviceRoots noDev = t.roots();
  noDev.devDir = t.dev() + "/none";
  EXPECT_TRUE(link::ListSerialDevices(noDev).empty());
  link::DeviceRoots noSys = t.roots();
  noSys.sysClassTty = t.dev() + "/none";
  EXPECT_TRUE(link::ListSerialDevices(noSys).empty());
}

// The port list over the fake tree with real opens: the scan's names first
// (ttyS0 as COM1), then the rest unopened; a held port falls back to the
// rest under its kernel name; each keeps its description.
TEST(SerialDevicesTest, PortListPutsTheScanFirstAndTheRestAfter) {
  FakeTree t;
  Populate(t);
  Pty s0, acm;
  ASSERT_NO_FATAL_FAILURE(s0.Open());
  ASSERT_NO_FATAL_FAILURE(acm.Open());
  fs::remove(t.dev() + "/ttyS0");
  t.Node("ttyS0", s0.path);
  fs::remove(t.dev() + "/ttyACM0");
  t.Node("ttyACM0", acm.path);
  fs::remove(t.dev() + "/ttyS1");  // as a ttyS without a chip fails to open (EIO)
  PosixPortOpener opener(t.dev());
  auto held = opener.Open("ttyUSB2");
  ASSERT_NE(held, nullptr);

  const std::string by = t.roots().byIdDir + "/";
  const std::vector<PortItem> expected = {
      {"COM1", t.dev() + "/ttyS0\ndriver serial on pnp", true},
      {"ttyUSB0",
       t.dev() + "/ttyUSB0\nFTDI FT232R USB UART (0403:6001), serial A50285BI\n" + by +
           "usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
       true},
      {"ttyACM0", t.dev() + "/ttyACM0\nUno (2341:0043)\n" + by + "usb-2341_Uno-if00", true},
      {"ttyAMA0", t.dev() + "/ttyAMA0\ndriver uart-pl011 on amba", false},
      {"ttyUSB2", t.dev() + "/ttyUSB2\n?[31mRS485 (067b:2303)", false},
      {"ttyUSB10", t.dev() + "/ttyUSB10\n?[31mRS485 (067b:2303)", false},
  };
  const std::vector<PortItem> got = link::BuildPortList(opener, t.roots());
  ASSERT_EQ(got.size(), expected.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(expected[i].name);
    EXPECT_EQ(got[i].name, expected[i].name);
    EXPECT_EQ(got[i].tooltip, expected[i].tooltip);
    EXPECT_EQ(got[i].tested, expected[i].tested);
  }
  // The listing let go of everything it opened.
  EXPECT_NE(opener.Open("COM1"), nullptr);
  s0.Close();
  acm.Close();
}

TEST(SerialDevicesTest, ListedNamesAndByIdPathsOpenAndAVanishedOneSaysSo) {
  FakeTree t;
  Populate(t);
  Pty acm;
  ASSERT_NO_FATAL_FAILURE(acm.Open());
  fs::remove(t.dev() + "/ttyACM0");
  t.Node("ttyACM0", acm.path);
  const auto devices = link::ListSerialDevices(t.roots());
  PosixPortOpener opener(t.dev());

  // The stable name opens the same device, and drives it.
  ASSERT_EQ(devices.front().name, "ttyACM0");
  auto port = opener.OpenTty(devices.front().byId);
  ASSERT_NE(port, nullptr);
  EXPECT_TRUE(port->SetState({9600, 8, link::Parity::kNone, link::StopBits::kOne}));
  port.reset();

  // Unplugged between the listing and the open.
  ASSERT_EQ(devices.back().name, "ttyUSB10");
  fs::remove(devices.back().path);
  link::OpenFailure why;
  EXPECT_EQ(opener.Open(devices.back().name, why), nullptr);
  EXPECT_EQ(why.kind, FailureKind::kNoSuchDevice);
  EXPECT_EQ(why.reason, "No such device: " + devices.back().path);
  acm.Close();
}

std::vector<std::string> Names(const std::vector<PortItem>& items) {
  std::vector<std::string> names;
  for (const PortItem& i : items) names.push_back(i.name + (i.tested ? "*" : ""));
  return names;
}

// The start-up scan opens each candidate once; the rebuilds after it open
// nothing, keep the scan's names in their places (the port this program
// holds open among them), add what was plugged in, and drop what went away.
TEST(SerialDevicesTest, RebuildsKeepTheScansNamesAndOpenNothing) {
  FakeTree t;
  Populate(t);
  Pty s0, acm;
  ASSERT_NO_FATAL_FAILURE(s0.Open());
  ASSERT_NO_FATAL_FAILURE(acm.Open());
  fs::remove(t.dev() + "/ttyS0");
  t.Node("ttyS0", s0.path);
  fs::remove(t.dev() + "/ttyACM0");
  t.Node("ttyACM0", acm.path);
  fs::remove(t.dev() + "/ttyS1");
  CountingOpener opener(t.dev());
  link::PortList list(t.roots());

  const std::vector<std::string> atStart = {"COM1*",    "ttyUSB0*", "ttyUSB2*",
                                            "ttyACM0*", "ttyAMA0",  "ttyUSB10"};
  EXPECT_EQ(Names(list.Scan(opener)), atStart);
  EXPECT_EQ(opener.opens, static_cast<int>(link::ScanCandidates().size()));
  opener.opens = 0;

  auto held = opener.Open("COM1");  // the operator's open port
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(Names(list.Rescan()), atStart) << "the open port keeps its place and its mark";

  struct Step {
    const char* what;
    std::function<void()> change;
    std::vector<std::string> names;
  } steps[] = {
      {"an adapter plugged in",
       [&] {
         t.Tty("ttyUSB5", "pci0000:00/0000:00:14.0/usb1/1-5/1-5:1.0/ttyUSB5");
         t.Node("ttyUSB5");
       },
       {"COM1*", "ttyUSB0*", "ttyUSB2*", "ttyACM0*", "ttyAMA0", "ttyUSB5", "ttyUSB10"}},
      {"a scanned one pulled out",
       [&] { fs::remove(t.dev() + "/ttyUSB0"); },
       {"COM1*", "ttyUSB2*", "ttyACM0*", "ttyAMA0", "ttyUSB5", "ttyUSB10"}},
      {"and plugged in again: listed as any other, untried",
       [&] { t.Node("ttyUSB0"); },
       {"COM1*", "ttyUSB2*", "ttyACM0*", "ttyAMA0", "ttyUSB0", "ttyUSB5", "ttyUSB10"}},
      {"a scanned link whose pty is gone",
       [&] {
         const std::string gone = acm.path;
         acm.Close();
         // Tests running beside this one open pseudo-terminals too, and one
         // may take the number just given back: the link then points at a
         // path that is surely gone, as it would have.
         if (fs::exists(gone)) {
           fs::remove(t.dev() + "/ttyACM0");
           t.Node("ttyACM0", gone + "-gone");
         }
       },
       {"COM1*", "ttyUSB2*", "ttyAMA0", "ttyUSB0", "ttyUSB5", "ttyUSB10"}},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    EXPECT_EQ(Names(list.Rescan()), step.names);
  }
  EXPECT_EQ(opener.opens, 1) << "only the test's own open";
  EXPECT_EQ(list.scanned(), (std::vector<std::string>{"COM1", "ttyUSB2"}));
  held.reset();
  s0.Close();
}

}  // namespace
}  // namespace pelk::testing
