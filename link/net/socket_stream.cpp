// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/socket_stream.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace pelk::link {

void SocketStream::Close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

void SocketStream::Reset(int fd) {
  Close();
  fd_ = fd;
}

SocketStream::Look SocketStream::Poll(int ms) const {
  if (fd_ < 0) return Look::kFailed;
  pollfd p{fd_, POLLIN, 0};
  int r;
  do {
    r = ::poll(&p, 1, ms);
  } while (r < 0 && errno == EINTR);
  if (r < 0) return Look::kFailed;
  if (r == 0) return Look::kNothing;
  // A reset shows as POLLERR (with POLLHUP); an orderly close only as
  // readable input, which receives as the end.
  if ((p.revents & (POLLERR | POLLNVAL)) != 0) return Look::kFailed;
  if ((p.revents & POLLIN) == 0) return Look::kFailed;  // POLLHUP alone: both ways shut
  return Look::kInput;
}

SocketStream::Got SocketStream::Receive(std::uint8_t* dst, std::size_t max, std::size_t& got,
                                        int& error) {
  got = 0;
  error = 0;
  if (fd_ < 0) {
    error = EBADF;
    return Got::kFailed;
  }
  for (;;) {
    const ssize_t n = ::recv(fd_, dst, max, MSG_DONTWAIT);
    if (n > 0) {
      got = static_cast<std::size_t>(n);
      // A server without TCP_NODELAY (ser2net) holds the next piece of a
      // reply until this one is acknowledged, and Linux delays an ACK by up
      // to 40 ms: past the byte gap, which cut such replies. Acknowledge at
      // once; the kernel drops quick-ACK mode again by itself, so it is
      // asked for after every receive.
      const int one = 1;
      ::setsockopt(fd_, IPPROTO_TCP, TCP_QUICKACK, &one, sizeof one);
      return Got::kData;
    }
    if (n == 0) return max == 0 ? Got::kNothing : Got::kEnd;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) return Got::kNothing;
    error = errno;
    return Got::kFailed;
  }
}

bool SocketStream::EndWaiting() const {
  if (fd_ < 0) return false;
  std::uint8_t byte;
  ssize_t n;
  do {
    n = ::recv(fd_, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (n < 0 && errno == EINTR);
  return n == 0;
}

bool SocketStream::Waiting(std::size_t& count) const {
  count = 0;
  int n = 0;
  if (fd_ < 0 || ::ioctl(fd_, FIONREAD, &n) != 0) return false;
  count = n > 0 ? static_cast<std::size_t>(n) : 0;
  return true;
}

int SocketStream::SendAll(const std::uint8_t* src, std::size_t n, std::size_t& written,
                          std::int64_t budgetMs) {
  using Clock = std::chrono::steady_clock;
  written = 0;
  if (fd_ < 0) return EBADF;
  const Clock::time_point end = Clock::now() + std::chrono::milliseconds(budgetMs);
  while (written < n) {
    const ssize_t w = ::send(fd_, src + written, n - written, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (w > 0) {
      written += static_cast<std::size_t>(w);
      continue;
    }
    if (w < 0 && errno == EINTR) continue;
    if (w < 0 && errno != EAGAIN && errno != EWOULDBLOCK) return errno;
    // The send buffer is full (a server that does not read): wait for room.
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(end - Clock::now()).count();
    if (left <= 0) return kSendTimedOut;
    pollfd p{fd_, POLLOUT, 0};
    const int r = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
    if (r < 0 && errno != EINTR) return errno;
    if (r > 0 && (p.revents & (POLLERR | POLLNVAL)) != 0) return ECONNRESET;
  }
  return 0;
}

bool ConnectionLost(int error) {
  return error == ECONNRESET || error == EPIPE || error == ENOTCONN || error == ECONNABORTED ||
         error == ETIMEDOUT || error == EHOSTUNREACH || error == ENETUNREACH || error == EBADF;
}

std::string LossText(int error) {
  return ConnectionLost(error) ? "reset the connection"
                               : std::string("failed: ") + std::strerror(error);
}

OpenFailure Disconnected(const NetName& name, const std::string& how) {
  return {FailureKind::kDisconnected, "Disconnected: " + NetNameText(name) + " " + how};
}

OpenFailure SendFailure(const NetName& name, int error, std::size_t written, std::size_t n,
                        std::int64_t budgetMs) {
  const std::string where = NetNameText(name);
  if (error == SocketStream::kSendTimedOut) {
    return {FailureKind::kWriteFailed,
            where + ": the write did not finish within " + std::to_string(budgetMs) + " ms (" +
                std::to_string(written) + " of " + std::to_string(n) + " bytes sent)"};
  }
  if (ConnectionLost(error)) return Disconnected(name, "reset the connection");
  return {FailureKind::kWriteFailed, where + ": the write failed: " + std::strerror(error)};
}

}  // namespace pelk::link
