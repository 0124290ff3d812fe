// SPDX-License-Identifier: GPL-3.0-or-later
// The POSIX port on pseudo-terminals: the test plays the device on the master
// side, the port under test opens the slave by its path.
#include "link/posix/posix_serial_port.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "link/port_names.h"
#include "tests/pty/pty_helpers.h"

namespace pelk::testing {
namespace {

using link::LineState;
using link::Parity;
using link::PosixPortOpener;
using link::SerialPort;
using link::StopBits;
using link::Timeouts;
using Bytes = std::vector<std::uint8_t>;

// Upper bounds on waiting for the pty to pass bytes along; a healthy run never
// comes near them, they only keep a broken one from hanging.
constexpr int kWaitSteps = 2000;
constexpr int kPollMs = 5;

std::size_t Queued(int fd) {
  int n = 0;
  return ::ioctl(fd, FIONREAD, &n) == 0 ? static_cast<std::size_t>(n) : 0;
}

// Waits until n bytes sit in the input queue of fd's tty.
bool WaitQueued(int fd, std::size_t n) {
  for (int i = 0; i < kWaitSteps; ++i) {
    if (Queued(fd) >= n) return true;
    ::poll(nullptr, 0, 1);
  }
  return false;
}

// Waits until fd's tty input queue is empty (the port has taken the bytes).
bool WaitDrained(int fd) {
  for (int i = 0; i < kWaitSteps; ++i) {
    if (Queued(fd) == 0) return true;
    ::poll(nullptr, 0, 1);
  }
  return false;
}

void WriteFd(int fd, const Bytes& bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t w = ::write(fd, bytes.data() + done, bytes.size() - done);
    ASSERT_GT(w, 0) << errno;
    done += static_cast<std::size_t>(w);
  }
}

// Reads n bytes at the master, or what came before the bytes stopped coming.
Bytes ReadFd(int fd, std::size_t n) {
  Bytes out;
  for (int i = 0; i < kWaitSteps && out.size() < n; ++i) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, kPollMs) <= 0) continue;
    std::uint8_t buf[512];
    const ssize_t r = ::read(fd, buf, std::min(sizeof buf, n - out.size()));
    if (r <= 0) break;
    out.insert(out.end(), buf, buf + r);
  }
  return out;
}

// Calls Read until n bytes came through the port; stops at the first failure.
Bytes ReadPort(SerialPort& port, std::size_t n) {
  Bytes out(n);
  std::size_t have = 0;
  for (int i = 0; i < kWaitSteps && have < n; ++i) {
    std::size_t got = 0;
    if (!port.Read(out.data() + have, n - have, got)) break;
    have += got;
  }
  out.resize(have);
  return out;
}

Bytes AllByteValues() {
  Bytes b(256);
  for (int i = 0; i < 256; ++i) b[i] = static_cast<std::uint8_t>(i);
  return b;
}

constexpr LineState k9600{9600, 8, Parity::kNone, StopBits::kOne};

class PosixPortTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    ASSERT_NO_FATAL_FAILURE(pty.Open());
  }
  void TearDown() override {
    port.reset();
    pty.Close();
    other.Close();
  }

  // Opens the slave in raw mode at 9600 with the given read interval.
  void OpenRaw(std::uint32_t readInterval) {
    port = opener.OpenTty(pty.path);
    ASSERT_NE(port, nullptr);
    ASSERT_TRUE(port->SetState(k9600));
    Timeouts t;
    t.readInterval = readInterval;
    t.writeMultiplier = 2;
    t.writeConstant = 3;
    ASSERT_TRUE(port->SetTimeouts(t));
  }

  TempDir dir;
  Pty pty;
  Pty other;  // for the tests that need a second device
  PosixPortOpener opener;
  std::unique_ptr<SerialPort> port;
};

// ---- bytes both ways ----

