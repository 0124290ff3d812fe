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

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <string>
#include <vector>

#include "link/posix/posix_serial_port.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "tests/sim/sim_process.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/line.h"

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

// ---- several stations, the echo, the map, the line settings ----

Bytes Pdu(std::initializer_list<std::uint8_t> bytes) {
  return protocol::WithCrc(Bytes(bytes));
}

// The slave side as pelk holds it: a PosixSerialPort, set to a rate and a
// format of the line-format list.
class Master {
 public:
  explicit Master(const std::string& device) : port_(link::PosixSerialPort::OpenPath(device)) {
    if (port_) {
      link::Timeouts t;
      t.readInterval = 20;
      port_->SetTimeouts(t);
    }
  }
  bool ok() const { return port_ != nullptr; }
  bool Set(std::uint32_t baud, const char* format) {
    const auto line = session::LineFromValues(baud, format);
    return line && port_->SetState(*line);
  }
  bool Write(const Bytes& bytes) {
    std::size_t written = 0;
    return port_->Write(bytes.data(), bytes.size(), written) && written == bytes.size();
  }
  // Exactly n bytes, or fewer when the bound passes first.
  Bytes Read(std::size_t n, int boundMs = kSafetyMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(boundMs);
    Bytes got;
    while (got.size() < n && std::chrono::steady_clock::now() < deadline) {
      std::uint8_t buf[256];
      std::size_t k = 0;
      if (!port_->Read(buf, std::min(sizeof buf, n - got.size()), k)) break;
      got.insert(got.end(), buf, buf + k);
    }
    return got;
  }

 private:
  std::unique_ptr<link::PosixSerialPort> port_;
};

