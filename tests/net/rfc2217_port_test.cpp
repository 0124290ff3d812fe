// SPDX-License-Identifier: GPL-3.0-or-later
// The RFC 2217 port against servers of the test's own: ones that refuse in
// each way a server can (the negotiation, a setting, or by saying nothing),
// one that takes everything, one that goes away.

#include "link/net/rfc2217_port.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <vector>

#include "link/net/telnet.h"
#include "tests/net/loopback_server.h"

namespace pelk::testing {
namespace {

namespace telnet = link::telnet;
using link::FailureKind;
using link::LineState;
using link::NetScheme;
using link::OpenFailure;
using link::Parity;
using link::Rfc2217Port;
using Bytes = std::vector<std::uint8_t>;

// Each kind decides how Serve answers one connection; the test table pairs each with the failure
// the port must report.
enum class Server {
  kAgrees,          // takes every setting
  kRefusesTheBaud,  // answers every rate with 9600
  kRefusesParity,   // answers every parity with none
  kSilentSettings,  // agrees to the option, then answers no setting
  kRefusesComPort,  // DONT COM-PORT-OPTION
  kNoTelnet,        // a raw port: says nothing at all
};

// Serves one connection as the kind of server asked for, until the client
// goes.
void Serve(int fd, Server kind) {
  // Saying nothing leaves the client to wait out its own answer bound, which its reason names (200
  // ms in the test table).
  if (kind == Server::kNoTelnet) return AwaitPeerClose(fd);
  if (kind == Server::kRefusesComPort) {
    // A refusal of the option itself: IAC DONT COM-PORT, then the connection stays open until the
    // client gives up.
    WriteBytes(fd, {telnet::kIac, telnet::kDont, telnet::kComPort});
    return AwaitPeerClose(fd);
  }
  // Every other kind opens the way an agreeing server does: DO COM-PORT, then WILL and DO BINARY,
  // in one write.
  WriteBytes(fd, {telnet::kIac, telnet::kDo, telnet::kComPort, telnet::kIac, telnet::kWill,
                  telnet::kBinary, telnet::kIac, telnet::kDo, telnet::kBinary});
  telnet::Decoder decoder;
  // Bounded twice: at most 1000 reads, and a poll that sees nothing for kGuardMs ends the service,
  // so a client that neither writes nor closes cannot hold the server thread.
  for (int i = 0; i < 1000; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kGuardMs) <= 0) return;
    std::uint8_t buf[256];
    const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
    if (n <= 0) return;
    Bytes data;
    std::vector<telnet::Event> events;
    // Plain data is dropped; only the decoded telnet events matter here.
    decoder.Feed(std::span<const std::uint8_t>(buf, static_cast<std::size_t>(n)), data, events);
    for (const telnet::Event& e : events) {
      // Only subnegotiations are answered; payload[0] is the client's command code and the bytes
      // after it the value.
      if (e.kind != telnet::Event::Kind::kSub || e.payload.empty()) continue;
      // Read but never answered, so the client's wait for a confirmation runs out.
      if (kind == Server::kSilentSettings) continue;
      // By default the value comes back unchanged, which is how kAgrees confirms each setting.
      Bytes value(e.payload.begin() + 1, e.payload.end());
      if (kind == Server::kRefusesTheBaud && e.payload[0] == telnet::kSetBaudRate) {
        // 9600 in four bytes, high byte first (0x2580 is 9600), whatever rate was asked.
        value = {0x00, 0x00, 0x25, 0x80};
      }
      if (kind == Server::kRefusesParity && e.payload[0] == telnet::kSetParity) {
        value = {telnet::kParityNone};
      }
      // The answer carries the client's code shifted by kServerOffset, as RFC 2217 numbers a
      // server's replies apart from a client's commands.
      const std::uint8_t code = e.payload[0] + telnet::kServerOffset;
      WriteBytes(fd, telnet::ComPort(code, value));
    }
  }
}

