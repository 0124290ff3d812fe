// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/banner.h"

namespace pelk::sim {
namespace {

constexpr const char* kHead = "pelk-sim: type ";
constexpr const char* kTail = " into the port box";

}  // namespace

std::string BannerLine(const std::string& device) {
  return kHead + device + kTail;
}

std::string DeviceFromBanner(const std::string& line) {
  const std::string head = kHead, tail = kTail;
  if (line.size() <= head.size() + tail.size() || line.rfind(head, 0) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return "";
  }
  return line.substr(head.size(), line.size() - head.size() - tail.size());
}

}  // namespace pelk::sim
