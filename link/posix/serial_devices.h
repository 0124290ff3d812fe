// SPDX-License-Identifier: GPL-3.0-or-later
// The serial devices of a Linux system, found the way the system's own tools
// find them: from sysfs, without opening anything. The roots are arguments so
// that tests can stand a tree of their own in place of /sys and /dev.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "link/port_names.h"
#include "link/serial_port.h"

namespace pelk::link {

struct DeviceRoots {
  std::string sysClassTty = "/sys/class/tty";
  std::string devDir = "/dev";
  std::string byIdDir = "/dev/serial/by-id";
};

// Every entry of the tty class with a device behind it (virtual terminals and
// pseudo-terminals have none) whose node exists in devDir, except serial-core
// ports whose UART type is unknown: a ttyS with no chip behind it. Each gets
// its by-id name and a description: the USB device's manufacturer, product,
// vendor:product ids and serial number, found by walking up from the tty's
// device; otherwise its driver. Sorted by name, numbers in number order.
std::vector<DeviceInfo> ListSerialDevices(const DeviceRoots& roots = {});

// The whole port list as the window shows it: ListPorts over the devices
// found. opener must map names under roots.devDir.
std::vector<PortItem> BuildPortList(PortOpener& opener, const DeviceRoots& roots = {});

// The port list of a running window. Scan() is the start-up scan: it tries
// every candidate once, opening it, as the window always did at start. Every
// later rebuild opens nothing: the names the scan found keep their places
// while their device node is there (a name whose node has gone is
// forgotten: a device plugged in again under it is listed as any other),
// and the devices the system lists follow them.
class PortList {
 public:
  explicit PortList(DeviceRoots roots = {}) : roots_(std::move(roots)) {}

  // opener must map names under roots.devDir.
  std::vector<PortItem> Scan(PortOpener& opener);
  std::vector<PortItem> Rescan();

  // The scan's names still kept, in their order.
  const std::vector<std::string>& scanned() const { return scanned_; }

 private:
  DeviceRoots roots_;
  std::vector<std::string> scanned_;
};

}  // namespace pelk::link