// EXPECT rather than ASSERT, because gtest's ASSERT needs a void function. Connect gets 1000 ms to
// connect, and answerWaitMs is the wait for the server's answers that the failure reasons quote.
std::unique_ptr<Rfc2217Port> ConnectTo(const LoopbackServer& server, std::uint32_t answerWaitMs,
                                       OpenFailure& why) {
  EXPECT_TRUE(server.ok());
  return Rfc2217Port::Connect({NetScheme::kRfc2217, "127.0.0.1", server.port()}, 1000, why,
                              answerWaitMs);
}

// Each case starts its own server. A case with an openFailure must fail in Connect and have its
// reason pieces checked there; the others must open and then meet SetState(19200 8E1) with success
// or with setFailure.
TEST(Rfc2217Port, EachRefusalNamesWhatWasRefused) {
  struct Case {
    const char* what;
    Server server;
    FailureKind openFailure;  // kNone: it opens
    FailureKind setFailure;
    std::vector<std::string> names;  // pieces of the reason
  };
  // For "answers no setting" with a 200 ms wait, the reason names the first setting left
  // unconfirmed, the baud rate 19200, and the wait.
  const Case cases[] = {
      {"agrees", Server::kAgrees, FailureKind::kNone, FailureKind::kNone, {}},
      {"refuses the baud rate",
       Server::kRefusesTheBaud,
       FailureKind::kNone,
       FailureKind::kSettingsRefused,
       {"refused the baud rate 19200"}},
      {"refuses the parity",
       Server::kRefusesParity,
       FailureKind::kNone,
       FailureKind::kSettingsRefused,
       {"refused the parity E"}},
      {"answers no setting",
       Server::kSilentSettings,
       FailureKind::kNone,
       FailureKind::kSettingsRefused,
       {"did not confirm the baud rate 19200", "200 ms"}},
      {"refuses the option",
       Server::kRefusesComPort,
       FailureKind::kNotSerial,
       FailureKind::kNone,
       {"COM-PORT-OPTION", "rtu+tcp://"}},
      {"is a raw port",
       Server::kNoTelnet,
       FailureKind::kNotSerial,
       FailureKind::kNone,
       {"COM-PORT-OPTION", "200 ms"}},
  };
  for (const Case& c : cases) {
    // The server lives for one iteration: its destructor stops its thread before the next case,
    // and [&] captures c only for that span.
    LoopbackServer server("127.0.0.1", [&](int fd, int) {
      Serve(fd, c.server);
      return true;
    });
    OpenFailure why;
    auto port = ConnectTo(server, 200, why);
    if (c.openFailure != FailureKind::kNone) {
      EXPECT_EQ(port, nullptr) << c.what;
      EXPECT_EQ(why.kind, c.openFailure) << c.what << ": " << why.reason;
      for (const std::string& piece : c.names) {
        EXPECT_NE(why.reason.find(piece), std::string::npos) << c.what << ": " << why.reason;
      }
      // No port to set, so SetState is skipped for this case.
      continue;
    }
    ASSERT_NE(port, nullptr) << c.what << ": " << why.reason;
    const LineState asked{19200, 8, Parity::kEven, link::StopBits::kOne};
    const bool set = port->SetState(asked);
    EXPECT_EQ(set, c.setFailure == FailureKind::kNone) << c.what;
    EXPECT_EQ(port->LastFailure().kind, c.setFailure) << c.what;
    for (const std::string& piece : c.names) {
      EXPECT_NE(port->LastFailure().reason.find(piece), std::string::npos)
          << c.what << ": " << port->LastFailure().reason;
    }
    // GetState succeeds either way; after a refusal the state must differ from the one asked, so a
    // refused setting is not reported as taken.
    LineState now;
    ASSERT_TRUE(port->GetState(now));
    if (set) {
      EXPECT_EQ(now, asked) << c.what;
      EXPECT_EQ(port->confirmed().baudRate, 19200u) << c.what;
      // DTR and RTS are never raised in this test, so the text reports them refused beside the
      // confirmed line format.
      EXPECT_EQ(port->ConfirmedText(),
                "confirmed by the server: 19200 baud, 8E1; DTR and RTS refused");
    } else {
      EXPECT_NE(now, asked) << c.what;
    }
  }
}

