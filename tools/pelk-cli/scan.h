// SPDX-License-Identifier: GPL-3.0-or-later
// The scan of pelk-cli: the serial devices the window's port list shows,
// found in sysfs with their descriptions and by-id names, each marked when
// this user may not open it. Nothing is opened, unless the opening test is
// asked for: then the window's scan runs first (the candidates that open,
// under the names they were tried by) and the other devices follow.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "link/posix/device_access.h"
#include "link/posix/serial_devices.h"
#include "link/serial_port.h"
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

// What the scan looks at, from outside: the program's own system, or a
// test's tree and its access rule.
struct ScanSources {
  link::DeviceRoots roots;
  // Why path may not be opened by this user; kind kNone when it may.
  std::function<link::OpenFailure(const std::string& path)> access = link::CheckDeviceAccess;
};

// The devices in the port list's order. openTest: the opener of the opening
// test, nullptr for none.
std::vector<PortRecord> ScanDevices(const ScanSources& sources, link::PortOpener* openTest);

}  // namespace pelk::cli
