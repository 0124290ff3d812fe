// SPDX-License-Identifier: GPL-3.0-or-later
#include "tests/sim/sim_process.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>

namespace pelk::testing {
namespace {

using Clock = std::chrono::steady_clock;

// Rounds the time left up to whole milliseconds, so 0.2 ms left still polls for 1 ms instead of 0.
// A deadline that has passed gives 0, and poll then returns at once.
int MsLeft(Clock::time_point deadline) {
  const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - Clock::now()).count();
  return left > 0 ? static_cast<int>(left) : 0;
}

}  // namespace

std::string SimPath() {
  return PELK_SIM_PATH;
}

// Every failure leaves fd_ at -1, which is what ok() reports. O_NONBLOCK is required because Read
// and Write rely on poll and EAGAIN. O_NOCTTY keeps the terminal from becoming the test's
// controlling terminal.
PtyClient::PtyClient(const std::string& path) {
  fd_ = open(path.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
  if (fd_ < 0) return;
  termios t{};
  if (tcgetattr(fd_, &t) != 0) {
    close(fd_);
    fd_ = -1;
    return;
  }
  // Raw mode passes bytes through with no echo, editing or translation. CLOCAL ignores the modem
  // lines and CREAD turns on the receiver.
  cfmakeraw(&t);
  t.c_cflag |= CLOCAL | CREAD;
  tcsetattr(fd_, TCSANOW, &t);
}

// The address is tried as IPv4, then as IPv6. A host name leaves fd_ at -1 and no socket is made.
// Both pointers view the same sockaddr_storage, so to.ss_family holds the family set by whichever
// branch matched.
TcpClient::TcpClient(const std::string& address, std::uint16_t port) {
  sockaddr_storage to{};
  socklen_t length = 0;
  auto* v4 = reinterpret_cast<sockaddr_in*>(&to);
  auto* v6 = reinterpret_cast<sockaddr_in6*>(&to);
  if (inet_pton(AF_INET, address.c_str(), &v4->sin_addr) == 1) {
    v4->sin_family = AF_INET;
    v4->sin_port = htons(port);
    length = sizeof *v4;
  } else if (inet_pton(AF_INET6, address.c_str(), &v6->sin6_addr) == 1) {
    v6->sin6_family = AF_INET6;
    v6->sin6_port = htons(port);
    length = sizeof *v6;
  } else {
    return;
  }
  fd_ = socket(to.ss_family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  const int on = 1;
  setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  if (connect(fd_, reinterpret_cast<sockaddr*>(&to), length) == 0) return;
  pollfd p = {fd_, POLLOUT, 0};
  int error = 0;
  socklen_t size = sizeof error;
  // A non-blocking connect normally fails with EINPROGRESS, and the socket turns writable once the
  // handshake ends. The socket is closed if errno is anything else, if kSafetyMs passes first, or
  // if SO_ERROR reports a failure.
  if (errno != EINPROGRESS || poll(&p, 1, kSafetyMs) != 1 ||
      getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &size) != 0 || error != 0) {
    close(fd_);
    fd_ = -1;
  }
}

std::uint16_t PortOfUrl(const std::string& url) {
  const std::size_t colon = url.rfind(':');
  if (colon == std::string::npos || url.find("://") == std::string::npos) return 0;
  const std::string digits = url.substr(colon + 1);
  if (digits.empty() || digits.size() > 5 ||
      digits.find_first_not_of("0123456789") != std::string::npos) {
    return 0;
  }
  const unsigned long port = std::stoul(digits);
  return port <= 65535 ? static_cast<std::uint16_t>(port) : 0;
}

StreamClient::~StreamClient() {
  if (fd_ >= 0) close(fd_);
}

// Loops until every byte is written. EINTR retries at once, EAGAIN waits up to kSafetyMs for room,
// and any other error or a poll time-out returns false.
bool StreamClient::Write(const std::vector<std::uint8_t>& bytes) {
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

// One deadline covers every poll, so the whole call waits at most boundMs. Each read asks for no
// more than is still missing, which leaves any later bytes for the next Read. End of file or a
// hard error returns the bytes collected so far.
std::vector<std::uint8_t> StreamClient::Read(std::size_t n, int boundMs) {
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