TEST_F(PosixPortTest, EveryByteValuePassesUnchangedBothWays) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(10));
  const Bytes all = AllByteValues();

  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, all));
  EXPECT_EQ(ReadPort(*port, all.size()), all);

  std::size_t written = 0;
  ASSERT_TRUE(port->Write(all.data(), all.size(), written));
  EXPECT_EQ(written, all.size());
  // An echo of the first half would come first and show up here.
  EXPECT_EQ(ReadFd(pty.master, all.size()), all);
}

TEST_F(PosixPortTest, BytesFromBeforeTheLineWasSetAreDropped) {
  // A line left raw by its last user, with a reply nobody collected.
  termios raw{};
  ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
  ::cfmakeraw(&raw);
  ASSERT_EQ(::tcsetattr(pty.slave, TCSANOW, &raw), 0);
  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, Bytes{0x00, 0x52, 0x02}));
  ASSERT_TRUE(WaitQueued(pty.slave, 3));
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetState(k9600));
  std::size_t waiting = 99;
  ASSERT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, Bytes{0x01}));  // what comes after stays
  Timeouts t;
  t.readInterval = 10;
  ASSERT_TRUE(port->SetTimeouts(t));
  EXPECT_EQ(ReadPort(*port, 1), Bytes{0x01});
}

TEST_F(PosixPortTest, SetStateLeavesTheLineRaw) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  termios tio{};
  ASSERT_EQ(::tcgetattr(pty.slave, &tio), 0);
  EXPECT_EQ(tio.c_iflag & (IXON | IXOFF | IXANY | ICRNL | INLCR | IGNCR | ISTRIP | BRKINT | PARMRK),
            0u);
  EXPECT_EQ(tio.c_oflag & OPOST, 0u);
  EXPECT_EQ(tio.c_lflag & (ECHO | ECHONL | ICANON | ISIG | IEXTEN), 0u);
  EXPECT_EQ(tio.c_cflag & CRTSCTS, 0u);
  EXPECT_EQ(tio.c_cflag & (CLOCAL | CREAD), static_cast<tcflag_t>(CLOCAL | CREAD));
  EXPECT_EQ(tio.c_cc[VMIN], 0);
  EXPECT_EQ(tio.c_cc[VTIME], 0);
}

TEST_F(PosixPortTest, CloseRestoresTheSettingsFoundAtOpen) {
  termios before{};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  ASSERT_NE(before.c_lflag & ICANON, 0u);  // a fresh pty starts cooked

  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  ASSERT_TRUE(port->SetState({19200, 7, Parity::kNone, StopBits::kTwo}));
  port.reset();

  termios after{};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_cflag, before.c_cflag);
  EXPECT_EQ(::cfgetospeed(&after), ::cfgetospeed(&before));
}

// ---- line state ----

TEST_F(PosixPortTest, StateReadsBackBaudAndStopBits) {
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  const LineState states[] = {
      {9600, 8, Parity::kNone, StopBits::kOne},
      {19200, 8, Parity::kEven, StopBits::kTwo},  // as the E_82 controllers want it
      {115200, 7, Parity::kOdd, StopBits::kOne},
      {110, 5, Parity::kNone, StopBits::kTwo},
      {57600, 6, Parity::kEven, StopBits::kOne},
  };
  for (const LineState& s : states) {
    SCOPED_TRACE(s.baudRate);
    ASSERT_TRUE(port->SetState(s));
    LineState got;
    ASSERT_TRUE(port->GetState(got));
    EXPECT_EQ(got.baudRate, s.baudRate);
    EXPECT_EQ(got.stopBits, s.stopBits);
    // Parity and byte size are not compared: pseudo-terminals force CS8 and
    // drop PARENB.
  }
}

