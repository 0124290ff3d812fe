#include "link/port_names.h"

#include <charconv>
#include <string_view>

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

}  // namespace pelk::link
