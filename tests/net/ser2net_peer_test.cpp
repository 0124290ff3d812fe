// SPDX-License-Identifier: GPL-3.0-or-later
// The network ports against ser2net, a serial server written by others, in
// front of a pseudo-terminal of the test's own: its raw accepter through
// rtu+tcp:// and its RFC 2217 accepter through rfc2217://, where a change of
// the baud rate reaches the pseudo-terminal. Skipped where ser2net is not
// installed, except under CI=true, where that is a fault of the setup.

#include <gtest/gtest.h>
#include <pty.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "link/net/net_opener.h"
#include "link/net/rfc2217_port.h"
#include "link/net/tcp_port.h"
#include "tests/net/loopback_server.h"
#include "tests/support/comma_locale.h"
#include "tests/support/peer_programs.h"
#include "tools/pelk-sim/child_process.h"

namespace pelk::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Exactly n bytes from the pseudo-terminal's master, or fewer at the bound.
Bytes ReadMaster(int fd, std::size_t n) {
  Bytes out;
  for (int i = 0; i < 100 && out.size() < n; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 50) <= 0) continue;
    std::uint8_t buf[256];
    const ssize_t got = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (got <= 0) break;
    out.insert(out.end(), buf, buf + got);
  }
  return out;
}

class Ser2netPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ser2net = FindOnPath("ser2net");
    if (ser2net.empty()) {
      if (InContinuousIntegration()) FAIL() << "ser2net is not installed (scripts/setup.sh)";
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    }
    char tmpl[] = "/tmp/pelk-ser2net-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_EQ(::openpty(&master_, &slave_, nullptr, nullptr, nullptr), 0);
    char name[128];
    ASSERT_EQ(::ttyname_r(slave_, name, sizeof name), 0);
    rawPort_ = FreePort();
    telnetPort_ = FreePort();
    const std::string device = std::string("serialdev,") + name + ",9600n81,local";
    std::ofstream(dir_ + "/ser2net.yaml")
        << "connection: &raw\n"
        << "  accepter: tcp,127.0.0.1," << rawPort_ << "\n"
        << "  connector: " << device << "\n"
        << "connection: &telnet\n"
        << "  accepter: telnet(rfc2217),tcp,127.0.0.1," << telnetPort_ << "\n"
        << "  connector: " << device << "\n";
    server_ = std::make_unique<sim::ChildProcess>(std::vector<std::string>{
        ser2net, "-n", "-d", "-c", dir_ + "/ser2net.yaml", "-P", dir_ + "/ser2net.pid"});
    ASSERT_GT(server_->pid(), 0);
    // Ready once both accepters listen. /proc tells without a connection,
    // which would make ser2net open the device.
    bool up = false;
    for (int i = 0; i < 250 && !up; ++i) {
      up = Listening(rawPort_) && Listening(telnetPort_);
      if (!up) ::usleep(20000);
    }
    ASSERT_TRUE(up) << "ser2net did not start listening";
  }
  void TearDown() override {
    if (server_) server_->Terminate(SIGTERM);
    if (master_ >= 0) ::close(master_);
    if (slave_ >= 0) ::close(slave_);
    if (!dir_.empty()) {
      ::unlink((dir_ + "/ser2net.yaml").c_str());
      ::unlink((dir_ + "/ser2net.pid").c_str());
      ::rmdir(dir_.c_str());
    }
  }

  // scheme://127.0.0.1:port opened the way the programs open it.
  static std::unique_ptr<link::Port> Open(const char* scheme, std::uint16_t port) {
    link::NetPortOpener opener(1000);
    link::OpenFailure why;
    auto p = opener.Open(std::string(scheme) + "://127.0.0.1:" + std::to_string(port), why);
    EXPECT_NE(p, nullptr) << why.reason;
    return p;
  }

  // Reads from the port until n bytes came (bounded).
  static Bytes ReadFromPort(link::Port& port, std::size_t n) {
    Bytes out;
    for (int i = 0; i < 200 && out.size() < n; ++i) {
      pollfd p{port.Descriptor(), POLLIN, 0};
      ::poll(&p, 1, 25);
      std::uint8_t buf[256];
      std::size_t got = 0;
      if (!port.ReadWaiting(buf, sizeof buf, got)) break;
      out.insert(out.end(), buf, buf + got);
    }
    return out;
  }

  // Both ways through the server: to the pseudo-terminal and back.
  static void CarriesBytes(link::Port& port, int master) {
    const Bytes out = {0x02, 0x03, 0xFF, 0x00, 0xFF, 0xFF, 0x80, 0x0D, 0x0A, 0x11, 0x13};
    std::size_t written = 0;
    ASSERT_TRUE(port.Write(out.data(), out.size(), written));
    EXPECT_EQ(ReadMaster(master, out.size()), out);
    const Bytes back = {0xFF, 0x02, 0x03, 0x02, 0xFF, 0xFF, 0x0D, 0x00, 0x11};
    ASSERT_TRUE(WriteBytesToFd(master, back));
    EXPECT_EQ(ReadFromPort(port, back.size()), back);
  }
  static bool WriteBytesToFd(int fd, const Bytes& bytes) {
    return ::write(fd, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
  }

  std::string dir_;
  int master_ = -1;
  int slave_ = -1;
  std::uint16_t rawPort_ = 0;
  std::uint16_t telnetPort_ = 0;
  std::unique_ptr<sim::ChildProcess> server_;
};

