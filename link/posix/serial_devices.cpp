// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/serial_devices.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <map>
#include <string_view>
#include <utility>

#include "link/posix/paths.h"

namespace pelk::link {

namespace {

// Levels walked up from a tty's device to find the USB device; a USB serial
// port sits two below it (interface, port), an ACM one one below.
constexpr int kMaxLevels = 8;

// The first line of a sysfs attribute, trimmed; bytes a tooltip should not
// carry (control characters from a device's own strings) become '?'.
std::string ReadAttr(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return {};
  std::string s(buf, static_cast<std::size_t>(n));
  s.resize(std::min(s.find('\n'), s.size()));
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.pop_back();
  const std::size_t start = s.find_first_not_of(" \t");
  s.erase(0, std::min(start, s.size()));
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return s;
}

bool Exists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::vector<std::string> Entries(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) return names;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  ::closedir(d);
  return names;
}

// "ttyUSB2" before "ttyUSB10": runs of digits compare as numbers.
bool NaturalLess(std::string_view a, std::string_view b) {
  std::size_t i = 0, j = 0;
  auto digit = [](char c) { return c >= '0' && c <= '9'; };
  while (i < a.size() && j < b.size()) {
    if (digit(a[i]) && digit(b[j])) {
      std::size_t ie = i, je = j;
      while (ie < a.size() && digit(a[ie])) ++ie;
      while (je < b.size() && digit(b[je])) ++je;
      std::string_view x = a.substr(i, ie - i), y = b.substr(j, je - j);
      while (x.size() > 1 && x.front() == '0') x.remove_prefix(1);
      while (y.size() > 1 && y.front() == '0') y.remove_prefix(1);
      if (x.size() != y.size()) return x.size() < y.size();
      if (x != y) return x < y;
      i = ie;
      j = je;
      continue;
    }
    if (a[i] != b[j]) return a[i] < b[j];
    ++i;
    ++j;
  }
  return a.size() - i < b.size() - j;
}

// "FTDI FT232R USB UART (0403:6001), serial A50285BI" from the USB device's
// attributes in dir.
std::string UsbDescription(const std::string& dir) {
  const std::string maker = ReadAttr(dir + "/manufacturer");
  const std::string product = ReadAttr(dir + "/product");
  const std::string serial = ReadAttr(dir + "/serial");
  std::string text = maker;
  if (!product.empty()) text += (text.empty() ? "" : " ") + product;
  if (text.empty()) text = "USB device";
  text += " (" + ReadAttr(dir + "/idVendor") + ":" + ReadAttr(dir + "/idProduct") + ")";
  if (!serial.empty()) text += ", serial " + serial;
  return text;
}

// Walks up from the tty's device (inside sysRoot) to the USB device that
// carries it; failing that, names the nearest driver, passing over the serial
// core's own "port" and "ctrl" layer (bus serial-base) for the chip's driver.
std::string Describe(const std::string& device, const std::string& sysRoot) {
  std::string driver;
  std::string p = device;
  for (int level = 0; level < kMaxLevels; ++level) {
    if (p.size() <= sysRoot.size() || p.compare(0, sysRoot.size() + 1, sysRoot + "/") != 0) break;
    if (Exists(p + "/idVendor")) return UsbDescription(p);
    if (driver.empty()) {
      char link[PATH_MAX];
      const ssize_t n = ::readlink((p + "/driver").c_str(), link, sizeof link - 1);
      if (n > 0) {
        // .../bus/<bus>/drivers/<name>
        const std::string target(link, static_cast<std::size_t>(n));
        const std::string bus(BaseName(Parent(Parent(target))));
        if (bus != "serial-base") driver = "driver " + std::string(BaseName(target)) + " on " + bus;
      }
    }
    p = Parent(p);
  }
  return driver;
}

}  // namespace

std::vector<DeviceInfo> ListSerialDevices(const DeviceRoots& roots) {
  std::vector<DeviceInfo> devices;
  const std::string classDir = RealPath(roots.sysClassTty);
  if (classDir.empty()) return devices;
  const std::string sysRoot = Parent(Parent(classDir));

  // Where each by-id link leads; a link that leads nowhere is passed over.
  std::vector<std::string> ids = Entries(roots.byIdDir);
  std::sort(ids.begin(), ids.end());
  std::map<std::string, std::string> byTarget;
  for (const std::string& id : ids) {
    const std::string link = roots.byIdDir + "/" + id;
    const std::string target = RealPath(link);
    if (!target.empty()) byTarget.emplace(target, link);
  }

  // Most entries are virtual terminals without a device: one fstatat tells,
  // where a realpath would cost a readlink for every folder on the way.
  const int classFd = ::open(classDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (classFd < 0) return devices;
  for (const std::string& name : Entries(classDir)) {
    struct stat st {};
    if (::fstatat(classFd, (name + "/device").c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    const std::string entry = classDir + "/" + name;
    const std::string device = RealPath(entry + "/device");
    if (device.empty()) continue;
    // A serial-core port configured with no UART found behind it.
    if (ReadAttr(entry + "/type") == "0") continue;
    DeviceInfo info;
    // sysfs writes a '/' in a device name as '!'.
    info.name = name;
    std::replace(info.name.begin(), info.name.end(), '!', '/');
    info.path = roots.devDir + "/" + info.name;
    const std::string node = RealPath(info.path);
    if (node.empty()) continue;  // no node: not openable here (a container, say)
    const auto id = byTarget.find(node);
    if (id != byTarget.end()) info.byId = id->second;
    info.description = Describe(device, sysRoot);
    devices.push_back(std::move(info));
  }
  ::close(classFd);
  std::sort(devices.begin(), devices.end(),
            [](const DeviceInfo& a, const DeviceInfo& b) { return NaturalLess(a.name, b.name); });
  return devices;
}

std::vector<PortItem> BuildPortList(PortOpener& opener, const DeviceRoots& roots) {
  return ListPorts(opener, ListSerialDevices(roots), roots.devDir);
}

std::vector<PortItem> PortList::Scan(PortOpener& opener) {
  scanned_ = ScanPorts(opener);
  return ListPorts(scanned_, ListSerialDevices(roots_), roots_.devDir);
}

std::vector<PortItem> PortList::Rescan() {
  // stat, never open: a node (or the device a link leads to) that is there.
  std::erase_if(scanned_, [this](const std::string& name) {
    return !Exists(DevicePath(name, roots_.devDir));
  });
  return ListPorts(scanned_, ListSerialDevices(roots_), roots_.devDir);
}

}  // namespace pelk::link
