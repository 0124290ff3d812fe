// SPDX-License-Identifier: GPL-3.0-or-later
// A TCP server of the test's own on the loopback: it listens on an
// ephemeral port of 127.0.0.1 or ::1 and runs a handler for each connection
// in turn, on a thread of its own. Every wait is bounded; the destructor
// stops the thread.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <thread>
#include <vector>

namespace pelk::testing {

// What bounds every wait of the servers and the tests: a guard against a
// hang, never a measure of anything.
inline constexpr int kGuardMs = 5000;

// A listening socket on address (127.0.0.1 or ::1), port 0 unless given;
// -1 when it fails. backlog as listen(2) takes it.
inline int ListenOn(const std::string& address, int backlog = 8, std::uint16_t port = 0) {
  const bool v6 = address.find(':') != std::string::npos;
  const int fd = ::socket(v6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  int r;
  if (v6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(port);
    ::inet_pton(AF_INET6, address.c_str(), &a.sin6_addr);
    r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &a.sin_addr);
    r = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  if (r != 0 || ::listen(fd, backlog) != 0) {
    ::close(fd);
    return -1;
  }
  return fd;
}

inline std::uint16_t PortOf(int fd) {
  sockaddr_storage a{};
  socklen_t len = sizeof a;
  if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) != 0) return 0;
  if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
  return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

// Exactly n bytes from fd, or fewer when the bound passes or the peer ends.
inline std::vector<std::uint8_t> ReadBytes(int fd, std::size_t n, int boundMs = kGuardMs) {
  std::vector<std::uint8_t> out;
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (out.size() < n && std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buf[256];
    const ssize_t got = ::recv(fd, buf, std::min(sizeof buf, n - out.size()), 0);
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

inline bool WriteBytes(int fd, const std::vector<std::uint8_t>& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
    if (w <= 0) return false;
    done += static_cast<std::size_t>(w);
  }
  return true;
}

// Waits (bounded) until the peer closes fd, reading and dropping what comes.
inline void AwaitPeerClose(int fd, int boundMs = kGuardMs) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
  while (std::chrono::steady_clock::now() < end) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buf[256];
    if (::recv(fd, buf, sizeof buf, 0) <= 0) return;
  }
}

// Closes fd with a reset (SO_LINGER 0) instead of an orderly end.
inline void ResetConnection(int fd) {
  const linger l{1, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd);
}

class LoopbackServer {
 public:
  // handler(fd, n): the n-th connection (from 0); it closes fd itself or
  // leaves it to the server (return true to have it closed).
  using Handler = std::function<bool(int fd, int n)>;

  LoopbackServer(const std::string& address, Handler handler)
      : listener_(ListenOn(address)), handler_(std::move(handler)) {
    if (listener_ >= 0) thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackServer() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
    if (listener_ >= 0) ::close(listener_);
  }
  LoopbackServer(const LoopbackServer&) = delete;
  LoopbackServer& operator=(const LoopbackServer&) = delete;

  bool ok() const { return listener_ >= 0; }
  std::uint16_t port() const { return PortOf(listener_); }
  int accepted() const { return accepted_; }
  bool stopping() const { return stop_; }

 private:
  void Serve() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(4 * kGuardMs);
    while (!stop_ && std::chrono::steady_clock::now() < end) {
      pollfd p{listener_, POLLIN, 0};
      if (::poll(&p, 1, 20) <= 0) continue;
      const int fd = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (fd < 0) continue;
      const int n = accepted_++;
      if (handler_(fd, n)) ::close(fd);
    }
  }

  int listener_;
  Handler handler_;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread thread_;
};

}  // namespace pelk::testing