TEST_F(PosixPortTest, UnsupportedStateIsRefusedAndChangesNothing) {
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  const LineState good{19200, 8, Parity::kNone, StopBits::kTwo};
  ASSERT_TRUE(port->SetState(good));
  const LineState bad[] = {
      {12345, 8, Parity::kNone, StopBits::kOne},
      {0, 8, Parity::kNone, StopBits::kOne},
      {230400, 8, Parity::kNone, StopBits::kOne},
      {9600, 4, Parity::kNone, StopBits::kOne},
      {9600, 9, Parity::kNone, StopBits::kOne},
      {9600, 0, Parity::kNone, StopBits::kOne},
      {9600, 8, static_cast<Parity>(3), StopBits::kOne},
      {9600, 8, Parity::kNone, static_cast<StopBits>(1)},
  };
  for (const LineState& s : bad) {
    EXPECT_FALSE(port->SetState(s)) << s.baudRate << " " << int(s.byteSize);
  }
  LineState got;
  ASSERT_TRUE(port->GetState(got));
  EXPECT_EQ(got.baudRate, good.baudRate);
  EXPECT_EQ(got.stopBits, good.stopBits);
}

// Opens path in a forked child, sets state, and kills the child with SIGKILL
// there: the port's destructor never runs, and the line stays as the child
// set it, as a killed window leaves it. True when the child set the state.
bool SetByKilledProcess(const std::string& path, const LineState& state) {
  int p[2];
  if (::pipe(p) != 0) return false;
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    PosixPortOpener opener;
    std::unique_ptr<SerialPort> port = opener.OpenTty(path);
    const char set = port != nullptr && port->SetState(state) ? 1 : 0;
    [[maybe_unused]] const ssize_t n = ::write(p[1], &set, 1);
    ::kill(::getpid(), SIGKILL);
    ::_exit(1);
  }
  ::close(p[1]);
  char set = 0;
  const bool told = pid > 0 && ::read(p[0], &set, 1) == 1;
  ::close(p[0]);
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFSIGNALED(status) ||
      WTERMSIG(status) != SIGKILL) {
    ADD_FAILURE() << "child was not killed";
    return false;
  }
  return told && set == 1;
}

TEST_F(PosixPortTest, ParityLeftByAKilledProcessIsSetAgain) {
  // The pty keeps PARODD but not PARENB: opening again at the same even or
  // odd parity asks for nothing but the parity bit, which the pty drops again.
  struct Case {
    const char* name;
    LineState left, asked;
  } cases[] = {
      {"O_81 again",
       {9600, 8, Parity::kOdd, StopBits::kOne},
       {9600, 8, Parity::kOdd, StopBits::kOne}},
      {"E_81 again",
       {9600, 8, Parity::kEven, StopBits::kOne},
       {9600, 8, Parity::kEven, StopBits::kOne}},
      {"O_82 again",
       {19200, 8, Parity::kOdd, StopBits::kTwo},
       {19200, 8, Parity::kOdd, StopBits::kTwo}},
      {"N_81, then E_81",
       {9600, 8, Parity::kNone, StopBits::kOne},
       {9600, 8, Parity::kEven, StopBits::kOne}},
  };
  struct OwnedPty : Pty {
    ~OwnedPty() { Close(); }
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    OwnedPty fresh;
    ASSERT_NO_FATAL_FAILURE(fresh.Open());
    ASSERT_TRUE(SetByKilledProcess(fresh.path, c.left));
    termios left{};
    ASSERT_EQ(::tcgetattr(fresh.slave, &left), 0);
    ASSERT_EQ(left.c_lflag & ICANON, 0u) << "the line stays raw after the kill";

    std::unique_ptr<SerialPort> again = opener.OpenTty(fresh.path);
    ASSERT_NE(again, nullptr);
    EXPECT_TRUE(again->SetState(c.asked)) << again->LastFailure().reason;
    LineState got;
    ASSERT_TRUE(again->GetState(got));
    EXPECT_EQ(got.baudRate, c.asked.baudRate);
    EXPECT_EQ(got.stopBits, c.asked.stopBits);
  }
}

