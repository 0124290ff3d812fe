// SPDX-License-Identifier: GPL-3.0-or-later
// The programs' opener: a name with a scheme goes to the network, before
// anything takes it for a path; any other is a serial device.

#include <gtest/gtest.h>

#include <string>

#include "link/net/tcp_port.h"
#include "link/system_ports.h"
#include "tests/net/loopback_server.h"

namespace pelk::testing {
namespace {

using link::FailureKind;
using link::OpenFailure;

TEST(SystemPortOpener, SendsNamesWithASchemeToTheNetwork) {
  LoopbackServer server("127.0.0.1", [](int fd, int) {
    AwaitPeerClose(fd);
    return true;
  });
  ASSERT_TRUE(server.ok());
  const std::string at = "127.0.0.1:" + std::to_string(server.port());
  link::SystemPortOpener opener(500);
  EXPECT_EQ(opener.net().connectTimeoutMs(), 500u);
  for (const std::string& name : {"tcp://" + at, "rtu+tcp://" + at, "socket://" + at}) {
    OpenFailure why;
    auto port = opener.Open(name, why);
    ASSERT_NE(port, nullptr) << name << ": " << why.reason;
    EXPECT_NE(dynamic_cast<link::TcpPort*>(port.get()), nullptr) << name;
    EXPECT_EQ(port->Line(), nullptr) << name;
  }
}

TEST(SystemPortOpener, EachKindOfNameFailsItsOwnWay) {
  struct Case {
    const char* name;
    FailureKind kind;
    const char* names;
  };
  const Case cases[] = {
      {"tcp://", FailureKind::kNoSuchDevice, "no host"},
      {"tcp://host:70000", FailureKind::kNoSuchDevice, "the port 70000"},
      {"ftp://host:21", FailureKind::kNoSuchDevice, "the scheme \"ftp\""},
      {"tcp://plc.invalid", FailureKind::kNoSuchDevice, "plc.invalid"},
      // No scheme: a device path, never resolved as a host.
      {"/nonexistent/tcp:/x", FailureKind::kNoSuchDevice, "/nonexistent/tcp:/x"},
  };
  link::SystemPortOpener opener(500);
  for (const Case& c : cases) {
    OpenFailure why;
    EXPECT_EQ(opener.Open(c.name, why), nullptr) << c.name;
    EXPECT_EQ(why.kind, c.kind) << c.name << ": " << why.reason;
    EXPECT_NE(why.reason.find(c.names), std::string::npos) << c.name << ": " << why.reason;
  }
}

}  // namespace
}  // namespace pelk::testing
