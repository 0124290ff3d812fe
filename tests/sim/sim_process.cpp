// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sim/sim_process.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pelk::testing {
namespace {

using Clock = std::chrono::steady_clock;

int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string SimPath() {
  return PELK_SIM_PATH;
}

PtyClient::PtyClient(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd_, TCSANOW, &t);
}

PtyClient::~PtyClient() {
  if (fd_ >= 0) close(fd_);
}

bool PtyClient::Write(const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd_, bytes.data() + done, bytes.size() - done);
    if (n > 0) {
      done += static_cast<std::size_t>(n);
    } else if (n < 0 && errno != EINTR && errno != EAGAIN) {
      return false;
    } else if (n < 0 && errno == EAGAIN) {
      pollfd p = {fd_, POLLOUT, 0};
      if (poll(&p, 1, kSafetyMs) <= 0) return false;
    }
  }
  return true;
}

std::vector<std::uint8_t> PtyClient::Read(std::size_t n, int boundMs) {
  const auto deadline = Clock::now() + std::chrono::milliseconds(boundMs);
  std::vector<std::uint8_t> got;
  while (got.size() < n) {
    pollfd p = {fd_, POLLIN, 0};
    const int r = poll(&p, 1, MsLeft(deadline));
    if (r == 0) break;
    if (r < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::uint8_t buf[256];
    const ssize_t k = read(fd_, buf, std::min(sizeof buf, n - got.size()));
    if (k > 0) {
      got.insert(got.end(), buf, buf + k);
    } else if (k == 0 || (errno != EAGAIN && errno != EINTR)) {
      break;
    }
  }
  return got;
}

}  // namespace pelk::testing
