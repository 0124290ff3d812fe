// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/device_watcher.h"

#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "link/posix/paths.h"

namespace pelk::link {

namespace {

// Entries that come, go or change owner and mode (udev gives a new node its
// group a moment after the kernel made it), and the folder itself going.
constexpr std::uint32_t kFolderEvents = IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO |
                                        IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
constexpr std::uint32_t kFolderGone = IN_DELETE_SELF | IN_MOVE_SELF | IN_IGNORED;

int AddWatch(int fd, const std::string& dir) {
  return ::inotify_add_watch(fd, dir.c_str(), kFolderEvents);
}

}  // namespace

DeviceWatcher::DeviceWatcher(std::string devDir, std::string byIdDir)
    : devDir_(std::move(devDir)), byIdDir_(std::move(byIdDir)), byIdParent_(Parent(byIdDir_)) {
  fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
  if (fd_ >= 0) Arm();
}

DeviceWatcher::~DeviceWatcher() {
  if (fd_ >= 0) ::close(fd_);
}

bool DeviceWatcher::LooksSerial(std::string_view name) {
  if (name.starts_with("rfcomm")) return true;
  if (!name.starts_with("tty")) return false;
  name.remove_prefix(3);
  for (char c : name) {
    if (c < '0' || c > '9') return true;
  }
  return false;  // "tty" itself or a virtual terminal
}

bool DeviceWatcher::Arm() {
  if (devWd_ < 0) devWd_ = AddWatch(fd_, devDir_);
  if (parentWd_ < 0) parentWd_ = AddWatch(fd_, byIdParent_);
  if (byIdWd_ >= 0) return false;
  byIdWd_ = AddWatch(fd_, byIdDir_);
  return byIdWd_ >= 0;
}

bool DeviceWatcher::Drain() {
  if (fd_ < 0) return false;
  bool changed = false;
  alignas(inotify_event) char buf[8192];
  for (;;) {
    const ssize_t n = ::read(fd_, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;  // EAGAIN: nothing more waits
    for (ssize_t at = 0; at < n;) {
      const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
      at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      const std::string_view name = e->len > 0 ? std::string_view(e->name) : std::string_view();
      if ((e->mask & IN_Q_OVERFLOW) != 0) {
        changed = true;  // events were lost: assume the worst
        continue;
      }
      // One folder may hold several roles (the by-id parent may be devDir).
      const bool dev = e->wd == devWd_;
      const bool byId = e->wd == byIdWd_;
      const bool parent = e->wd == parentWd_;
      if ((e->mask & kFolderGone) != 0) {
        // The folder went away or moved: forget it, watch it again when it
        // comes back. A moved one is still watched where it went; stop that.
        if (dev || byId || parent) ::inotify_rm_watch(fd_, e->wd);
        if (dev) devWd_ = -1;
        if (parent) parentWd_ = -1;
        if (byId) {
          byIdWd_ = -1;
          changed = true;
        }
        continue;
      }
      if (byId && !name.empty()) changed = true;
      if (dev && LooksSerial(name)) changed = true;
    }
  }
  // A by-id folder (or its parent) that appeared meanwhile comes under watch
  // here, and the links it already holds count as news. Cheap when nothing
  // is missing: a failed inotify_add_watch for each missing folder.
  if (Arm()) changed = true;
  return changed;
}

}  // namespace pelk::link