TEST(SimStations, EachStationAnswersForItself) {
  SimProcess sim({"--stations", "2,5"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  const Bytes write = WriteSingle(5, 102, 0x55);
  ASSERT_TRUE(port.Write(write));
  EXPECT_EQ(BytesToHex(port.Read(write.size())), BytesToHex(write));
  ASSERT_TRUE(port.Write(ReadHolding(2, 102, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({2, 3, 2, 0, 0}))) << "station 2 is apart";
  ASSERT_TRUE(port.Write(ReadHolding(5, 102, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({5, 3, 2, 0, 0x55})));
  // Station 3 is not on the line: the next answer is the first to arrive.
  std::string line;
  ASSERT_TRUE(port.Write(ReadHolding(3, 102, 1)));
  ASSERT_TRUE(sim.WaitForLine("rx 03 03", line));
  ASSERT_TRUE(port.Write(Frame7('R', 5, 128, 0)));
  const Bytes reply = port.Read(8);
  ASSERT_EQ(reply.size(), 8u) << BytesToHex(reply);
  std::int16_t regVal[protocol::kRegVals] = {};
  ASSERT_EQ(protocol::CheckReply7(reply, regVal), 1) << BytesToHex(reply);
  EXPECT_EQ(reply[2], 5);
  EXPECT_GE(regVal[0], 200) << "register 128 moves on every station";
  EXPECT_LE(regVal[0], 300);
}

TEST(SimStations, BroadcastWritesEveryStationAndIsNotAnswered) {
  SimProcess sim({"--stations", "2,5,17"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write(Pdu({0, 0x0F, 0, 4, 0, 3, 1, 0x05})));  // coils 4 and 6 on
  // Nothing comes back to wait for: the log tells when it was taken as a
  // request, so that the next is not heard as part of it.
  std::string line;
  ASSERT_TRUE(sim.WaitForLine("rx 00 0f", line));
  for (std::uint8_t id : {2, 5, 17}) {
    ASSERT_TRUE(port.Write(Pdu({id, 0x01, 0, 4, 0, 3})));
    EXPECT_EQ(BytesToHex(port.Read(6)), BytesToHex(Pdu({id, 0x01, 1, 0x05})))
        << "station " << int(id) << ", and nothing before it";
  }
}

TEST(SimEcho, EveryRequestComesBackBeforeTheReply) {
  SimProcess sim({"--echo"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  const Bytes read = ReadHolding(2, 102, 1);
  ASSERT_TRUE(port.Write(read));
  EXPECT_EQ(BytesToHex(port.Read(read.size() + 7)),
            BytesToHex(read) + " " + BytesToHex(Pdu({2, 3, 2, 0, 0})));
  // The echo comes from the master's own adapter: for a station that stays
  // silent as well. The next exchange begins right after it.
  const Bytes other = ReadHolding(3, 102, 1);
  ASSERT_TRUE(port.Write(other));
  EXPECT_EQ(BytesToHex(port.Read(other.size())), BytesToHex(other));
  // The echo goes as the bytes come, before the request is whole.
  std::string line;
  ASSERT_TRUE(sim.WaitForLine("echo 03 03", line));
  const Bytes seven = Frame7('r', 2, 102, 0);
  ASSERT_TRUE(port.Write(seven));
  const Bytes got = port.Read(seven.size() + 8);
  ASSERT_EQ(got.size(), 15u) << BytesToHex(got);
  EXPECT_EQ(BytesToHex(Bytes(got.begin(), got.begin() + 7)), BytesToHex(seven));
  EXPECT_EQ(BytesToHex(Bytes(got.begin() + 7, got.end())), "00 72 02 00 66 00 00 da");
}

TEST(SimEcho, PrintedAfterTheRequest) {
  SimProcess sim({"--echo"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  const Bytes read = ReadHolding(2, 102, 1);
  ASSERT_TRUE(port.Write(read));
  ASSERT_EQ(port.Read(read.size() + 7).size(), read.size() + 7);
  std::string rx, echo, tx;
  ASSERT_TRUE(sim.ReadLine(rx));
  ASSERT_TRUE(sim.ReadLine(echo));
  ASSERT_TRUE(sim.ReadLine(tx));
  EXPECT_TRUE(std::regex_match(rx, std::regex(R"(\d+\.\d{3} rx 02 03 00 66 00 01 .. ..)"))) << rx;
  EXPECT_TRUE(std::regex_match(echo, std::regex(R"(\d+\.\d{3} echo 02 03 00 66 00 01 .. ..)")))
      << echo;
  EXPECT_TRUE(std::regex_match(tx, std::regex(R"(\d+\.\d{3} tx 02 03 02 00 00 .. ..)"))) << tx;
}

const char* const kMapText = R"({
  "2": {"input": {"10": 4660}, "coils": {"0": 1, "2": 1, "9": 1}, "discrete": {"1": 1}},
  "7": {"holding": {"128": 0, "129": 9}}
})";

TEST(SimMap, StationsStartWithWhatTheMapHolds) {
  TempDir dir;
  const std::string map = dir / "map.json";
  std::ofstream(map) << kMapText;
  SimProcess sim({"--quiet", "--stations", "2", "--map", map});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.ok());
  ASSERT_TRUE(port.Write(Pdu({2, 0x04, 0, 10, 0, 1})));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({2, 0x04, 2, 0x12, 0x34})));
  ASSERT_TRUE(port.Write(Pdu({2, 0x01, 0, 0, 0, 10})));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({2, 0x01, 2, 0x05, 0x02})));
  ASSERT_TRUE(port.Write(Pdu({2, 0x02, 0, 0, 0, 3})));
  EXPECT_EQ(BytesToHex(port.Read(6)), BytesToHex(Pdu({2, 0x02, 1, 0x02})));
  // Station 7 is only in the map.
  ASSERT_TRUE(port.Write(ReadHolding(7, 129, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({7, 3, 2, 0, 9})));
  // Without --strict every address answers.
  ASSERT_TRUE(port.Write(ReadHolding(7, 130, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({7, 3, 2, 0, 0})));
}

TEST(SimMap, StrictRefusesWhatTheMapDoesNotHold) {
  TempDir dir;
  const std::string map = dir / "map.json";
  std::ofstream(map) << kMapText;
  SimProcess sim({"--quiet", "--map", map, "--strict"});
  PtyClient port(sim.device());
  ASSERT_TRUE(port.Write(ReadHolding(7, 129, 1)));
  EXPECT_EQ(BytesToHex(port.Read(7)), BytesToHex(Pdu({7, 3, 2, 0, 9})));
  // 128 and 129 are held, 130 is not: the merged read is refused whole.
  ASSERT_TRUE(port.Write(ReadHolding(7, 128, 3)));
  EXPECT_EQ(BytesToHex(port.Read(5)), BytesToHex(Pdu({7, 0x83, 2})));
  ASSERT_TRUE(port.Write(ReadHolding(7, 128, 2)));
  EXPECT_EQ(port.Read(9).size(), 9u);
  // Station 2's register 128 moves, but the map does not hold it.
  ASSERT_TRUE(port.Write(ReadHolding(2, 128, 1)));
  EXPECT_EQ(BytesToHex(port.Read(5)), BytesToHex(Pdu({2, 0x83, 2})));
  ASSERT_TRUE(port.Write(Pdu({2, 0x05, 0, 1, 0xFF, 0})));
  EXPECT_EQ(BytesToHex(port.Read(5)), BytesToHex(Pdu({2, 0x85, 2})));
  ASSERT_TRUE(port.Write(Pdu({2, 0x05, 0, 2, 0, 0})));
  EXPECT_EQ(BytesToHex(port.Read(8)), BytesToHex(Pdu({2, 0x05, 0, 2, 0, 0})));
}

TEST(SimMap, BadMapExits64WithOneLineNamingTheKey) {
  TempDir dir;
  const std::string map = dir / "map.json";
  std::ofstream(map) << R"({"2": {"holding": {"128": 250}}, "5": {"coils": {"3": 7}}})";
  const struct {
    std::string file;
    std::vector<std::string> mentions;
  } cases[] = {
      {map, {map, "station \"5\"", "table \"coils\"", "key \"3\""}},
      {dir / "missing.json", {"missing.json"}},
  };
  for (const auto& c : cases) {
    const Finished end = RunToEnd({SimPath(), "--map", c.file});
    EXPECT_TRUE(end.exited);
    EXPECT_EQ(end.code, 64);
    EXPECT_EQ(end.out, "") << "no banner: no pseudo-terminal was made";
    EXPECT_EQ(CountLines(end.err), 1) << end.err;
    EXPECT_EQ(end.err.rfind("pelk-sim: --map: ", 0), 0u) << end.err;
    for (const std::string& m : c.mentions)
      EXPECT_NE(end.err.find(m), std::string::npos) << end.err;
  }
}

// The simulator listens at 19200 E_81. What it can tell on a pseudo-terminal
// is the rate, the stop bits and odd parity; none and even look alike.
TEST(SimLineSettings, AnswersOnlyAtItsRateAndFormat) {
  SimProcess sim({"--baud", "19200", "--format", "E_81"});
  ASSERT_FALSE(sim.device().empty());
  Master master(sim.device());
  ASSERT_TRUE(master.ok());
  const Bytes read = ReadHolding(2, 102, 1);
  const std::string reply = BytesToHex(Pdu({2, 3, 2, 0, 0}));

  ASSERT_TRUE(master.Set(19200, "E_81"));
  ASSERT_TRUE(master.Write(read));
  EXPECT_EQ(BytesToHex(master.Read(7)), reply);

  const struct {
    std::uint32_t baud;
    const char* format;
    const char* seen;
  } others[] = {
      {9600, "E_81", "9600 N_81/E_81"},
      {19200, "O_81", "19200 O_81"},
      {19200, "E_82", "19200 N_82/E_82"},
  };
  for (const auto& o : others) {
    ASSERT_TRUE(master.Set(o.baud, o.format)) << o.format;
    ASSERT_TRUE(master.Write(read));
    std::string line;
    ASSERT_TRUE(sim.WaitForLine(" line ", line)) << o.format;
    EXPECT_NE(line.find(std::string(o.seen) + " is not 19200 E_81: not heard"), std::string::npos)
        << line;
    // Back at the simulator's settings the reply is the first to arrive.
    ASSERT_TRUE(master.Set(19200, "E_81"));
    ASSERT_TRUE(master.Write(read));
    EXPECT_EQ(BytesToHex(master.Read(7)), reply) << o.baud << " " << o.format;
  }

  ASSERT_TRUE(master.Set(19200, "N_81"));
  ASSERT_TRUE(master.Write(read));
  EXPECT_EQ(BytesToHex(master.Read(7)), reply) << "none reads as even on a pseudo-terminal";
}

TEST(SimLineSettings, GarbleSendsNoiseAtOtherSettings) {
  SimProcess sim({"--quiet", "--baud", "19200", "--format", "O_82", "--garble"});
  Master master(sim.device());
  ASSERT_TRUE(master.ok());
  ASSERT_TRUE(master.Set(9600, "O_82"));
  // Two requests in a row: noise longer than Noise() says would show at the
  // start of the second.
  for (const Bytes& request : {ReadHolding(2, 102, 1), WriteSingle(2, 102, 7)}) {
    const Bytes noise = sim::Noise(request);
    ASSERT_TRUE(master.Write(request));
    EXPECT_EQ(BytesToHex(master.Read(noise.size())), BytesToHex(noise));
  }
  ASSERT_TRUE(master.Set(19200, "O_82"));
  ASSERT_TRUE(master.Write(ReadHolding(2, 102, 1)));
  EXPECT_EQ(BytesToHex(master.Read(7)), BytesToHex(Pdu({2, 3, 2, 0, 0})))
      << "the write at the wrong settings was not carried out";
}

// Paced, the bytes go out one by one: they must still arrive whole and in
// order. How long they take is the character time's table, not measured here.
TEST(SimPace, PacedRepliesAndEchoArriveWhole) {
  SimProcess sim({"--quiet", "--pace", "--echo", "--stations", "2,5"});
  Master master(sim.device());
  ASSERT_TRUE(master.ok());
  ASSERT_TRUE(master.Set(38400, "E_81"));
  const Bytes write = Pdu({5, 0x10, 0, 100, 0, 3, 6, 0, 1, 0, 2, 0, 3});
  ASSERT_TRUE(master.Write(write));
  const std::string ack = BytesToHex(Pdu({5, 0x10, 0, 100, 0, 3}));
  EXPECT_EQ(BytesToHex(master.Read(write.size() + 8)), BytesToHex(write) + " " + ack);
  const Bytes read = ReadHolding(5, 100, 3);
  ASSERT_TRUE(master.Write(read));
  EXPECT_EQ(BytesToHex(master.Read(read.size() + 11)),
            BytesToHex(read) + " " + BytesToHex(Pdu({5, 3, 6, 0, 1, 0, 2, 0, 3})));
  ASSERT_TRUE(master.Set(115200, "O_82"));
  ASSERT_TRUE(master.Write(Pdu({2, 0x11})));
  EXPECT_EQ(BytesToHex(master.Read(4 + 7)),
            BytesToHex(Pdu({2, 0x11})) + " " + BytesToHex(Pdu({2, 0x11, 2, 2, 0xFF})));
}

}  // namespace
}  // namespace pelk::testing
