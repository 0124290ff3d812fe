// SPDX-License-Identifier: GPL-3.0-or-later
// The TCP port against servers of the test's own on 127.0.0.1 and ::1: the
// bytes both ways, a reply that comes a byte at a time, a connection reset
// or closed under a request, a server that never answers, one that floods,
// and a gateway that closes an idle connection.

#include "link/net/tcp_port.h"

#include <gtest/gtest.h>
#include <poll.h>

#include <array>
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/exchange.h"
#include "link/posix/signal_clock.h"
#include "protocol/framing.h"
#include "tests/net/loopback_server.h"

namespace pelk::testing {
namespace {

using link::FailureKind;
using link::NetScheme;
using link::OpenFailure;
using link::TcpPort;
using Bytes = std::vector<std::uint8_t>;

link::SignalClock& TestClock() {
  static link::SignalClock clock;
  return clock;
}

// Register 128 of station 2, and its answer 250, framed as on the line.
const Bytes kRequest = protocol::RtuFraming().Wrap(2, Bytes{0x03, 0x00, 0x80, 0x00, 0x01});
const Bytes kReply = protocol::RtuFraming().Wrap(2, Bytes{0x03, 0x02, 0x00, 0xFA});

class TcpPortTest : public ::testing::TestWithParam<const char*> {
 protected:
  // An rtu+tcp:// port connected to server.
  std::unique_ptr<link::Port> Connect(const LoopbackServer& server) {
    EXPECT_TRUE(server.ok());
    if (!server.ok()) return nullptr;
    OpenFailure why;
    auto p = TcpPort::Connect({NetScheme::kRawTcp, GetParam(), server.port()}, 1000, why);
    EXPECT_NE(p, nullptr) << why.reason;
    return p;
  }
  link::Transaction Transact(std::unique_ptr<link::Port>& port, std::uint32_t timeoutMs = 1000) {
    link::FastExchange exchange(port, TestClock(), observers_);
    link::FastTiming timing;
    timing.responseTimeoutMs = timeoutMs;
    return exchange.Transact(protocol::RtuFraming(), kRequest, timing);
  }
  std::vector<link::FrameObserver*> observers_;
};

TEST_P(TcpPortTest, CarriesEveryByteValueBothWays) {
  Bytes all(256);
  for (int i = 0; i < 256; ++i) all[i] = static_cast<std::uint8_t>(255 - i);
  LoopbackServer server(GetParam(), [&](int fd, int) {
    const Bytes got = ReadBytes(fd, all.size());
    WriteBytes(fd, got);  // echoed
    AwaitPeerClose(fd);
    return true;
  });
  auto port = Connect(server);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Line(), nullptr);
  std::size_t written = 0;
  ASSERT_TRUE(port->Write(all.data(), all.size(), written));
  EXPECT_EQ(written, all.size());
  EXPECT_TRUE(port->Drain());
  Bytes back;
  for (int i = 0; i < 200 && back.size() < all.size(); ++i) {
    pollfd p{port->Descriptor(), POLLIN, 0};
    ::poll(&p, 1, 25);
    std::uint8_t buf[300];
    std::size_t got = 0;
    ASSERT_TRUE(port->ReadWaiting(buf, sizeof buf, got));
    back.insert(back.end(), buf, buf + got);
  }
  EXPECT_EQ(back, all);
  std::size_t waiting = 1;
  EXPECT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
  EXPECT_FALSE(port->HungUp());
}

TEST_P(TcpPortTest, AReplyByteByByteIsTakenWhole) {
  LoopbackServer server(GetParam(), [&](int fd, int) {
    if (ReadBytes(fd, kRequest.size()) != kRequest) return true;
    for (const std::uint8_t b : kReply) {
      WriteBytes(fd, {b});
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    AwaitPeerClose(fd);
    return true;
  });
  auto port = Connect(server);
  ASSERT_NE(port, nullptr);
  const link::Transaction t = Transact(port);
  EXPECT_EQ(t.reply, kReply);
  EXPECT_EQ(t.rxResult, 1);
  EXPECT_FALSE(t.cut);
  EXPECT_FALSE(t.hungUp);
}

// A connection that drops under a request is a hang-up, latched, whether it
// was reset after part of the reply or closed before any of it.
TEST_P(TcpPortTest, AConnectionLostUnderARequestIsAHangUp) {
  struct Case {
    const char* what;
    std::size_t sent;  // bytes of the reply sent before the end
    bool reset;
  };
  const Case cases[] = {
      {"reset after part of the reply", 3, true},
      {"reset before the reply", 0, true},
      {"closed before the reply", 0, false},
  };
  for (const Case& c : cases) {
    LoopbackServer server(GetParam(), [&](int fd, int) {
      ReadBytes(fd, kRequest.size());
      if (c.sent > 0) WriteBytes(fd, Bytes(kReply.begin(), kReply.begin() + c.sent));
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
      if (c.reset) {
        ResetConnection(fd);
        return false;
      }
      return true;
    });
    auto port = Connect(server);
    ASSERT_NE(port, nullptr);
    const link::Transaction t = Transact(port);
    EXPECT_TRUE(t.hungUp) << c.what;
    EXPECT_EQ(t.rxResult, 0) << c.what;
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->HungUp()) << c.what;
    EXPECT_EQ(port->LastFailure().kind, FailureKind::kDisconnected) << c.what;
    EXPECT_NE(port->LastFailure().reason.find(std::to_string(server.port())), std::string::npos)
        << port->LastFailure().reason;
    std::size_t written = 0;
    EXPECT_FALSE(port->Write(kRequest.data(), kRequest.size(), written)) << c.what;
    EXPECT_FALSE(port->TakeReconnected()) << c.what;
    EXPECT_EQ(server.accepted(), 1) << c.what;
  }
}

TEST_P(TcpPortTest, AServerThatNeverAnswersCostsOneTimeOutEachTime) {
  LoopbackServer server(GetParam(), [&](int fd, int) {
    AwaitPeerClose(fd);
    return true;
  });
  auto port = Connect(server);
  ASSERT_NE(port, nullptr);
  for (int i = 0; i < 3; ++i) {
    const link::Transaction t = Transact(port, 50);
    EXPECT_TRUE(t.reply.empty());
    EXPECT_EQ(t.rxResult, 0);
    EXPECT_FALSE(t.hungUp);
    EXPECT_FALSE(t.notSent);
  }
  EXPECT_FALSE(port->HungUp());
}

TEST_P(TcpPortTest, AFloodEndsEachExchangeBounded) {
  LoopbackServer server(GetParam(), [&](int fd, int) {
    ReadBytes(fd, kRequest.size());
    // 256 KiB of a reply that claims 255 bytes, over and over.
    const Bytes chunk = [] {
      Bytes b(4096, 0xFF);
      for (std::size_t i = 0; i < b.size(); i += 2) b[i] = 0x02;
      b[1] = 0x03;
      return b;
    }();
    for (int i = 0; i < 64 && !server.stopping(); ++i) {
      if (!WriteBytes(fd, chunk)) break;
    }
    AwaitPeerClose(fd);
    return true;
  });
  auto port = Connect(server);
  ASSERT_NE(port, nullptr);
  for (int i = 0; i < 3; ++i) {
    const link::Transaction t = Transact(port, 200);
    EXPECT_LE(t.reply.size(), 260u);
    EXPECT_FALSE(t.hungUp);
  }
  EXPECT_FALSE(port->HungUp());
}

// A gateway that closes a connection left idle: the next request connects
// again, once, and goes out on the new connection.
TEST_P(TcpPortTest, AnIdleConnectionClosedByTheServerReconnectsOnce) {
  std::atomic<bool> closed{false};
  LoopbackServer server(GetParam(), [&](int fd, int n) {
    if (ReadBytes(fd, kRequest.size()) != kRequest) return true;
    WriteBytes(fd, kReply);
    if (n == 0) {
      closed = true;  // everything read, so the close is an orderly end
      return true;
    }
    AwaitPeerClose(fd);
    return true;
  });
  auto port = Connect(server);
  ASSERT_NE(port, nullptr);
  link::Transaction t = Transact(port);
  EXPECT_EQ(t.reply, kReply);
  EXPECT_FALSE(port->TakeReconnected());
  for (int i = 0; i < 200 && !closed; ++i)
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  ASSERT_TRUE(closed);
  // The end of the stream has come (or comes within the guard); the port
  // takes it for the idle close it is, not for a hang-up.
  pollfd p{port->Descriptor(), POLLIN, 0};
  ::poll(&p, 1, kGuardMs);
  EXPECT_FALSE(port->HungUp());

  t = Transact(port);
  EXPECT_EQ(t.reply, kReply);
  EXPECT_EQ(t.rxResult, 1);
  EXPECT_FALSE(t.hungUp);
  EXPECT_TRUE(port->TakeReconnected());
  EXPECT_FALSE(port->TakeReconnected());
  EXPECT_EQ(server.accepted(), 2);
}

// An MBAP frame as a MODBUS TCP server writes it: transaction ID, protocol
// 0, the length of what follows, the unit ID, the PDU.
Bytes Mbap(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
  const std::size_t length = pdu.size() + 1;
  Bytes frame = {
      static_cast<std::uint8_t>(transaction >> 8), static_cast<std::uint8_t>(transaction), 0,   0,
      static_cast<std::uint8_t>(length >> 8),      static_cast<std::uint8_t>(length),      unit};
  frame.insert(frame.end(), pdu.begin(), pdu.end());
  return frame;
}

// tcp:// carries MODBUS in MBAP with a new transaction ID each request; a
// reply to an earlier one, sent before the right one, is passed over.
TEST_P(TcpPortTest, ModbusTcpTakesTheReplyToItsOwnTransaction) {
  const Bytes pdu = {0x03, 0x00, 0x80, 0x00, 0x01};
  const Bytes answer = {0x03, 0x02, 0x00, 0xFA};
  // The transaction IDs the server saw, written on its thread.
  std::array<std::atomic<int>, 3> seen{};
  LoopbackServer server(GetParam(), [&](int fd, int) {
    for (int i = 0; i < 3; ++i) {
      const Bytes request = ReadBytes(fd, 12);
      if (request.size() != 12) break;
      const std::uint16_t tid = static_cast<std::uint16_t>(request[0] << 8 | request[1]);
      seen[i] = tid;
      Bytes reply;
      if (i == 2) reply = Mbap(static_cast<std::uint16_t>(tid - 1), 2, answer);  // stale first
      const Bytes right = Mbap(tid, 2, answer);
      reply.insert(reply.end(), right.begin(), right.end());
      WriteBytes(fd, reply);
    }
    AwaitPeerClose(fd);
    return true;
  });
  ASSERT_TRUE(server.ok());
  OpenFailure why;
  std::unique_ptr<link::Port> port =
      TcpPort::Connect({NetScheme::kModbusTcp, GetParam(), server.port()}, 1000, why);
  ASSERT_NE(port, nullptr) << why.reason;
  const protocol::Framing* framing = port->FramingOf(protocol::Protocol::kModbus);
  ASSERT_NE(framing, nullptr);
  link::FastExchange exchange(port, TestClock(), observers_);
  for (int i = 0; i < 3; ++i) {
    const Bytes request = framing->Wrap(2, pdu);
    const link::Transaction t = exchange.Transact(*framing, request, link::FastTiming{});
    ASSERT_EQ(request.size(), 12u);
    const std::uint16_t tid = static_cast<std::uint16_t>(request[0] << 8 | request[1]);
    EXPECT_EQ(t.reply, Mbap(tid, 2, answer)) << i;
    EXPECT_EQ(t.rxResult, 1) << i;
  }
  EXPECT_EQ(static_cast<std::uint16_t>(seen[1] - seen[0]), 1);
  EXPECT_EQ(static_cast<std::uint16_t>(seen[2] - seen[1]), 1);
}

INSTANTIATE_TEST_SUITE_P(Loopbacks, TcpPortTest, ::testing::Values("127.0.0.1", "::1"),
                         [](const auto& info) {
                           return std::string(info.param) == "::1" ? "IPv6" : "IPv4";
                         });

// What the port says of itself by its scheme: MODBUS TCP keeps its line
// settings on the gateway and refuses the seven-byte protocol.
TEST(TcpPortKinds, FramingsRefusalsAndSettingsFollowTheScheme) {
  LoopbackServer server("127.0.0.1", [](int fd, int) {
    AwaitPeerClose(fd);
    return true;
  });
  ASSERT_TRUE(server.ok());
  OpenFailure why;
  auto mbap = TcpPort::Connect({NetScheme::kModbusTcp, "127.0.0.1", server.port()}, 1000, why);
  ASSERT_NE(mbap, nullptr) << why.reason;
  EXPECT_EQ(mbap->scheme(), NetScheme::kModbusTcp);
  EXPECT_EQ(mbap->FramingOf(protocol::Protocol::kSevenByte), nullptr);
  ASSERT_NE(mbap->FramingOf(protocol::Protocol::kModbus), nullptr);
  EXPECT_EQ(mbap->FramingOf(protocol::Protocol::kModbus)->kind(), protocol::FramingKind::kMbap);
  EXPECT_EQ(mbap->Refusal(protocol::Protocol::kModbus), "");
  EXPECT_EQ(mbap->Refusal(protocol::Protocol::kSevenByte),
            "the seven-byte protocol needs a serial line: use rtu+tcp:// or rfc2217://");
  EXPECT_EQ(mbap->SettingsText(), "set on the gateway");

  auto raw = TcpPort::Connect({NetScheme::kRawTcp, "127.0.0.1", server.port()}, 1000, why);
  ASSERT_NE(raw, nullptr) << why.reason;
  EXPECT_EQ(raw->FramingOf(protocol::Protocol::kSevenByte), &protocol::SevenByteFraming());
  EXPECT_EQ(raw->FramingOf(protocol::Protocol::kModbus), &protocol::RtuFraming());
  EXPECT_EQ(raw->Refusal(protocol::Protocol::kSevenByte), "");
  EXPECT_EQ(raw->SettingsText(), "set on the gateway");
}

}  // namespace
}  // namespace pelk::testing
