// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/system_ports.h"

#include "link/net/net_name.h"

namespace pelk::link {

// Names that IsNetName accepts go to the network opener; every other name, any path included, goes
// to the device opener.
std::unique_ptr<Port> SystemPortOpener::Open(const std::string& name, OpenFailure& why) {
  if (IsNetName(name)) return net_.Open(name, why);
  return devices_.Open(name, why);
}

}  // namespace pelk::link
