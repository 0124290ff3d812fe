// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/banner.h"

namespace pelk::sim {
namespace {

constexpr const char* kHead = "pelk-sim: type ";
constexpr const char* kTail = " into the port box";
constexpr const char* kServing = "pelk-sim: ";

// What follows "pelk-sim: " and then head in line; empty when nothing does.
std::string After(const std::string& head, const std::string& line) {
  // head is ROLE followed by a blank, or WHAT followed by " on ", so the prefix is e.g. "pelk-sim:
  // master ".
  const std::string whole = kServing + head;
  // rfind at position 0 tests for the prefix; the line must be strictly longer, so a bare prefix
  // gives "".
  if (line.size() <= whole.size() || line.rfind(whole, 0) != 0) return "";
  return line.substr(whole.size());
}

}  // namespace

std::string BannerLine(const std::string& device) {
  return kHead + device + kTail;
}

std::string DeviceFromBanner(const std::string& line) {
  const std::string head = kHead, tail = kTail;
  // At least one character must lie between head and tail; any other line is tried as the master's
  // --bus line.
  if (line.size() <= head.size() + tail.size() || line.rfind(head, 0) != 0 ||
      line.compare(line.size() - tail.size(), tail.size(), tail) != 0) {
    return DeviceFromBusLine("master", line);
  }
  // "pelk-sim: type /dev/pts/3 into the port box" gives "/dev/pts/3".
  return line.substr(head.size(), line.size() - head.size() - tail.size());
}

std::string BusLine(const std::string& role, const std::string& device) {
  return kServing + role + " " + device;
}

std::string DeviceFromBusLine(const std::string& role, const std::string& line) {
  return After(role + " ", line);
}

std::string DeviceServingLine(const std::string& device, const std::string& settings) {
  return kServing + std::string("stations on ") + device + " at " + settings;
}

std::string ServingLine(const std::string& what, const std::string& url) {
  return kServing + what + " on " + url;
}

std::string UrlFromServingLine(const std::string& what, const std::string& line) {
  return After(what + " on ", line);
}

}  // namespace pelk::sim
