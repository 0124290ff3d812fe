// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's RS-485 switch of a serial driver (TIOCGRS485/TIOCSRS485),
// behind an interface so that tests can stand a fake driver in its place:
// pseudo-terminals and most USB adapters have no such mode.
#pragma once

#include <linux/serial.h>

namespace pelk::link {

class Rs485Control {
 public:
  virtual ~Rs485Control() = default;
  // Each returns 0 or the errno of the failed call. Set passes conf to the
  // driver, which writes back what it actually took.
  virtual int Get(int fd, serial_rs485& conf) = 0;
  virtual int Set(int fd, serial_rs485& conf) = 0;
};

// The real ioctls.
Rs485Control& KernelRs485();

}  // namespace pelk::link
