// SPDX-License-Identifier: GPL-3.0-or-later
// Why a port does not open or take its settings, as the operator is told:
// each reason produced for real, on pseudo-terminals, files and processes of
// the test's own (a child that holds the port, a child that is not root).
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "link/posix/posix_serial_port.h"
#include "tests/pty/pty_helpers.h"

namespace pelk::testing {
namespace {

using link::FailureKind;
using link::OpenFailure;
using link::PosixPortOpener;
using link::SerialPort;

constexpr link::LineState k9600{9600, 8, link::Parity::kNone, link::StopBits::kOne};

// "kind|reason", so that a child can hand a failure back as text.
std::string Encode(const OpenFailure& f) {
  return std::to_string(static_cast<int>(f.kind)) + "|" + f.reason;
}
OpenFailure Decode(const std::string& s) {
  const std::size_t bar = s.find('|');
  if (bar == std::string::npos) return {FailureKind::kNone, s};
  return {static_cast<FailureKind>(std::stoi(s.substr(0, bar))), s.substr(bar + 1)};
}

class OpenFailuresTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(dir.path.empty());
    ASSERT_NO_FATAL_FAILURE(pty.Open());
  }
  void TearDown() override { pty.Close(); }

  OpenFailure FailureOf(const std::string& name) {
    OpenFailure why;
    auto port = opener.OpenTty(name, why);
    EXPECT_EQ(port, nullptr) << name;
    return why;
  }

  TempDir dir;
  Pty pty;
  PosixPortOpener opener;
};

