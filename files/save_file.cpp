// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/save_file.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <climits>

#include "files/sys_calls.h"

namespace pelk::files {
namespace {

// Where a save must write: path itself, or the end of its chain of links.
// A name that does not exist (yet) ends the chain.
int FollowLinks(const std::string& path, std::string& target) {
  std::string at = path;
  for (int depth = 0; depth < 40; ++depth) {  // the kernel's own limit
    struct stat st {};
    if (::lstat(at.c_str(), &st) != 0) {
      if (errno != ENOENT) return errno;
      target = at;
      return 0;
    }
    if (!S_ISLNK(st.st_mode)) {
      target = at;
      return 0;
    }
    char buf[PATH_MAX];
    const ssize_t n = ::readlink(at.c_str(), buf, sizeof buf);
    if (n < 0) return errno;
    if (static_cast<std::size_t>(n) == sizeof buf) return ENAMETOOLONG;
    if (n == 0) return ENOENT;
    std::string next(buf, static_cast<std::size_t>(n));
    // A relative link is read from the folder that holds it.
    if (next.front() != '/') {
      const auto slash = at.rfind('/');
      if (slash != std::string::npos) next = at.substr(0, slash + 1) + next;
    }
    at = std::move(next);
  }
  return ELOOP;
}

// The folder that holds path, and the name in it.
std::string FolderOf(const std::string& path) {
  const auto slash = path.rfind('/');
  if (slash == std::string::npos) return ".";
  return path.substr(0, slash == 0 ? 1 : slash);
}

std::string NameOf(const std::string& path) {
  const auto slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Six characters of [A-Za-z0-9] for a temporary name; O_EXCL makes it safe.
std::string RandomSuffix() {
  static constexpr char kChars[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  unsigned char bytes[6];
  if (::getrandom(bytes, sizeof bytes, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof bytes)) {
    static unsigned counter = 0;
    auto mix = static_cast<unsigned long long>(
                   std::chrono::steady_clock::now().time_since_epoch().count()) ^
               (static_cast<unsigned long long>(::getpid()) << 32) ^ ++counter;
    for (unsigned char& b : bytes) {
      b = static_cast<unsigned char>(mix);
      mix = mix * 6364136223846793005ULL + 1442695040888963407ULL;
    }
  }
  std::string out;
  for (unsigned char b : bytes) out += kChars[b % (sizeof kChars - 1)];
  return out;
}

// Whether an fsync error only says the file system cannot sync this.
bool SyncUnsupported(int code) {
  return code == EINVAL || code == EOPNOTSUPP || code == ENOTSUP;
}

}  // namespace

Error SaveFile(const std::string& path, std::string_view content) {
  SavingFile file;
  if (!file.Open(path) || !file.Write(content) || !file.Commit()) return file.error();
  return {};
}

SavingFile::~SavingFile() {
  Abandon();
}

bool SavingFile::Fail(const char* action, int code) {
  Abandon();
  error_ = Error{action, path_, code};
  return false;
}

bool SavingFile::Open(const std::string& path) {
  Abandon();
  error_ = {};
  path_ = path;
  direct_ = false;
  if (int code = FollowLinks(path, target_); code != 0) return Fail("open", code);

  const std::string name = NameOf(target_);
  if (name.empty()) return Fail("open", EISDIR);

  struct stat st {};
  const bool exists = ::stat(target_.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) return Fail("open", errno);
  if (exists && !S_ISREG(st.st_mode)) {
    // Nothing to keep and nothing to rename over: write into it, as a shell's > would.
    fd_ = ::open(target_.c_str(), O_WRONLY | O_NOCTTY | O_CLOEXEC);
    if (fd_ < 0) return Fail("open", errno);
    direct_ = true;
    return true;
  }
  // Saving over a file one may not write is refused, as opening it would be.
  if (exists && ::faccessat(AT_FDCWD, target_.c_str(), W_OK, AT_EACCESS) != 0) {
    return Fail("open", errno);
  }

  // The temporary name must stay a valid name however long the target's is.
  const std::string stem = FolderOf(target_) + "/." + name.substr(0, NAME_MAX - 16) + ".";
  // A new file: the kernel applies the umask and any default ACL, as for any
  // file created. A replacement: private until it has the target's mode.
  const mode_t mode = exists ? 0600 : 0666;
  for (int attempt = 0; attempt < 100 && fd_ < 0; ++attempt) {
    temporary_ = stem + RandomSuffix();
    fd_ = ::open(temporary_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd_ < 0 && errno != EEXIST) {
      const int code = errno;
      temporary_.clear();
      return Fail("open", code);
    }
  }
  if (fd_ < 0) {
    temporary_.clear();
    return Fail("open", EEXIST);
  }
  if (exists) {
    // Best effort: a file system without owners or modes still takes the content.
    if (st.st_uid != ::geteuid() || st.st_gid != ::getegid()) {
      [[maybe_unused]] const int chowned = ::fchown(fd_, st.st_uid, st.st_gid);
    }
    [[maybe_unused]] const int chmodded = ::fchmod(fd_, st.st_mode & 07777);
  }
  return true;
}

bool SavingFile::Write(std::string_view bytes) {
  if (fd_ < 0) return error_ ? false : Fail("write", EBADF);
  std::size_t written = 0;
  if (int code = sys::WriteAll(fd_, bytes, written); code != 0) return Fail("write", code);
  return true;
}

bool SavingFile::Commit() {
  if (fd_ < 0) return error_ ? false : Fail("write", EBADF);
  if (!direct_ && sys::Fsync(fd_) != 0 && !SyncUnsupported(errno)) return Fail("write", errno);
  const int fd = fd_;
  fd_ = -1;
  if (int code = sys::CloseChecked(fd); code != 0) return Fail("write", code);
  if (direct_) return true;

  if (sys::Rename(temporary_.c_str(), target_.c_str()) != 0) return Fail("replace", errno);
  temporary_.clear();

  // The rename is in the folder: sync it too. A folder that cannot be opened
  // for reading (write and search only) cannot be synced; the save stands.
  const int dir = ::open(FolderOf(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir >= 0) {
    const int code = sys::Fsync(dir) == 0 ? 0 : errno;
    ::close(dir);
    if (code != 0 && !SyncUnsupported(code)) return Fail("sync the folder of", code);
  }
  return true;
}

void SavingFile::Abandon() {
  if (fd_ >= 0) {
    ::close(fd_);
    fd_ = -1;
  }
  if (!temporary_.empty()) {
    ::unlink(temporary_.c_str());
    temporary_.clear();
  }
}

}  // namespace pelk::files
