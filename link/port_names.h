// SPDX-License-Identifier: GPL-3.0-or-later
// Port names as the operator types them (the Windows names included) and the
// list the scan tries.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "link/serial_port.h"

namespace pelk::link {

// "COMn" and "\\.\COMn" (n >= 1, any letter case) are devDir + "/ttyS" + (n-1);
// a name with a '/' is used as typed; any other name is devDir + "/" + name.
// An empty name gives an empty path, which does not open.
std::string DevicePath(const std::string& name, const std::string& devDir);

// COM1 ... COM10, then ttyUSB0 ... ttyUSB9 and ttyACM0 ... ttyACM9, where
// USB RS-485 adapters appear.
std::vector<std::string> ScanCandidates();

// Tries every candidate in order and lists each one that opens, under the
// name it was tried by; each port found is closed again at once.
std::vector<std::string> ScanPorts(PortOpener& opener);

// A serial device the system knows of, found without opening it.
struct DeviceInfo {
  std::string name;         // the kernel's name: "ttyUSB0", "ttyAMA0"
  std::string path;         // where it opens: "/dev/ttyUSB0"
  std::string byId;         // its stable name under /dev/serial/by-id, or empty
  std::string description;  // vendor, model and serial number, or the driver
};

// One entry of the port list.
struct PortItem {
  std::string name;     // as listed, and as Open takes it: "COM1", "ttyUSB12"
  std::string tooltip;  // the device path, its description, its by-id path; one a line
  bool tested = false;  // a scan candidate that opened; false: listed without opening
};

// The port list: first the scan (the candidates that open, in their order,
// under the names they were tried by), then every other device, listed
// without being opened. A device is listed once: a candidate that names it
// (COM1 for ttyS0) stands for it and takes its description.
std::vector<PortItem> ListPorts(PortOpener& opener, const std::vector<DeviceInfo>& devices,
                                const std::string& devDir);

// The same list with the scan's names given instead of found: each is marked
// tested, in the order given, and nothing is opened.
std::vector<PortItem> ListPorts(const std::vector<std::string>& scanned,
                                const std::vector<DeviceInfo>& devices, const std::string& devDir);

// Opens nothing: every Open fails. What a rebuild of the port list is handed
// where a list function asks for an opener, so that no device is opened
// behind the operator's back.
class NoPortOpener : public PortOpener {
 public:
  using PortOpener::Open;
  std::unique_ptr<Port> Open(const std::string& name, OpenFailure& why) override;
};

}  // namespace pelk::link
