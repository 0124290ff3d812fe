// SPDX-License-Identifier: GPL-3.0-or-later
// The connect and its three ways to fail, each with its own reason: a host
// that does not resolve, a port where nothing listens, a server that does
// not take the connection within the time-out. Loopback only.

#include "link/net/tcp_connect.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "tests/net/loopback_server.h"

namespace pelk::testing {
namespace {

using link::ConnectTcp;
using link::FailureKind;
using link::NetName;
using link::NetScheme;
using link::OpenFailure;

// A port on 127.0.0.1 where nothing listens: bound, then closed again.
std::uint16_t FreePort() {
  const int fd = ListenOn("127.0.0.1");
  const std::uint16_t port = PortOf(fd);
  ::close(fd);
  return port;
}

TEST(TcpConnect, ConnectsOverBothLoopbacksWithTheSocketOptions) {
  for (const char* address : {"127.0.0.1", "::1", "localhost"}) {
    const int listener = ListenOn(std::string(address) == "localhost" ? "127.0.0.1" : address);
    ASSERT_GE(listener, 0) << address;
    OpenFailure why;
    const int fd = ConnectTcp({NetScheme::kRawTcp, address, PortOf(listener)}, 1000, why);
    ASSERT_GE(fd, 0) << address << ": " << why.reason;
    EXPECT_EQ(why.kind, FailureKind::kNone);
    int on = 0;
    socklen_t len = sizeof on;
    ASSERT_EQ(::getsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, &len), 0);
    EXPECT_NE(on, 0) << address;
    ASSERT_EQ(::getsockopt(fd, SOL_SOCKET, SO_KEEPALIVE, &on, &len), 0);
    EXPECT_NE(on, 0) << address;
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << address;
    EXPECT_NE(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << address;
    ::close(fd);
    ::close(listener);
  }
}

TEST(TcpConnect, EachFailureHasItsReason) {
  const std::uint16_t free = FreePort();
  struct Case {
    NetName name;
    FailureKind kind;
    std::vector<std::string> names;  // pieces of the reason
  };
  const Case cases[] = {
      // The reserved top-level domain never resolves.
      {{NetScheme::kModbusTcp, "gateway.invalid", 502},
       FailureKind::kNoSuchDevice,
       {"resolve", "gateway.invalid"}},
      {{NetScheme::kModbusTcp, "127.0.0.1", free},
       FailureKind::kNoSuchDevice,
       {"refused", "127.0.0.1:" + std::to_string(free)}},
      {{NetScheme::kModbusTcp, "::1", free},
       FailureKind::kNoSuchDevice,
       {"refused", "[::1]:" + std::to_string(free)}},
  };
  for (const Case& c : cases) {
    OpenFailure why;
    EXPECT_EQ(ConnectTcp(c.name, 1000, why), -1) << c.name.host;
    EXPECT_EQ(why.kind, c.kind) << why.reason;
    for (const std::string& piece : c.names) {
      EXPECT_NE(why.reason.find(piece), std::string::npos) << why.reason;
    }
  }
}

// A listener that accepts nothing and whose queue is full drops every
// further SYN, so the connect waits out its time-out.
TEST(TcpConnect, ATimeOutNamesTheServerAndTheWait) {
  const int listener = ListenOn("127.0.0.1", 0);
  ASSERT_GE(listener, 0);
  const std::uint16_t port = PortOf(listener);
  std::vector<int> fillers;
  bool full = false;
  for (int i = 0; i < 16 && !full; ++i) {
    OpenFailure ignored;
    const int fd = ConnectTcp({NetScheme::kRawTcp, "127.0.0.1", port}, 200, ignored);
    if (fd >= 0) {
      fillers.push_back(fd);
    } else {
      full = ignored.reason.find("timed out") != std::string::npos;
    }
  }
  ASSERT_TRUE(full) << "the listener's queue never filled";

  OpenFailure why;
  EXPECT_EQ(ConnectTcp({NetScheme::kModbusTcp, "127.0.0.1", port}, 150, why), -1);
  EXPECT_EQ(why.kind, FailureKind::kOther);
  EXPECT_NE(why.reason.find("127.0.0.1:" + std::to_string(port)), std::string::npos) << why.reason;
  EXPECT_NE(why.reason.find("150 ms"), std::string::npos) << why.reason;
  EXPECT_NE(why.reason.find("timed out"), std::string::npos) << why.reason;
  for (const int fd : fillers) ::close(fd);
  ::close(listener);
}

}  // namespace
}  // namespace pelk::testing
