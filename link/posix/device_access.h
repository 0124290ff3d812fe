// SPDX-License-Identifier: GPL-3.0-or-later
// Whether this user may open a serial device, told from its permissions
// without opening it: a listing must not open a device (opening one can
// reset a board behind a USB adapter, and it disturbs a program using it).
#pragma once

#include <string>

#include "link/serial_port.h"

namespace pelk::link {

// Kind kNone when the effective user may read and write path; otherwise why
// an open would fail, in the words an open gives (OpenErrorFailure): the
// device's group and how to join it for a permission denied.
OpenFailure CheckDeviceAccess(const std::string& path);

}  // namespace pelk::link