// The search tries every format over rfc2217:// as on a local port: the
// server takes each, though a pseudo-terminal keeps no parity of its own.
TEST_F(Ser2netPeer, TheRfc2217AccepterConfirmsEveryFormat) {
  auto port = Open("rfc2217", telnetPort_);
  ASSERT_NE(port, nullptr);
  auto* rfc = dynamic_cast<link::Rfc2217Port*>(port.get());
  ASSERT_NE(rfc, nullptr);
  struct Case {
    link::Parity parity;
    link::StopBits stop;
    std::uint8_t bits;
    const char* text;
  };
  const Case cases[] = {
      {link::Parity::kOdd, link::StopBits::kOne, 8, "4800 baud, 8O1"},
      {link::Parity::kEven, link::StopBits::kOne, 8, "4800 baud, 8E1"},
      {link::Parity::kNone, link::StopBits::kTwo, 8, "4800 baud, 8N2"},
      {link::Parity::kEven, link::StopBits::kTwo, 7, "4800 baud, 7E2"},
  };
  for (const Case& c : cases) {
    EXPECT_TRUE(rfc->SetState({4800, c.bits, c.parity, c.stop}))
        << c.text << ": " << rfc->LastFailure().reason;
    EXPECT_NE(rfc->ConfirmedText().find(c.text), std::string::npos) << rfc->ConfirmedText();
  }
}

TEST_F(Ser2netPeer, TheRawAccepterCarriesTheBytesAsOnTheLine) {
  auto port = Open("rtu+tcp", rawPort_);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(port->Line(), nullptr);
  // ser2net opens the device once a client is connected, and then sets it
  // raw: the bytes go through from then on.
  termios tio{};
  for (int i = 0; i < 250; ++i) {
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    if ((tio.c_lflag & ICANON) == 0) break;
    ::usleep(10000);
  }
  ASSERT_EQ(tio.c_lflag & ICANON, 0u) << "ser2net did not open the device";
  CarriesBytes(*port, master_);
}

TEST_F(Ser2netPeer, TheRfc2217AccepterSetsTheLineAndCarriesTheBytes) {
  auto port = Open("rfc2217", telnetPort_);
  ASSERT_NE(port, nullptr);
  ASSERT_NE(port->Line(), nullptr);
  auto* rfc = dynamic_cast<link::Rfc2217Port*>(port.get());
  ASSERT_NE(rfc, nullptr);

  for (const std::uint32_t baud : {19200u, 115200u, 9600u}) {
    const link::LineState asked{baud, 8, link::Parity::kNone, link::StopBits::kOne};
    ASSERT_TRUE(port->Line()->SetState(asked)) << baud << ": " << port->LastFailure().reason;
    EXPECT_EQ(rfc->confirmed().baudRate, baud);
    termios tio{};
    ASSERT_EQ(::tcgetattr(slave_, &tio), 0);
    speed_t expected = B9600;
    if (baud == 19200) expected = B19200;
    if (baud == 115200) expected = B115200;
    EXPECT_EQ(::cfgetospeed(&tio), expected) << baud;
  }
  // A pseudo-terminal has no modem lines: refused, and no failure.
  EXPECT_TRUE(port->Line()->RaiseDtr());
  EXPECT_TRUE(port->Line()->RaiseRts());
  CarriesBytes(*port, master_);
  EXPECT_FALSE(port->HungUp());
  EXPECT_NE(rfc->ConfirmedText().find("9600 baud, 8N1"), std::string::npos) << rfc->ConfirmedText();
}

}  // namespace
}  // namespace pelk::testing
