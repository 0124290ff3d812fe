// Port names as the operator types them (the Windows names included) and the
// list the scan tries.
#pragma once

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

}  // namespace pelk::link
