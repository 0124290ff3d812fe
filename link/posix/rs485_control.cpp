// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/rs485_control.h"

#include <sys/ioctl.h>

#include <cerrno>

namespace pelk::link {

namespace {

class KernelControl : public Rs485Control {
 public:
  int Get(int fd, serial_rs485& conf) override {
    // errno is read at once, before any other call can overwrite it.
    return ::ioctl(fd, TIOCGRS485, &conf) == 0 ? 0 : errno;
  }
  int Set(int fd, serial_rs485& conf) override {
    return ::ioctl(fd, TIOCSRS485, &conf) == 0 ? 0 : errno;
  }
};

}  // namespace

// Built once on first call, thread-safe by C++ rules, and holding no state, so every port can
// share it.
Rs485Control& KernelRs485() {
  static KernelControl control;
  return control;
}

}  // namespace pelk::link
