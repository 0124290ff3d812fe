// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/paths.h"

#include <climits>
#include <cstdlib>

namespace pelk::link {

// PATH_MAX is the size realpath needs for its result buffer.
std::string RealPath(const std::string& path) {
  char buf[PATH_MAX];
  return ::realpath(path.c_str(), buf) != nullptr ? std::string(buf) : std::string();
}

// "/dev/serial/by-id" gives "/dev/serial", "/dev" gives "/", and "/dev/" gives "/dev".
std::string Parent(const std::string& path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string::npos || slash == 0 ? std::string("/") : path.substr(0, slash);
}

// "/dev/ttyUSB0" gives "ttyUSB0"; a trailing slash gives an empty name.
std::string_view BaseName(std::string_view path) {
  const std::size_t slash = path.find_last_of('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace pelk::link
