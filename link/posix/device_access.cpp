// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/device_access.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "link/posix/failure_reasons.h"

namespace pelk::link {

OpenFailure CheckDeviceAccess(const std::string& path) {
  // AT_EACCESS: the effective ids decide, as they do for open(2).
  if (::faccessat(AT_FDCWD, path.c_str(), R_OK | W_OK, AT_EACCESS) == 0) return {};
  return OpenErrorFailure(path, errno);
}

}  // namespace pelk::link
