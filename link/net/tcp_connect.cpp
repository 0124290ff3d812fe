// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/tcp_connect.h"

#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

namespace pelk::link {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Deleter for the list that getaddrinfo allocates, so that a unique_ptr frees it on every return,
// the one that hands back a connected descriptor included.
struct AddrInfoFree {
  void operator()(addrinfo* a) const { ::freeaddrinfo(a); }
};

// The outcome of one address. A refusal is kept apart from other failures so that ConnectTcp can
// report it over them, and a time-out ends the whole walk because the deadline is shared.
enum class Attempt { kConnected, kRefused, kTimedOut, kFailed };

// One address: the connect started, then a poll for its end within what is
// left of the time-out.
Attempt TryAddress(const addrinfo& a, SteadyClock::time_point end, int& fd, int& error) {
  // SOCK_NONBLOCK makes connect return EINPROGRESS instead of blocking, so the deadline is kept by
  // poll rather than by the kernel's own connect time-out.
  fd = ::socket(a.ai_family, a.ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a.ai_protocol);
  if (fd < 0) {
    error = errno;
    return Attempt::kFailed;
  }
  int r;
  do {
    r = ::connect(fd, a.ai_addr, a.ai_addrlen);
  } while (r < 0 && errno == EINTR);
  // Three outcomes: an immediate error, an immediate success (r == 0), or a connect in progress
  // that is polled until the socket turns writable.
  if (r < 0 && errno != EINPROGRESS) {
    error = errno;
  } else if (r == 0) {
    error = 0;
  } else {
    for (;;) {
      // Rounded up, so 0.4 ms left becomes 1 ms and poll still waits. Truncating would give 0 and
      // report a time-out early.
      const auto left =
          std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()).count();
      if (left <= 0) {
        ::close(fd);
        fd = -1;
        return Attempt::kTimedOut;
      }
      pollfd p{fd, POLLOUT, 0};
      // Capped at 60000 ms so the value fits the int that poll takes. A longer time-out just takes
      // more turns of the loop.
      const int n = ::poll(&p, 1, static_cast<int>(std::min<std::int64_t>(left, 60000)));
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = errno;
        break;
      }
      // When poll times out, the next turn finds left <= 0 and returns kTimedOut, or waits again
      // if rounding left time over.
      if (n == 0) continue;  // the loop's head tells the time-out
      socklen_t len = sizeof error;
      // Once the socket is writable, SO_ERROR holds the connect's result: 0 means connected,
      // anything else is the errno it failed with.
      if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &len) != 0) error = errno;
      break;
    }
  }
  if (error != 0) {
    ::close(fd);
    fd = -1;
    // Only ECONNREFUSED counts as a refusal. Every other errno, and any poll error, is a plain
    // failure.
    return error == ECONNREFUSED ? Attempt::kRefused : Attempt::kFailed;
  }
  // The results of both setsockopt calls are ignored, so the connection is returned even if an
  // option did not take.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  ::setsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, sizeof on);
  return Attempt::kConnected;
}

}  // namespace

int ConnectTcp(const NetName& name, std::uint32_t timeoutMs, OpenFailure& why) {
  // Cleared first, so a successful return leaves why empty.
  why = {};
  const std::string where = HostPort(name);
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  hints.ai_protocol = IPPROTO_TCP;
  // No AI_ADDRCONFIG: with it, ::1 does not resolve on a machine whose only
  // IPv6 address is the loopback's.
  hints.ai_flags = AI_NUMERICSERV;
  addrinfo* found = nullptr;
  const std::string service = std::to_string(name.port);
  const int gai = ::getaddrinfo(name.host.c_str(), service.c_str(), &hints, &found);
  if (gai != 0) {
    // EAI_SYSTEM means the cause is in errno rather than in the getaddrinfo code.
    const std::string text = gai == EAI_SYSTEM ? std::strerror(errno) : ::gai_strerror(gai);
    why = {FailureKind::kNoSuchDevice, "Cannot resolve the host " + name.host + ": " + text};
    return -1;
  }
  const std::unique_ptr<addrinfo, AddrInfoFree> list(found);

  // One deadline for all addresses. With timeoutMs 3000, a first address that fails after 2500 ms
  // leaves the second only 500 ms.
  const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(timeoutMs);
  bool refused = false;
  int lastError = 0;
  // The addresses are tried in the order getaddrinfo returned them, and the first that connects
  // wins.
  for (const addrinfo* a = list.get(); a != nullptr; a = a->ai_next) {
    int fd = -1;
    int error = 0;
    switch (TryAddress(*a, end, fd, error)) {
      case Attempt::kConnected:
        return fd;
      case Attempt::kRefused:
        refused = true;
        break;
      // A time-out returns at once: the deadline has passed for every remaining address as well.
      case Attempt::kTimedOut:
        why = {FailureKind::kOther, "No connection to " + where + " within " +
                                        std::to_string(timeoutMs) + " ms (connect timed out)"};
        return -1;
      case Attempt::kFailed:
        // Only the most recent failure's errno is kept for the message.
        lastError = error;
        break;
    }
  }
  // A refusal on any address says more than an unreachable network on
  // another (::1 and 127.0.0.1 for localhost).
  if (refused) {
    why = {FailureKind::kNoSuchDevice,
           "Connection refused by " + where + ": nothing listens there"};
  } else {
    why = {FailureKind::kOther, "Cannot connect to " + where + ": " +
                                    (lastError != 0 ? std::strerror(lastError) : "no address")};
  }
  return -1;
}

}  // namespace pelk::link
