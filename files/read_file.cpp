// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/read_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace pelk::files {

Error ReadFile(const std::string& path, std::string& text) {
  text.clear();
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return {"open", path, errno};
  for (;;) {
    char buf[4096];
    // Reads in 4096-byte pieces until read returns 0 at the end of the file; a read interrupted by
    // a signal (EINTR) is tried again.
    const ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      text.append(buf, static_cast<std::size_t>(n));
    } else if (n == 0) {
      break;
    } else if (errno != EINTR) {
      const int code = errno;
      close(fd);
      // Drops what was read so far, so a failed read leaves text empty, as a failed open does.
      text.clear();
      return {"read", path, code};
    }
  }
  close(fd);
  return {};
}

}  // namespace pelk::files