// A server that takes DTR and RTS as well: the port tells each setting it
// confirmed once its answer has come.
TEST(Rfc2217Port, TellsWhatTheServerConfirmed) {
  LoopbackServer server("127.0.0.1", [](int fd, int) {
    Serve(fd, Server::kAgrees);
    return true;
  });
  OpenFailure why;
  auto port = ConnectTo(server, 1000, why);
  ASSERT_NE(port, nullptr) << why.reason;
  // Before any SetState the port has confirmed nothing.
  EXPECT_EQ(port->ConfirmedText(), "nothing confirmed by the server; DTR and RTS refused");
  ASSERT_TRUE(port->SetState({2400, 7, Parity::kOdd, link::StopBits::kTwo}));
  EXPECT_TRUE(port->RaiseDtr());
  EXPECT_TRUE(port->RaiseRts());
  // Polls the descriptor up to 200 times for 25 ms, about 5 s in all, until both modem lines are
  // confirmed; BytesWaiting staying 0 shows the server's answers never reach the data.
  for (int i = 0; i < 200 && !(port->confirmed().dtr && port->confirmed().rts); ++i) {
    pollfd p{port->Descriptor(), POLLIN, 0};
    ::poll(&p, 1, 25);
    std::size_t waiting = 0;
    ASSERT_TRUE(port->BytesWaiting(waiting));
    EXPECT_EQ(waiting, 0u);  // the answers are no data
  }
  // With DTR and RTS confirmed the refusal clause drops out; 7O2 is 7 data bits, odd parity, two
  // stop bits.
  EXPECT_EQ(port->ConfirmedText(), "confirmed by the server: 2400 baud, 7O2");
  // The port offers no RS-485 mode, and asking for it fails as a refused setting.
  EXPECT_FALSE(port->Rs485Supported());
  EXPECT_FALSE(port->SetRs485(true));
  EXPECT_EQ(port->LastFailure().kind, FailureKind::kSettingsRefused);
}

// The server going away is a hang-up, latched, as an adapter pulled out.
TEST(Rfc2217Port, AServerThatClosesIsAHangUp) {
  // Set on the server thread and read on this one, hence atomic.
  std::atomic<bool> closed{false};
  LoopbackServer server("127.0.0.1", [&](int fd, int) {
    WriteBytes(fd, {telnet::kIac, telnet::kDo, telnet::kComPort});
    // Reads up to 15 bytes for at most 200 ms before returning true, which has the server close
    // the connection.
    ReadBytes(fd, 15, 200);  // the client's offer
    closed = true;
    return true;
  });
  OpenFailure why;
  auto port = ConnectTo(server, 1000, why);
  ASSERT_NE(port, nullptr) << why.reason;
  // Waits up to 200 × 5 ms for the server to have closed, then polls until the close is readable.
  for (int i = 0; i < 200 && !closed; ++i) ::usleep(5000);
  pollfd p{port->Descriptor(), POLLIN, 0};
  ::poll(&p, 1, kGuardMs);
  EXPECT_TRUE(port->HungUp());
  EXPECT_EQ(port->LastFailure().kind, FailureKind::kDisconnected);
  EXPECT_NE(port->LastFailure().reason.find("rfc2217://127.0.0.1:"), std::string::npos)
      << port->LastFailure().reason;
  std::size_t written = 0;
  const std::uint8_t byte = 0x01;
  EXPECT_FALSE(port->Write(&byte, 1, written));
  EXPECT_FALSE(port->SetState({9600, 8, Parity::kNone, link::StopBits::kOne}));
}

}  // namespace
}  // namespace pelk::testing