TEST_F(PosixPortTest, TimeoutsAreKeptAndModemLinesAreRefusedByThePty) {
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  const Timeouts t{2, 0, 0, 2, 3};
  ASSERT_TRUE(port->SetTimeouts(t));
  Timeouts got;
  ASSERT_TRUE(port->GetTimeouts(got));
  EXPECT_EQ(got, t);
  // A pty has no DTR or RTS; the refusal is not mistaken for a hang-up.
  EXPECT_FALSE(port->RaiseDtr());
  EXPECT_FALSE(port->RaiseRts());
  std::size_t waiting = 1;
  EXPECT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
}

// ---- reading ----

TEST_F(PosixPortTest, BytesWaitingCountsWhatIsQueued) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  std::size_t waiting = 99;
  ASSERT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);

  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, {1, 2, 3, 4, 5}));
  ASSERT_TRUE(WaitQueued(pty.slave, 5));
  ASSERT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 5u);

  std::uint8_t buf[32];
  std::size_t got = 0;
  ASSERT_TRUE(port->Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 5u);
  ASSERT_TRUE(port->BytesWaiting(waiting));
  EXPECT_EQ(waiting, 0u);
}

TEST_F(PosixPortTest, ReadReturnsWhatCameOnceTheLineIsIdle) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  const Bytes reply = {0x00, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce};
  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, reply));
  ASSERT_TRUE(WaitQueued(pty.slave, reply.size()));

  std::array<std::uint8_t, 32> buf{};
  std::size_t got = 0;
  ASSERT_TRUE(port->Read(buf.data(), buf.size(), got));
  EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), reply);
}

TEST_F(PosixPortTest, ReadWithNothingWaitingGivesNoBytes) {
  // {interval, total constant}: the last row has an interval of a minute that
  // only the total time-out cuts short.
  const Timeouts cases[] = {{0, 0, 0, 0, 0}, {2, 0, 0, 0, 0}, {60000, 0, 5, 0, 0}};
  for (const Timeouts& t : cases) {
    SCOPED_TRACE(t.readInterval);
    ASSERT_NO_FATAL_FAILURE(OpenRaw(0));
    ASSERT_TRUE(port->SetTimeouts(t));
    std::uint8_t buf[32];
    std::size_t got = 99;
    EXPECT_TRUE(port->Read(buf, sizeof buf, got));
    EXPECT_EQ(got, 0u);
    port.reset();
  }
}

TEST_F(PosixPortTest, ReadJoinsBytesArrivingWithinTheInterval) {
  // A long interval, so that the second part always comes within it; Read
  // returns as soon as max bytes are in, not after the interval.
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2000));
  const Bytes first = {0x10, 0x11, 0x12};
  const Bytes second = {0x13, 0x14, 0x15, 0x16};
  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, first));
  ASSERT_TRUE(WaitQueued(pty.slave, first.size()));
  // The second part goes out only once Read has taken the first, so the port
  // sees two separate arrivals.
  std::thread device([&] {
    if (WaitDrained(pty.slave)) WriteFd(pty.master, second);
  });
  std::uint8_t buf[7];
  std::size_t got = 0;
  const bool ok = port->Read(buf, sizeof buf, got);
  device.join();
  ASSERT_TRUE(ok);
  EXPECT_EQ(Bytes(buf, buf + got), (Bytes{0x10, 0x11, 0x12, 0x13, 0x14, 0x15, 0x16}));
}

TEST_F(PosixPortTest, ReadNeverWritesPastMax) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, {1, 2, 3, 4, 5, 6, 7, 8, 9, 10}));
  ASSERT_TRUE(WaitQueued(pty.slave, 10));

  struct Case {
    std::size_t max;
    Bytes expected;
  } cases[] = {{4, {1, 2, 3, 4}}, {4, {5, 6, 7, 8}}, {4, {9, 10}}, {0, {}}, {4, {}}};
  for (const Case& c : cases) {
    std::array<std::uint8_t, 8> buf;
    buf.fill(0xee);
    std::size_t got = 99;
    ASSERT_TRUE(port->Read(buf.data(), c.max, got));
    EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), c.expected);
    for (std::size_t i = c.max; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xee) << i;
  }
}

