// SPDX-License-Identifier: GPL-3.0-or-later
// Tells when serial devices come and go: inotify on the device folder and on
// the by-id folder (and on the by-id folder's parent, so that a by-id folder
// that appears later, with the first adapter, is picked up). The caller
// polls fd() (a QSocketNotifier, say), calls Drain() when it is readable,
// and rebuilds the port list when Drain() says so, after a short quiet spell:
// a hub of adapters arrives as a burst of events.
#pragma once

#include <string>
#include <string_view>

namespace pelk::link {

class DeviceWatcher {
 public:
  // Folders that do not exist yet are watched from their parent (the by-id
  // folder) or not at all (the device folder).
  explicit DeviceWatcher(std::string devDir = "/dev", std::string byIdDir = "/dev/serial/by-id");
  ~DeviceWatcher();
  DeviceWatcher(const DeviceWatcher&) = delete;
  DeviceWatcher& operator=(const DeviceWatcher&) = delete;

  // Readable while events wait; -1 when inotify is not available.
  int fd() const { return fd_; }

  // Reads every waiting event without blocking. True when a serial-looking
  // name appeared in, vanished from or changed in the device folder, anything
  // changed in the by-id folder, or events were lost (queue overflow).
  bool Drain();

  // Whether a name in the device folder can be a serial device: tty names
  // other than the virtual terminals (tty, tty0 ... tty63), and rfcomm.
  static bool LooksSerial(std::string_view name);

 private:
  // Adds the watches that are missing; true when the by-id folder has just
  // come under watch (its links are news then).
  bool Arm();

  std::string devDir_;
  std::string byIdDir_;
  std::string byIdParent_;
  int fd_ = -1;
  int devWd_ = -1;
  int byIdWd_ = -1;
  int parentWd_ = -1;
};

}  // namespace pelk::link
