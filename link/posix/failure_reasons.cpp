// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/posix/failure_reasons.h"

#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <system_error>
#include <vector>

#include "link/posix/paths.h"

namespace pelk::link {

namespace {

// Names of more holders than this are left out of the reason.
constexpr std::size_t kHoldersNamed = 3;

// Picks the process folders out of the /proc listing for FindHolders: true only for a non-empty
// run of ASCII digits, so "1234" passes while "self", "." and "" do not.
bool AllDigits(const char* s) {
  if (*s == '\0') return false;
  for (; *s != '\0'; ++s) {
    if (*s < '0' || *s > '9') return false;
  }
  return true;
}

// The first line of a small file under dir, empty when it does not read.
// Any process may name itself anything: control characters become '?'.
std::string ReadLineAt(int dir, const char* name) {
  // The name is opened relative to dir, so a "pid/comm" path works, and a single read of at most
  // 256 bytes means a longer first line comes back cut at 256 bytes.
  const int fd = ::openat(dir, name, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {};
  char buf[256];
  const ssize_t n = ::read(fd, buf, sizeof buf);
  ::close(fd);
  if (n <= 0) return {};
  std::string s(buf, static_cast<std::size_t>(n));
  const std::size_t end = s.find('\n');
  if (end != std::string::npos) s.resize(end);
  for (char& c : s) {
    const auto u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) c = '?';
  }
  return s;
}

// Whether any descriptor of the process in procDir/<pid> links to target.
bool HoldsPath(int procDir, const char* pid, const std::string& target) {
  // The path is relative to procDir, so the pid folder is found through the already open /proc
  // descriptor.
  const std::string fdDir = std::string(pid) + "/fd";
  const int dfd = ::openat(procDir, fdDir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dfd < 0) return false;  // another user's process, or gone meanwhile
  DIR* d = ::fdopendir(dfd);
  if (d == nullptr) {
    ::close(dfd);
    return false;
  }
  bool found = false;
  char link[PATH_MAX];
  // Stops at the first matching descriptor. readlinkat writes no terminating NUL, so the link
  // matches only when its length n equals the target's and those n bytes compare equal.
  while (!found) {
    const dirent* e = ::readdir(d);
    if (e == nullptr) break;
    if (e->d_name[0] == '.') continue;
    const ssize_t n = ::readlinkat(dfd, e->d_name, link, sizeof link);
    found = n > 0 && static_cast<std::size_t>(n) == target.size() &&
            target.compare(0, target.size(), link, static_cast<std::size_t>(n)) == 0;
  }
  ::closedir(d);
  return found;
}

// Checks the groups of this process (effective gid, then supplementary groups), not the user
// database: a group joined after login is missing here, which GroupName's listsUser then tells
// apart.
bool InGroup(gid_t gid) {
  if (::getegid() == gid) return true;
  const int n = ::getgroups(0, nullptr);
  if (n <= 0) return false;
  std::vector<gid_t> groups(static_cast<std::size_t>(n));
  const int got = ::getgroups(n, groups.data());
  for (int i = 0; i < got; ++i) {
    if (groups[static_cast<std::size_t>(i)] == gid) return true;
  }
  return false;
}

// The group's name (its number when it has none) and whether the user
// database lists this user as a member: then the user was added after this
// session began, and only logging in again helps.
std::string GroupName(gid_t gid, bool& listsUser) {
  listsUser = false;
  std::vector<char> buf(16384);
  group gr{};
  group* g = nullptr;
  // A failed lookup or a gid with no entry yields the number as text, and listsUser stays false.
  if (::getgrgid_r(gid, &gr, buf.data(), buf.size(), &g) != 0 || g == nullptr) {
    return std::to_string(gid);
  }
  std::vector<char> pbuf(16384);
  passwd pw{};
  passwd* p = nullptr;
  // Membership is matched by the effective user's name against gr_mem; a group that is only the
  // user's primary group in passwd does not set listsUser.
  if (::getpwuid_r(::geteuid(), &pw, pbuf.data(), pbuf.size(), &p) == 0 && p != nullptr) {
    for (char** m = g->gr_mem; m != nullptr && *m != nullptr; ++m) {
      if (std::string(*m) == p->pw_name) listsUser = true;
    }
  }
  return g->gr_name;
}

std::string UserName(uid_t uid) {
  std::vector<char> buf(16384);
  passwd pw{};
  passwd* p = nullptr;
  if (::getpwuid_r(uid, &pw, buf.data(), buf.size(), &p) != 0 || p == nullptr) {
    return std::to_string(uid);
  }
  return p->pw_name;
}

// Adds a hint only in two cases: the group may read and write but this session is not in it, or
// neither group nor others may and the user is not the owner. A failed stat, or any other mode,
// leaves just "Permission denied: path".
OpenFailure PermissionFailure(const std::string& path) {
  OpenFailure f{FailureKind::kPermissionDenied, "Permission denied: " + path};
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return f;
  constexpr mode_t kGroupRw = S_IRGRP | S_IWGRP;
  constexpr mode_t kOtherRw = S_IROTH | S_IWOTH;
  if ((st.st_mode & kGroupRw) == kGroupRw && !InGroup(st.st_gid)) {
    bool listed = false;
    const std::string group = GroupName(st.st_gid, listed);
    if (listed) {
      f.reason += " belongs to the group " + group +
                  ", which you joined after this session began: log out and in again.";
    } else {
      f.reason += " belongs to the group " + group +
                  ", and you are not in it. Run `sudo usermod -aG " + group +
                  " $USER`, then log out and in again.";
    }
  } else if ((st.st_mode & kGroupRw) != kGroupRw && (st.st_mode & kOtherRw) != kOtherRw &&
             st.st_uid != ::geteuid()) {
    f.reason += " may be opened by its owner " + UserName(st.st_uid) + " only.";
  }
  return f;
}

}  // namespace

std::string ErrorText(int err) {
  return std::error_code(err, std::generic_category()).message();
}

// The target is the resolved path, because fd links under /proc name the real device: a by-id link
// given here still matches a holder that opened /dev/ttyUSB0.
std::vector<PortHolder> FindHolders(const std::string& path, const std::string& procRoot) {
  std::vector<PortHolder> holders;
  // A path that does not resolve is looked for as typed.
  const std::string resolved = RealPath(path);
  const std::string& target = resolved.empty() ? path : resolved;
  // proc stays open for the openat calls in HoldsPath and ReadLineAt; closedir closes it.
  const int proc = ::open(procRoot.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (proc < 0) return holders;
  DIR* d = ::fdopendir(proc);
  if (d == nullptr) {
    ::close(proc);
    return holders;
  }
  while (const dirent* e = ::readdir(d)) {
    if (!AllDigits(e->d_name) || !HoldsPath(proc, e->d_name, target)) continue;
    PortHolder h;
    h.pid = std::atoi(e->d_name);
    h.program = ReadLineAt(proc, (std::string(e->d_name) + "/comm").c_str());
    holders.push_back(std::move(h));
  }
  ::closedir(d);
  return holders;
}

OpenFailure OpenErrorFailure(const std::string& path, int err) {
  switch (err) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case EIO:  // a ttyS without a UART behind it
      return {FailureKind::kNoSuchDevice, "No such device: " + path};
    case EACCES:
    case EPERM:
      return PermissionFailure(path);
    case EBUSY:  // exclusive mode set by another program
      return InUseFailure(path);
    case EISDIR:
      return {FailureKind::kNotSerial, "Not a serial port: " + path + " is a folder"};
    default:
      return {FailureKind::kOther, "Cannot open " + path + ": " + ErrorText(err)};
  }
}

// This process is left out of the names. At most kHoldersNamed others are named: with five other
// holders the loop names three, and on the fourth named++ returns 3, so ", ..." is added and the
// loop stops.
OpenFailure InUseFailure(const std::string& path) {
  OpenFailure f{FailureKind::kInUse, {}};
  const std::vector<PortHolder> holders = FindHolders(path);
  const int self = static_cast<int>(::getpid());
  std::string others;
  std::size_t named = 0;
  bool bySelf = false;
  for (const PortHolder& h : holders) {
    if (h.pid == self) {
      bySelf = true;
      continue;
    }
    if (named++ == kHoldersNamed) {
      others += ", ...";
      break;
    }
    const std::string pid = "pid " + std::to_string(h.pid);
    if (!others.empty()) others += ", ";
    others += h.program.empty() ? pid : h.program + " (" + pid + ")";
  }
  // Other holders win over this process holding it too. Only this process gives "Already open". No
  // holder found (descriptors unreadable, say) still reports in use, naming the path.
  if (!others.empty()) {
    f.reason = "In use by another program: " + others;
  } else if (bySelf) {
    f.reason = "Already open in this program: " + path;
  } else {
    f.reason = "In use by another program: " + path;
  }
  return f;
}

// The check uses fstat on the open descriptor, so it describes what was actually opened. Character
// devices that are no terminal end in the last branch.
OpenFailure NotSerialFailure(const std::string& path, int fd) {
  OpenFailure f{FailureKind::kNotSerial, "Not a serial port: " + path};
  struct stat st {};
  if (::fstat(fd, &st) != 0) return f;
  if (S_ISREG(st.st_mode)) {
    f.reason += " is a regular file";
  } else if (S_ISFIFO(st.st_mode)) {
    f.reason += " is a pipe";
  } else if (S_ISSOCK(st.st_mode)) {
    f.reason += " is a socket";
  } else if (S_ISBLK(st.st_mode)) {
    f.reason += " is a block device";
  } else {
    f.reason += " is not a terminal";
  }
  return f;
}

}  // namespace pelk::link