TEST_F(PosixPortTest, ReadWaitingTakesWhatHasComeAndNeverWaitsForMore) {
  // An interval of a minute: a ReadWaiting that waited for more, as Read
  // does, would hang here.
  ASSERT_NO_FATAL_FAILURE(OpenRaw(60000));
  struct Case {
    const char* what;
    Bytes sent;  // by the device before the calls
    std::size_t max;
    std::vector<Bytes> calls;  // what each call in turn takes
  } cases[] = {
      {"nothing waiting", {}, 32, {{}}},
      {"a whole reply in one call, then nothing",
       {0x02, 0x03, 0x02, 0x00, 0xfa, 0x7c, 0x07},
       32,
       {{0x02, 0x03, 0x02, 0x00, 0xfa, 0x7c, 0x07}, {}}},
      {"never past max",
       {1, 2, 3, 4, 5, 6, 7, 8, 9, 10},
       4,
       {{1, 2, 3, 4}, {5, 6, 7, 8}, {9, 10}, {}}},
      {"max 0 takes nothing", {0x55}, 0, {{}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::size_t waiting = 0;
    ASSERT_TRUE(port->BytesWaiting(waiting));
    if (waiting > 0) {  // what the row before left
      std::uint8_t drop[64];
      std::size_t got = 0;
      ASSERT_TRUE(port->ReadWaiting(drop, sizeof drop, got));
    }
    if (!c.sent.empty()) {
      ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, c.sent));
      ASSERT_TRUE(WaitQueued(pty.slave, c.sent.size()));
    }
    for (const Bytes& expected : c.calls) {
      std::array<std::uint8_t, 64> buf;
      buf.fill(0xee);
      std::size_t got = 99;
      ASSERT_TRUE(port->ReadWaiting(buf.data(), c.max, got));
      EXPECT_EQ(Bytes(buf.begin(), buf.begin() + got), expected);
      for (std::size_t i = c.max; i < buf.size(); ++i) EXPECT_EQ(buf[i], 0xee) << i;
    }
  }
}

TEST_F(PosixPortTest, ReadWaitingFailsOnceTheDeviceHasHungUp) {
  // {bytes the device sent before it went}: a hang-up with input still
  // queued is a hang-up all the same.
  const Bytes cases[] = {{}, {0x02, 0x03}};
  for (const Bytes& sent : cases) {
    SCOPED_TRACE(sent.size());
    pty.Close();
    ASSERT_NO_FATAL_FAILURE(pty.Open());
    ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
    if (!sent.empty()) {
      ASSERT_NO_FATAL_FAILURE(WriteFd(pty.master, sent));
      ASSERT_TRUE(WaitQueued(pty.slave, sent.size()));
    }
    CloseFd(pty.master);
    std::uint8_t buf[32];
    std::size_t got = 99;
    EXPECT_FALSE(port->ReadWaiting(buf, sizeof buf, got));
    EXPECT_EQ(got, 0u);
    EXPECT_TRUE(port->HungUp());
    EXPECT_EQ(port->LastFailure().kind, link::FailureKind::kDisconnected);
    // Latched: the receive loop's next look fails at once too.
    EXPECT_FALSE(port->ReadWaiting(buf, sizeof buf, got));
    port.reset();
  }
}

// ---- writing ----// ---- writing ----

