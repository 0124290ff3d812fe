// SPDX-License-Identifier: GPL-3.0-or-later
// The reasons behind a port that does not open, worked out the way an
// operator would check by hand: the device's owner and group, the processes
// that hold it, what kind of file the path names.
#pragma once

#include <string>
#include <vector>

#include "link/serial_port.h"

namespace pelk::link {

struct PortHolder {
  int pid = 0;
  std::string program;  // the process's name as /proc shows it
};

// The processes that have the device at path open, found through the
// descriptor links under procRoot/<pid>/fd. Processes whose descriptors this
// user may not read are passed over.
std::vector<PortHolder> FindHolders(const std::string& path, const std::string& procRoot = "/proc");

// open(2) on path failed with err.
OpenFailure OpenErrorFailure(const std::string& path, int err);
// path opened but someone else holds it; names the holders where /proc tells.
OpenFailure InUseFailure(const std::string& path);
// path opened as fd but is no terminal (tcgetattr failed with ENOTTY).
OpenFailure NotSerialFailure(const std::string& path, int fd);
// The system's text for err, as used in the reasons.
std::string ErrorText(int err);

}  // namespace pelk::link
