// SPDX-License-Identifier: GPL-3.0-or-later
// A USB serial adapter's latency timer: the driver holds received bytes up
// to this long (16 ms by default on common chips) before it hands them
// over, so frames closer together than that arrive joined. The kernel shows
// it in sysfs on the USB serial port's device, which the tty's "device"
// link points at:
//   /sys/class/tty/ttyUSB0/device/latency_timer
//   (the same file as /sys/bus/usb-serial/devices/ttyUSB0/latency_timer)
// Devices that are no USB serial port (a pseudo-terminal, ttyS0, ttyACM0)
// have none.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace pelk::monitor {

// Above this the monitor warns: frames may arrive joined.
inline constexpr int kLatencyWarnAboveMs = 1;

// The latency timer in milliseconds of the device at devicePath
// ("/dev/ttyUSB0", "ttyUSB0", or a link to it such as
// /dev/serial/by-id/...); nullopt where there is none or it cannot be read.
// sysRoot is "/sys" but for tests, which give a tree of their own.
std::optional<int> LatencyTimerMs(std::string_view devicePath,
                                  const std::filesystem::path& sysRoot = "/sys");

// The warning for the status and the record when ms is above
// kLatencyWarnAboveMs, with the fix; empty otherwise.
std::string LatencyWarning(std::string_view device, int ms);

}  // namespace pelk::monitor
