// SPDX-License-Identifier: GPL-3.0-or-later
// The kernel's RS-485 mode through a fake of the driver's ioctls: a pty has
// no such mode, so the fake plays an on-board UART that has it.
#include <gtest/gtest.h>
#include <linux/serial.h>

#include <cerrno>
#include <memory>
#include <string>

#include "link/posix/posix_serial_port.h"
#include "link/posix/rs485_control.h"
#include "tests/pty/pty_helpers.h"

namespace pelk::testing {
namespace {

using link::FailureKind;
using link::PosixPortOpener;

constexpr std::uint32_t kRtsBits =
    SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND | SER_RS485_RTS_AFTER_SEND;

// A driver's RS-485 setting; it can lack the mode, refuse it, or take the
// call and quietly leave the mode off, as drivers do.
class FakeRs485 : public link::Rs485Control {
 public:
  int Get(int, serial_rs485& c) override {
    ++gets;
    if (!hasMode) return ENOTTY;
    c = conf;
    return 0;
  }
  int Set(int, serial_rs485& c) override {
    ++sets;
    if (setError != 0) return setError;
    if (leavesOff) c.flags &= ~SER_RS485_ENABLED;
    conf = c;
    return 0;
  }

  bool hasMode = true;
  int setError = 0;
  bool leavesOff = false;
  serial_rs485 conf{};
  int gets = 0;
  int sets = 0;
};

bool Same(const serial_rs485& a, const serial_rs485& b) {
  return a.flags == b.flags && a.delay_rts_before_send == b.delay_rts_before_send &&
         a.delay_rts_after_send == b.delay_rts_after_send;
}

class Rs485Test : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_NO_FATAL_FAILURE(pty.Open()); }
  void TearDown() override { pty.Close(); }
  Pty pty;
};

TEST_F(Rs485Test, SwitchedAtOpenAndGivenBackOnClose) {
  struct Case {
    std::uint32_t before;  // as the board's firmware left the driver
    bool on;
    std::uint32_t whileOpen;
  } cases[] = {
      {SER_RS485_RTS_AFTER_SEND, true, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
      {0, true, SER_RS485_ENABLED | SER_RS485_RTS_ON_SEND},
      {SER_RS485_ENABLED | SER_RS485_RTS_AFTER_SEND, false, SER_RS485_RTS_AFTER_SEND},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.before);
    FakeRs485 driver;
    driver.conf.flags = c.before | SER_RS485_RX_DURING_TX;
    driver.conf.delay_rts_before_send = 3;
    driver.conf.delay_rts_after_send = 4;
    const serial_rs485 found = driver.conf;
    PosixPortOpener opener("/dev", &driver);
    auto port = opener.OpenTty(pty.path);
    ASSERT_NE(port, nullptr);
    EXPECT_TRUE(port->Rs485Supported());
    EXPECT_EQ(driver.sets, 0);  // opening alone changes nothing
    ASSERT_TRUE(port->SetRs485(c.on));
    EXPECT_EQ(driver.conf.flags & kRtsBits, c.whileOpen);
    // What the switch is not about stays as the driver had it.
    EXPECT_NE(driver.conf.flags & SER_RS485_RX_DURING_TX, 0u);
    EXPECT_EQ(driver.conf.delay_rts_before_send, 3u);
    EXPECT_EQ(driver.conf.delay_rts_after_send, 4u);
    EXPECT_TRUE(port->SetState({9600, 8, link::Parity::kNone, link::StopBits::kOne}));
    port.reset();
    EXPECT_TRUE(Same(driver.conf, found));
  }
}

TEST_F(Rs485Test, DriversWithoutTheModeOrRefusingItSayWhy) {
  struct Case {
    const char* what;
    bool hasMode;
    int setError;
    bool leavesOff;
    bool supported;
    std::string says;
  } cases[] = {
      {"no mode", false, 0, false, false, "The driver of " + pty.path + " has no RS-485 mode"},
      {"refused", true, EINVAL, false, true,
       "The driver refused RS-485 mode on " + pty.path + ": Invalid argument"},
      {"left off", true, 0, true, true, "The driver refused RS-485 mode on " + pty.path},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    FakeRs485 driver;
    driver.hasMode = c.hasMode;
    driver.setError = c.setError;
    driver.leavesOff = c.leavesOff;
    driver.conf.flags = SER_RS485_RTS_AFTER_SEND;
    const serial_rs485 found = driver.conf;
    PosixPortOpener opener("/dev", &driver);
    auto port = opener.OpenTty(pty.path);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(port->Rs485Supported(), c.supported);
    EXPECT_FALSE(port->SetRs485(true));
    EXPECT_EQ(port->LastFailure().kind, FailureKind::kSettingsRefused);
    EXPECT_EQ(port->LastFailure().reason, c.says);
    // The port goes on working without the mode.
    EXPECT_TRUE(port->SetState({9600, 8, link::Parity::kNone, link::StopBits::kOne}));
    port.reset();
    EXPECT_TRUE(Same(driver.conf, found));
  }
}

TEST_F(Rs485Test, APtyHasNoModeWithTheRealIoctls) {
  PosixPortOpener opener;
  auto port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->Rs485Supported());
  EXPECT_FALSE(port->SetRs485(true));
  EXPECT_EQ(port->LastFailure().kind, FailureKind::kSettingsRefused);
}

}  // namespace
}  // namespace pelk::testing
