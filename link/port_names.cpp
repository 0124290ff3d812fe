// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/port_names.h"

#include <charconv>
#include <filesystem>
#include <string_view>
#include <system_error>

namespace pelk::link {

namespace {

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}
char Lower(char c) {
  return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

// n from "COMn": letters in any case, decimal digits without a leading zero
// (Windows does not know COM01), n >= 1.
bool ComNumber(std::string_view name, unsigned& n) {
  if (name.size() < 4 || Lower(name[0]) != 'c' || Lower(name[1]) != 'o' || Lower(name[2]) != 'm') {
    return false;
  }
  const std::string_view digits = name.substr(3);
  if (digits.front() == '0') return false;
  for (char c : digits) {
    if (!IsDigit(c)) return false;
  }
  const auto [end, err] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  return err == std::errc() && end == digits.data() + digits.size() && n >= 1;
}

// Where path leads once every link is followed, so that a link in the
// device folder and the device it names compare equal; the path itself when
// it leads nowhere.
std::string Resolved(const std::string& path) {
  std::error_code ec;
  const std::filesystem::path p = std::filesystem::canonical(path, ec);
  return ec ? path : p.string();
}

std::string Tooltip(const std::string& path, const DeviceInfo* device) {
  std::string tip = path;
  if (device == nullptr) return tip;
  if (!device->description.empty()) tip += "\n" + device->description;
  if (!device->byId.empty()) tip += "\n" + device->byId;
  return tip;
}

}  // namespace

std::string DevicePath(const std::string& name, const std::string& devDir) {
  if (name.empty()) return {};
  std::string_view rest = name;
  // The Win32 device namespace prefix, as in "\\.\COM12".
  constexpr std::string_view kDeviceNamespace = "\\\\.\\";
  if (rest.starts_with(kDeviceNamespace)) rest.remove_prefix(kDeviceNamespace.size());
  if (rest.empty()) return {};
  unsigned n = 0;
  if (ComNumber(rest, n)) return devDir + "/ttyS" + std::to_string(n - 1);
  if (rest.find('/') != std::string_view::npos) return std::string(rest);
  return devDir + "/" + std::string(rest);
}

std::vector<std::string> ScanCandidates() {
  std::vector<std::string> names;
  names.reserve(30);
  for (int i = 1; i <= 10; ++i) names.push_back("COM" + std::to_string(i));
  for (int i = 0; i <= 9; ++i) names.push_back("ttyUSB" + std::to_string(i));
  for (int i = 0; i <= 9; ++i) names.push_back("ttyACM" + std::to_string(i));
  return names;
}

std::vector<std::string> ScanPorts(PortOpener& opener) {
  std::vector<std::string> found;
  for (const std::string& name : ScanCandidates()) {
    // The port is destroyed, so closed, at the end of this statement.
    if (opener.Open(name) != nullptr) found.push_back(name);
  }
  return found;
}

std::vector<PortItem> ListPorts(PortOpener& opener, const std::vector<DeviceInfo>& devices,
                                const std::string& devDir) {
  return ListPorts(ScanPorts(opener), devices, devDir);
}

std::vector<PortItem> ListPorts(const std::vector<std::string>& scanned,
                                const std::vector<DeviceInfo>& devices, const std::string& devDir) {
  std::vector<std::string> keys;  // each device's resolved path, in the order of devices
  keys.reserve(devices.size());
  for (const DeviceInfo& d : devices) keys.push_back(Resolved(d.path));
  std::vector<bool> listed(devices.size(), false);

  std::vector<PortItem> items;
  for (const std::string& name : scanned) {
    const std::string path = DevicePath(name, devDir);
    const std::string key = Resolved(path);
    const DeviceInfo* device = nullptr;
    for (std::size_t i = 0; i < devices.size(); ++i) {
      if (keys[i] == key) {
        device = &devices[i];
        listed[i] = true;
      }
    }
    items.push_back({name, Tooltip(path, device), true});
  }
  for (std::size_t i = 0; i < devices.size(); ++i) {
    if (listed[i]) continue;
    // Two links to one device (a by-id path handed in as a device) show once.
    for (std::size_t j = i + 1; j < devices.size(); ++j) {
      if (keys[j] == keys[i]) listed[j] = true;
    }
    const DeviceInfo& d = devices[i];
    // A bare name opens under devDir; a kernel name with a '/' in it (a
    // device in a subfolder) is listed by its path.
    const bool bare = d.name.find('/') == std::string::npos && DevicePath(d.name, devDir) == d.path;
    items.push_back({bare ? d.name : d.path, Tooltip(d.path, &d), false});
  }
  return items;
}

std::unique_ptr<Port> NoPortOpener::Open(const std::string& name, OpenFailure& why) {
  why = {FailureKind::kOther, "not opened while the port list is rebuilt: " + name};
  return nullptr;
}

}  // namespace pelk::link