TEST_F(PosixPortTest, WriteGivesUpWhenTheDriverStaysFull) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  // Nobody reads the master: the pty buffers some tens of kilobytes, then
  // refuses more until the write time-out is spent.
  ASSERT_TRUE(port->SetTimeouts({2, 0, 0, 0, 20}));
  const Bytes big(1 << 20, 0x55);
  std::size_t written = 0;
  EXPECT_FALSE(port->Write(big.data(), big.size(), written));
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, big.size());
  // Still a working port afterwards.
  std::size_t waiting = 0;
  EXPECT_TRUE(port->BytesWaiting(waiting));
}

TEST_F(PosixPortTest, WriteOfNothingSucceeds) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  std::size_t written = 99;
  EXPECT_TRUE(port->Write(nullptr, 0, written));
  EXPECT_EQ(written, 0u);
}

// ---- hang-up ----

TEST_F(PosixPortTest, EveryOperationFailsAfterHangUp) {
  ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
  CloseFd(pty.master);  // the adapter is unplugged

  std::size_t waiting = 0;
  std::uint8_t buf[32];
  std::size_t got = 0;
  EXPECT_FALSE(port->BytesWaiting(waiting));
  EXPECT_FALSE(port->Read(buf, sizeof buf, got));
  EXPECT_EQ(got, 0u);
  // The receive loop keeps asking; every call fails and returns.
  int failures = 0;
  for (int i = 0; i < 100; ++i) {
    failures += port->BytesWaiting(waiting) ? 0 : 1;
    failures += port->Read(buf, sizeof buf, got) ? 0 : 1;
  }
  EXPECT_EQ(failures, 200);

  LineState state;
  Timeouts timeouts;
  std::size_t written = 0;
  EXPECT_FALSE(port->GetState(state));
  EXPECT_FALSE(port->SetState(k9600));
  EXPECT_FALSE(port->GetTimeouts(timeouts));
  EXPECT_FALSE(port->SetTimeouts(timeouts));
  EXPECT_FALSE(port->RaiseDtr());
  EXPECT_FALSE(port->RaiseRts());
  EXPECT_FALSE(port->Write(buf, 4, written));
  EXPECT_EQ(written, 0u);
  port.reset();  // closing a hung-up port is quiet
}

TEST_F(PosixPortTest, HangUpIsSeenByWhicheverOperationComesFirst) {
  using Op = bool (*)(SerialPort&);
  const Op ops[] = {
      [](SerialPort& p) {
        std::size_t n;
        return p.BytesWaiting(n);
      },
      [](SerialPort& p) {
        std::uint8_t b[4];
        std::size_t n;
        return p.Read(b, sizeof b, n);
      },
      [](SerialPort& p) {
        std::uint8_t b[4];
        std::size_t n;
        return p.ReadWaiting(b, sizeof b, n);
      },
      [](SerialPort& p) {
        const std::uint8_t b[4] = {1, 2, 3, 4};
        std::size_t n;
        return p.Write(b, sizeof b, n);
      },
      [](SerialPort& p) {
        LineState s;
        return p.GetState(s);
      },
      [](SerialPort& p) { return p.SetState(k9600); },
      [](SerialPort& p) { return p.SetTimeouts({}); },
  };
  for (std::size_t i = 0; i < std::size(ops); ++i) {
    SCOPED_TRACE(i);
    pty.Close();
    ASSERT_NO_FATAL_FAILURE(pty.Open());
    ASSERT_NO_FATAL_FAILURE(OpenRaw(2));
    CloseFd(pty.master);
    EXPECT_FALSE(ops[i](*port));
    std::size_t n;
    EXPECT_FALSE(port->BytesWaiting(n));
    port.reset();
  }
}

// ---- exclusive open ----

// Opens path in a forked child; true when the child could open it.
bool OpensInChild(const std::string& path) {
  const pid_t pid = ::fork();
  if (pid == 0) {
    bool opened;
    {
      PosixPortOpener opener;
      opened = opener.OpenTty(path) != nullptr;
    }
    ::_exit(opened ? 0 : 1);
  }
  int status = 0;
  if (pid < 0 || ::waitpid(pid, &status, 0) != pid || !WIFEXITED(status)) {
    ADD_FAILURE() << "child did not run";
    return false;
  }
  return WEXITSTATUS(status) == 0;
}

