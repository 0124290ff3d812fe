// SPDX-License-Identifier: GPL-3.0-or-later
// The pelk-sim program on a real pseudo-terminal: what a master sees on the
// slave side, what the program prints, its link and its exit.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <regex>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes Frame7(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t data) {
  Bytes b(protocol::kFrame7Len);
  protocol::BuildFrame7(std::span<std::uint8_t, protocol::kFrame7Len>(b.data(), b.size()), letter,
                        id, address, data);
  return b;
}


Bytes ReadHolding(std::uint8_t id, std::uint16_t address, std::uint16_t quantity) {
  return protocol::WithCrc({id, protocol::kMbReadHolding, static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF),
                            static_cast<std::uint8_t>(quantity >> 8),
                            static_cast<std::uint8_t>(quantity & 0xFF)});
}

Bytes WriteSingle(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  return protocol::WithCrc({id, protocol::kMbWriteSingle, static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF),
                            static_cast<std::uint8_t>(value >> 8),
                            static_cast<std::uint8_t>(value & 0xFF)});
}

using protocol::BytesToHex;

// A fresh directory for links and files, removed with what it holds.
class TempDir {
 public:
  TempDir() {
    std::string templ = ::testing::TempDir() + "pelk-sim-XXXXXX";
    if (mkdtemp(templ.data()) != nullptr) path_ = templ;
  }
  ~TempDir() {
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

bool IsSymlink(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode);
}

std::string LinkTarget(const std::string& path) {
  char buf[256];
  const ssize_t n = readlink(path.c_str(), buf, sizeof buf);
  return n < 0 ? "" : std::string(buf, static_cast<std::size_t>(n));
}

int CountLines(const std::string& text) {
  int n = 0;
  for (char c : text) n += c == '\n';
  return n;
}

// ---- answering on the pseudo-terminal ----

TEST(SimOverPty, BannerNamesATerminal) {
  SimProcess sim({"--quiet"});
  ASSERT_FALSE(sim.device().empty());
  EXPECT_EQ(sim.device().rfind("/dev/pts/", 0), 0u) << sim.device();
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  EXPECT_EQ(isatty(port.fd()), 1);
}

TEST(SimOverPty, AnswersASevenByteRead) {
  SimProcess sim({"--quiet"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write({0x52, 0x02, 0x00, 0x80, 0x00, 0x00, 0xD4}));
  const Bytes reply = port.Read(8);
  ASSERT_EQ(reply.size(), 8u) << BytesToHex(reply);
  EXPECT_EQ(BytesToHex(Bytes(reply.begin(), reply.begin() + 5)), "00 52 02 00 80");
  std::int16_t regVal[protocol::kRegVals] = {};
  ASSERT_EQ(protocol::CheckReply7(reply, regVal), 1) << BytesToHex(reply);
  // Register 128 moves around 250.
  EXPECT_GE(regVal[0], 200);
  EXPECT_LE(regVal[0], 300);
}

TEST(SimOverPty, ModbusWriteIsReadBack) {
  SimProcess sim({"--quiet"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  const Bytes write = WriteSingle(2, 102, 0x1234);
  ASSERT_TRUE(port.Write(write));
  EXPECT_EQ(BytesToHex(port.Read(write.size())), BytesToHex(write));
  ASSERT_TRUE(port.Write(ReadHolding(2, 102, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)), "02 03 02 12 34 f1 33");
}

TEST(SimOverPty, FixedPointValueIsAlive) {
  SimProcess sim({"--quiet"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  // The fraction's register comes first, the integer part's after it.
  static_assert(protocol::kSampleIntegerRegister == protocol::kSampleFractionRegister + 1);
  ASSERT_TRUE(port.Write(ReadHolding(2, protocol::kSampleFractionRegister, 2)));
  const Bytes reply = port.Read(9);
  ASSERT_EQ(reply.size(), 9u);
  EXPECT_EQ(protocol::MbCrc(reply), 0);
  const auto whole = static_cast<std::int16_t>((reply[5] << 8) | reply[6]);  // the integer part
  EXPECT_GE(whole, 10);
  EXPECT_LE(whole, 40);
}

// Silence for another station is shown by the next answer being the first
// bytes to arrive.
TEST(SimOverPty, OtherStationGetsNothing) {
  SimProcess sim({});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  std::string line;
  ASSERT_TRUE(port.Write(WriteSingle(3, 102, 7)));
  ASSERT_TRUE(sim.WaitForLine("rx 03 06", line));
  ASSERT_TRUE(port.Write(ReadHolding(2, 102, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)),
            BytesToHex(protocol::WithCrc({2, protocol::kMbReadHolding, 2, 0, 0})))
      << "nothing before the reply, and the other station's write not executed";
}

TEST(SimOverPty, PortReopensExclusivelyAfterClose) {
  SimProcess sim({"--quiet"});
  for (int round = 0; round < 3; ++round) {
    PtyClient port(sim.device());
    ASSERT_TRUE(port.ok()) << round;
    // What pelk does on open: the simulator holds no lock of its own.
    ASSERT_EQ(flock(port.fd(), LOCK_EX | LOCK_NB), 0) << round;
    const Bytes write = WriteSingle(2, 200, static_cast<std::uint16_t>(round + 1));
    ASSERT_TRUE(port.Write(write));
    EXPECT_EQ(BytesToHex(port.Read(write.size())), BytesToHex(write)) << round;
  }
}

// Opens the device in a child process as a user without the right to
// override TIOCEXCL (nobody, when the test runs as root); optionally sets the
// flag before closing. Returns the errno of the open, 0 on success.
int OpenAsUnprivileged(const std::string& device, bool setExclusiveAndClose) {
  const pid_t pid = fork();
  if (pid == 0) {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) _exit(200);
    const int fd = open(device.c_str(), O_RDWR | O_NOCTTY | O_NONBLOCK);
    if (fd < 0) _exit(errno);
    if (setExclusiveAndClose) ioctl(fd, TIOCEXCL);
    close(fd);
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// pelk sets TIOCEXCL on open. The simulator's own descriptor keeps the
// terminal alive after pelk closes, and with it the flag: without care the
// next open by an ordinary user fails with EBUSY.
TEST(SimOverPty, ExclusiveFlagDoesNotOutliveTheClose) {
  SimProcess sim({"--quiet"});
  ASSERT_FALSE(sim.device().empty());
  if (geteuid() == 0) {
    ASSERT_EQ(chmod(sim.device().c_str(), 0666), 0);
  }
  PtyClient observer(sim.device());  // opened before the flag is set
  ASSERT_TRUE(observer.ok());
  for (int round = 0; round < 2; ++round) {
    ASSERT_EQ(OpenAsUnprivileged(sim.device(), true), 0) << round;
    // One exchange after the close: the simulator sees the close before it
    // answers, so the flag is gone once the reply is here.
    const Bytes write = WriteSingle(2, 200, 1);
    ASSERT_TRUE(observer.Write(write));
    ASSERT_EQ(BytesToHex(observer.Read(write.size())), BytesToHex(write));
    EXPECT_EQ(OpenAsUnprivileged(sim.device(), false), 0) << round;
  }
}

TEST(SimOverPty, CommandLineFaultsReachTheWire) {
  SimProcess sim({"--quiet", "--id", "7", "--stray", "a5", "--bad-check", "--ack-writes"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write(Frame7('M', 7, 102, 9)));
  const Bytes got = port.Read(9);
  ASSERT_EQ(got.size(), 9u);
  EXPECT_EQ(BytesToHex(got), "a5 00 4d 07 00 66 00 09 3c") << "the checksum c3 flipped";
}

TEST(SimOverPty, ForcedException) {
  SimProcess sim({"--quiet", "--exception", "4"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write(ReadHolding(2, 128, 1)));
  EXPECT_EQ(BytesToHex(port.Read(5)), "02 83 04 b0 f3");
}

// ---- what it prints ----

TEST(SimOutput, EachRequestAndAnswerOnATimestampedLine) {
  SimProcess sim({"--pause-after", "3", "--pause", "2"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write({0x52, 0x02, 0x00, 0x80, 0x00, 0x00, 0xD4}));
  ASSERT_EQ(port.Read(8).size(), 8u);
  std::string rx, tx1, tx2;
  ASSERT_TRUE(sim.ReadLine(rx));
  ASSERT_TRUE(sim.ReadLine(tx1));
  ASSERT_TRUE(sim.ReadLine(tx2));
  EXPECT_TRUE(std::regex_match(rx, std::regex(R"(\d+\.\d{3} rx 52 02 00 80 00 00 d4)"))) << rx;
  // The split reply shows as its two pieces.
  EXPECT_TRUE(std::regex_match(tx1, std::regex(R"(\d+\.\d{3} tx 00 52 02)"))) << tx1;
  EXPECT_TRUE(std::regex_match(
      tx2, std::regex(R"(\d+\.\d{3} tx 00 80 [0-9a-f]{2} [0-9a-f]{2} [0-9a-f]{2})")))
      << tx2;
  const Finished end = sim.Terminate();
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
}

TEST(SimOutput, QuietPrintsOnlyTheBanner) {
  SimProcess sim({"--quiet"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write(ReadHolding(2, 128, 1)));
  ASSERT_EQ(port.Read(7).size(), 7u);
  const Finished end = sim.Terminate();
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.out, "") << "the banner was read already";
  EXPECT_EQ(end.err, "");
}

// ---- link and exit ----

class SimLinkEnds : public ::testing::TestWithParam<int> {};

TEST_P(SimLinkEnds, LinkExistsWhileRunningAndGoesOnSignal) {
  TempDir dir;
  const std::string link = dir / "ttySIM";
  SimProcess sim({"--quiet", "--link", link});
  ASSERT_FALSE(sim.device().empty());
  ASSERT_TRUE(IsSymlink(link));
  EXPECT_EQ(LinkTarget(link), sim.device());
  {
    PtyClient port(link);
    ASSERT_TRUE(port.ok());
    ASSERT_TRUE(port.Write(ReadHolding(2, 128, 1)));
    EXPECT_EQ(port.Read(7).size(), 7u);
  }
  const Finished end = sim.Terminate(GetParam());
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_FALSE(IsSymlink(link));
}

INSTANTIATE_TEST_SUITE_P(Signals, SimLinkEnds, ::testing::Values(SIGTERM, SIGINT, SIGHUP));

TEST(SimLink, ReplacesAStaleLink) {
  TempDir dir;
  const std::string link = dir / "ttySIM";
  ASSERT_EQ(symlink("/dev/pts/nonexistent", link.c_str()), 0);
  SimProcess sim({"--quiet", "--link", link});
  ASSERT_FALSE(sim.device().empty());
  EXPECT_EQ(LinkTarget(link), sim.device());
  EXPECT_EQ(sim.Terminate().code, 0);
  EXPECT_FALSE(IsSymlink(link));
}

TEST(SimLink, RefusesToReplaceAFile) {
  TempDir dir;
  const std::string file = dir / "notes";
  std::ofstream(file) << "keep me\n";
  const Finished end = RunToEnd({SimPath(), "--link", file});
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 1);
  EXPECT_EQ(end.out, "");
  EXPECT_EQ(CountLines(end.err), 1) << end.err;
  EXPECT_NE(end.err.find(file), std::string::npos) << end.err;
  std::ifstream in(file);
  std::string kept;
  std::getline(in, kept);
  EXPECT_EQ(kept, "keep me");
}

TEST(SimCommandLine, BadOptionsExitTwoWithOneLine) {
  const std::vector<std::vector<std::string>> cases = {
      {"--bogus"},        {"--id", "256"},   {"--id"},  {"--exception", "0"},
      {"--stray", "xyz"}, {"--delay", "-5"}, {"extra"},
  };
  for (const auto& args : cases) {
    std::vector<std::string> argv = {SimPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    const Finished end = RunToEnd(argv);
    EXPECT_TRUE(end.exited) << args[0];
    EXPECT_EQ(end.code, 2) << args[0];
    EXPECT_EQ(end.out, "") << args[0];
    EXPECT_EQ(CountLines(end.err), 1) << end.err;
    EXPECT_EQ(end.err.rfind("pelk-sim: ", 0), 0u) << end.err;
  }
}

TEST(SimCommandLine, HelpPrintsUsageAndExitsZero) {
  const Finished end = RunToEnd({SimPath(), "--help"});
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0);
  EXPECT_EQ(end.out.rfind("usage: pelk-sim", 0), 0u) << end.out;
  EXPECT_EQ(end.err, "");
}

}  // namespace
}  // namespace pelk::testing
