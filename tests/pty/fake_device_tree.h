// SPDX-License-Identifier: GPL-3.0-or-later
// sysfs and /dev as the kernel and udev lay them out, in a folder of the
// test's own: the serial devices' attributes, drivers, class entries, device
// nodes and by-id links, built one call at a time.
#pragma once

#include <filesystem>
#include <fstream>
#include <string>

#include "link/posix/serial_devices.h"
#include "tests/pty/pty_helpers.h"

namespace pelk::testing {

class FakeTree {
 public:
  FakeTree()
      : sys_(dir_.path + "/sys"),
        dev_(dir_.path + "/dev"),
        roots_{sys_ + "/class/tty", dev_, dev_ + "/serial/by-id"} {
    std::filesystem::create_directories(roots_.sysClassTty);
    std::filesystem::create_directories(roots_.byIdDir);
  }

  const link::DeviceRoots& roots() const { return roots_; }
  const std::string& dev() const { return dev_; }
  const std::string& root() const { return dir_.path; }  // above sys/ and dev/

  // A sysfs attribute under sys/devices.
  void Attr(const std::string& device, const std::string& name, const std::string& text) {
    std::filesystem::create_directories(sys_ + "/devices/" + device);
    std::ofstream(sys_ + "/devices/" + device + "/" + name) << text << "\n";
  }
  // device binds to driver on bus, as sys/bus/<bus>/drivers/<driver>.
  void Driver(const std::string& device, const std::string& bus, const std::string& driver) {
    const std::string drv = sys_ + "/bus/" + bus + "/drivers/" + driver;
    std::filesystem::create_directories(drv);
    std::filesystem::create_directories(sys_ + "/devices/" + device);
    std::filesystem::create_symlink(drv, sys_ + "/devices/" + device + "/driver");
  }
  // The class entry of tty name; device, when given, is what sits behind it.
  void Tty(const std::string& name, const std::string& device, const std::string& type = "") {
    const std::string parent = device.empty() ? "virtual" : device;
    const std::string entry = sys_ + "/devices/" + parent + "/tty/" + name;
    std::filesystem::create_directories(entry);
    if (!device.empty()) std::filesystem::create_symlink(sys_ + "/devices/" + device, entry + "/device");
    if (!type.empty()) std::ofstream(entry + "/type") << type << "\n";
    std::filesystem::create_symlink(entry, roots_.sysClassTty + "/" + name);
  }
  // The device node: a plain file, or a link to a pty where it must open.
  void Node(const std::string& name, const std::string& target = "") {
    if (target.empty()) {
      std::ofstream(dev_ + "/" + name) << "";
    } else {
      std::filesystem::create_symlink(target, dev_ + "/" + name);
    }
  }
  // A by-id link, relative as udev makes them.
  std::string ById(const std::string& id, const std::string& node) {
    const std::string link = roots_.byIdDir + "/" + id;
    std::filesystem::create_symlink("../../" + node, link);
    return link;
  }

 private:
  TempDir dir_;
  std::string sys_, dev_;
  link::DeviceRoots roots_;
};

}  // namespace pelk::testing