TEST_F(PosixPortTest, HeldPortDoesNotOpenAgainUntilReleased) {
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  EXPECT_EQ(opener.OpenTty(pty.path), nullptr);  // this process
  EXPECT_FALSE(OpensInChild(pty.path));       // another process, root or not
  // The holder is not disturbed by the refused opens.
  EXPECT_TRUE(port->SetState(k9600));

  port.reset();
  EXPECT_TRUE(OpensInChild(pty.path));
  auto again = opener.OpenTty(pty.path);
  EXPECT_NE(again, nullptr);
}

TEST_F(PosixPortTest, ExclusiveModeIsClearedOnClose) {
  int excl = -1;
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 1);
  port.reset();
  ASSERT_EQ(::ioctl(pty.slave, TIOCGEXCL, &excl), 0);
  EXPECT_EQ(excl, 0);
}

// ---- what is not a free serial port ----

TEST_F(PosixPortTest, BadPathsFailAtOnceAndCreateNothing) {
  const std::string file = dir.path + "/file";
  const std::string text = "not a port\r\n\x11\x13";
  std::ofstream(file, std::ios::binary) << text;
  ASSERT_EQ(::mkdir((dir.path + "/dir").c_str(), 0700), 0);
  ASSERT_EQ(::mkfifo((dir.path + "/fifo").c_str(), 0600), 0);
  auto holder = opener.OpenTty(pty.path);
  ASSERT_NE(holder, nullptr);

  struct Case {
    std::string path;
    bool opens;  // a non-terminal opens, then cannot take a line state
  } cases[] = {
      {dir.path + "/missing", false},
      {dir.path + "/dir", false},
      {dir.path + "/file/", false},
      {pty.path, false},  // held
      {"", false},
      {file, true},
      {"/dev/null", true},
      {dir.path + "/fifo", true},  // no writer; O_NONBLOCK keeps open from waiting
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    auto p = opener.OpenTty(c.path);
    ASSERT_EQ(p != nullptr, c.opens);
    if (!p) continue;
    LineState state;
    EXPECT_FALSE(p->GetState(state));
    EXPECT_FALSE(p->SetState(k9600));
  }

  std::ifstream in(file, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(in), {}), text);
  EXPECT_FALSE(std::filesystem::exists(dir.path + "/missing"));

  // Mapped names under a device folder without such devices: nothing opens,
  // nothing is created there.
  PosixPortOpener empty(dir.path + "/dir");
  for (const char* name : {"COM1", "\\\\.\\COM3", "ttyUSB0", ""}) {
    EXPECT_EQ(empty.Open(name), nullptr) << name;
  }
  EXPECT_TRUE(std::filesystem::is_empty(dir.path + "/dir"));
}

// ---- the scan ----

TEST_F(PosixPortTest, ScanFindsLinkedPtysUnderTheirComNames) {
  ASSERT_NO_FATAL_FAILURE(other.Open());
  std::filesystem::create_symlink(pty.path, dir.path + "/ttyS1");
  std::filesystem::create_symlink(other.path, dir.path + "/ttyS4");
  // A dangling link and a folder among the candidates are passed over.
  std::filesystem::create_symlink(dir.path + "/nothing", dir.path + "/ttyUSB0");
  std::filesystem::create_directory(dir.path + "/ttyACM0");
  PosixPortOpener links(dir.path);

  EXPECT_EQ(link::ScanPorts(links), (std::vector<std::string>{"COM2", "COM5"}));
  // The scan let go of both.
  auto second = links.Open("COM2");
  EXPECT_NE(second, nullptr);
  // A held port is left out.
  EXPECT_EQ(link::ScanPorts(links), (std::vector<std::string>{"COM5"}));
}

}  // namespace
}  // namespace pelk::testing
