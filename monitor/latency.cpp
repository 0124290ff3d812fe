// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/latency.h"

#include <charconv>
#include <fstream>
#include <system_error>

namespace pelk::monitor {

std::optional<int> LatencyTimerMs(std::string_view devicePath,
                                  const std::filesystem::path& sysRoot) {
  namespace fs = std::filesystem;
  fs::path device(devicePath);
  // A bare name such as ttyUSB0 has no parent directory, so it is looked up under /dev.
  if (device.parent_path().empty()) device = fs::path("/dev") / device;
  // A link such as /dev/serial/by-id/usb-...-port0 names the tty it points at.
  std::error_code error;
  // canonical follows links to the real tty; when it fails, the filename of the path as given is
  // used instead.
  const fs::path real = fs::canonical(device, error);
  const std::string name = (error ? device : real).filename().string();
  // A path such as /dev/ has an empty filename, so there is nothing to look up.
  if (name.empty()) return std::nullopt;
  // The two places are tried in order, and the first one that can be read and parsed gives the
  // result.
  for (const fs::path& file : {sysRoot / "class/tty" / name / "device/latency_timer",
                               sysRoot / "bus/usb-serial/devices" / name / "latency_timer"}) {
    std::ifstream in(file);
    std::string text;
    if (!in || !std::getline(in, text)) continue;
    int ms = 0;
    // from_chars parses a leading decimal number and stops at the first other character. Text
    // without a leading number, or a negative value, moves on to the next file.
    const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), ms);
    if (ec != std::errc() || end == text.data() || ms < 0) continue;
    return ms;
  }
  return std::nullopt;
}

std::string LatencyWarning(std::string_view device, int ms) {
  // At or below kLatencyWarnAboveMs the result is empty: 1 ms passes, while 16 ms warns.
  if (ms <= kLatencyWarnAboveMs) return {};
  const std::string value = std::to_string(ms);
  return std::string(device) + ": the adapter holds received bytes up to " + value +
         " ms (latency_timer), so frames closer together arrive joined; they are still split "
         "by length and check. For exact times write 1 to its latency_timer as root, or set it "
         "in a udev rule";
}

}  // namespace pelk::monitor
