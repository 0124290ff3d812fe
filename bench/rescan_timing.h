// SPDX-License-Identifier: GPL-3.0-or-later
// How long a rescan of the port list takes: the
// window rebuilds the list each time the operator opens it and after devices
// come or go, and that must not be felt.
#pragma once

#include <cstddef>

#include "link/posix/serial_devices.h"
#include "link/serial_port.h"

namespace pelk::bench {

struct RescanTiming {
  int runs = 0;
  double medianMs = 0;
  double worstMs = 0;
  std::size_t items = 0;  // entries in the last list built
};

// Builds the port list (BuildPortList, the opening test of the scan included)
// runs times over the given roots.
RescanTiming TimeRescan(link::PortOpener& opener, const link::DeviceRoots& roots = {},
                        int runs = 50);

}  // namespace pelk::bench