TEST_F(OpenFailuresTest, PathsThatNameNoPortSayWhy) {
  ASSERT_EQ(::mkdir((dir.path + "/dir").c_str(), 0700), 0);
  std::ofstream(dir.path + "/file") << "x";
  auto holder = opener.OpenTty(pty.path);
  ASSERT_NE(holder, nullptr);
  // Unplugged between the listing and the open: the link is left, the
  // device is gone.
  std::filesystem::create_symlink(dir.path + "/ttyUSB3", dir.path + "/by-id-link");

  struct Case {
    std::string name;
    FailureKind kind;
    std::string says;
  } cases[] = {
      {dir.path + "/ttyUSB3", FailureKind::kNoSuchDevice,
       "No such device: " + dir.path + "/ttyUSB3"},
      {dir.path + "/by-id-link", FailureKind::kNoSuchDevice, "No such device"},
      {dir.path + "/file/", FailureKind::kNoSuchDevice, "No such device"},
      {"", FailureKind::kNoSuchDevice, "no port name given"},
      {dir.path + "/dir", FailureKind::kNotSerial, "is a folder"},
      {pty.path, FailureKind::kInUse, "Already open in this program"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const OpenFailure why = FailureOf(c.name);
    EXPECT_EQ(why.kind, c.kind);
    EXPECT_TRUE(Contains(why.reason, c.says)) << why.reason;
  }
  // The same mapping applies to the names the operator types.
  PosixPortOpener links(dir.path);
  const OpenFailure com = [&] {
    OpenFailure why;
    EXPECT_EQ(links.Open("COM4", why), nullptr);
    return why;
  }();
  EXPECT_EQ(com.kind, FailureKind::kNoSuchDevice);
  EXPECT_TRUE(Contains(com.reason, dir.path + "/ttyS3")) << com.reason;
}

TEST_F(OpenFailuresTest, WhatIsNoTerminalOpensThenFailsAtTheLineSettings) {
  const std::string file = dir.path + "/file";
  std::ofstream(file) << "not a port";
  const std::string fifo = dir.path + "/fifo";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  struct Case {
    std::string path;
    std::string says;
  } cases[] = {
      {file, "Not a serial port: " + file + " is a regular file"},
      {"/dev/null", "Not a serial port: /dev/null is not a terminal"},
      {fifo, "Not a serial port: " + fifo + " is a pipe"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    OpenFailure why{FailureKind::kOther, "stale"};
    auto port = opener.OpenTty(c.path, why);
    ASSERT_NE(port, nullptr);
    EXPECT_EQ(why.kind, FailureKind::kNone);  // a successful open clears it
    EXPECT_EQ(port->LastFailure().kind, FailureKind::kNone);
    EXPECT_FALSE(port->SetState(k9600));
    EXPECT_EQ(port->LastFailure().kind, FailureKind::kNotSerial);
    EXPECT_EQ(port->LastFailure().reason, c.says);
    EXPECT_FALSE(port->HungUp());  // not a terminal, but nothing hung up
  }
}

TEST_F(OpenFailuresTest, RefusedSettingsSayWhichAndAGoodOneStillTakes) {
  auto port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  const struct {
    link::LineState state;
    std::string says;
  } cases[] = {
      {{12345, 8, link::Parity::kNone, link::StopBits::kOne}, "12345 baud, 8N1"},
      {{9600, 9, link::Parity::kEven, link::StopBits::kTwo}, "9600 baud, 9E2"},
  };
  for (const auto& c : cases) {
    EXPECT_FALSE(port->SetState(c.state));
    EXPECT_EQ(port->LastFailure().kind, FailureKind::kSettingsRefused);
    EXPECT_EQ(port->LastFailure().reason, "The driver refused the settings (" + c.says + ")");
  }
  EXPECT_TRUE(port->SetState(k9600));
}

TEST_F(OpenFailuresTest, HangUpIsReportedWithoutAnyOtherOperationFirst) {
  auto port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  ASSERT_TRUE(port->SetState(k9600));
  EXPECT_FALSE(port->HungUp());
  EXPECT_FALSE(port->HungUp());  // asking does not disturb a live port
  CloseFd(pty.master);           // the adapter is unplugged
  EXPECT_TRUE(port->HungUp());
  EXPECT_EQ(port->LastFailure().kind, FailureKind::kDisconnected);
  EXPECT_FALSE(port->SetTimeouts({}));
  EXPECT_TRUE(port->HungUp());  // latched
  EXPECT_TRUE(Contains(port->LastFailure().reason, pty.path)) << port->LastFailure().reason;

  // Close and a new open work: a fresh device opens as usual.
  port.reset();
  pty.Close();
  ASSERT_NO_FATAL_FAILURE(pty.Open());
  port = opener.OpenTty(pty.path);
  ASSERT_NE(port, nullptr);
  EXPECT_FALSE(port->HungUp());
  EXPECT_TRUE(port->SetState(k9600));
}

// A second program holding the port: a forked child of the given name that
// opens path and keeps it until released.
class Holder {
 public:
  Holder(const std::string& path, const char* name) {
    int ready[2];
    if (::pipe(ready) != 0 || ::pipe(release_) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::close(ready[0]);
      ::close(release_[1]);
      ::prctl(PR_SET_NAME, name);
      PosixPortOpener own;
      auto held = own.Open(path);
      const char c = held != nullptr ? '1' : '0';
      (void)!::write(ready[1], &c, 1);
      char end;
      (void)!::read(release_[0], &end, 1);  // returns once the parent closes its end
      ::_exit(0);
    }
    ::close(ready[1]);
    ::close(release_[0]);
    char c = 0;
    holding_ = pid_ > 0 && ::read(ready[0], &c, 1) == 1 && c == '1';
    ::close(ready[0]);
  }
  ~Holder() { Release(); }
  void Release() {
    if (release_[1] >= 0) ::close(release_[1]);
    release_[1] = -1;
    if (pid_ > 0) ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }
  bool holding() const { return holding_; }
  pid_t pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int release_[2] = {-1, -1};
  bool holding_ = false;
};

// A second process holds the port; the reason names it and its pid.
TEST_F(OpenFailuresTest, PortHeldByAnotherProgramNamesIt) {
  Holder holder(pty.path, "pelk-holder");
  ASSERT_TRUE(holder.holding());
  const std::string who = "pelk-holder (pid " + std::to_string(holder.pid()) + ")";
  // By its own path and through a link to it, as a by-id name would be.
  const std::string link = dir.path + "/usb-Vendor_Adapter-if00-port0";
  std::filesystem::create_symlink(pty.path, link);
  for (const std::string& name : {pty.path, link}) {
    SCOPED_TRACE(name);
    const OpenFailure why = FailureOf(name);
    EXPECT_EQ(why.kind, FailureKind::kInUse);
    EXPECT_EQ(why.reason, "In use by another program: " + who);
  }
  holder.Release();
  EXPECT_NE(opener.OpenTty(pty.path), nullptr);
}

// The child gives up root, then tries: what the kernel refuses it, the
// reason explains from the device's owner, group and mode.
TEST_F(OpenFailuresTest, PermissionDeniedExplainsTheGroupAndTheFix) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give up";
  const group* dialout = ::getgrnam("dialout");
  if (dialout == nullptr) GTEST_SKIP() << "no dialout group here";
  const gid_t dialoutGid = dialout->gr_gid;
  // The child must be able to reach the files in the folder.
  ASSERT_EQ(::chmod(dir.path.c_str(), 0711), 0);
  const std::string file = dir.path + "/ttyS9";
  std::ofstream(file) << "x";

  struct Case {
    std::string path;
    mode_t mode;
    gid_t gid;
    std::string reason;
  } cases[] = {
      // A serial device as udev leaves it: root, group dialout, 0660.
      {pty.path, 0660, dialoutGid,
       "Permission denied: " + pty.path +
           " belongs to the group dialout, and you are not in it. Run `sudo usermod -aG "
           "dialout $USER`, then log out and in again."},
      // Group and others may not: no group would help.
      {file, 0600, 0, "Permission denied: " + file + " may be opened by its owner root only."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    ASSERT_EQ(::chown(c.path.c_str(), 0, c.gid), 0);
    ASSERT_EQ(::chmod(c.path.c_str(), c.mode), 0);
    const OpenFailure why = Decode(InChild([&] {
      if (!DropRoot()) return std::string("could not drop root");
      OpenFailure f;
      PosixPortOpener own;
      if (own.Open(c.path, f) != nullptr) return std::string("opened");
      return Encode(f);
    }));
    EXPECT_EQ(why.kind, FailureKind::kPermissionDenied);
    EXPECT_EQ(why.reason, c.reason);
  }
}

// Exclusive mode keeps a non-root program out at open (EBUSY) even before
// the lock is tried; that too reads as in use.
TEST_F(OpenFailuresTest, ExclusiveModeOfAnotherProgramReadsAsInUse) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to give up";
  Holder holder(pty.path, "pelk-holder");
  ASSERT_TRUE(holder.holding());
  ASSERT_EQ(::chmod(pty.path.c_str(), 0666), 0);
  const OpenFailure why = Decode(InChild([&] {
    pty.Close();  // the child's copies: it is another program, not sharing ours
    if (!DropRoot()) return std::string("could not drop root");
    OpenFailure f;
    PosixPortOpener own;
    if (own.Open(pty.path, f) != nullptr) return std::string("opened");
    return Encode(f);
  }));
  EXPECT_EQ(why.kind, FailureKind::kInUse) << why.reason;
  // The holder's descriptors are root's, closed to nobody: no name then.
  EXPECT_EQ(why.reason, "In use by another program: " + pty.path);
}

}  // namespace
}  // namespace pelk::testing
