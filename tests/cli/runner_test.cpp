// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli's runner on virtual time with the simulated port: the poll of
// --repeat, the worst outcome deciding the status, Ctrl-C and a vanished
// reader ending a run with the port closed, a sampling run that starts
// without replies, and the open failures.

#include "tools/pelk-cli/runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <initializer_list>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "files/sys_calls.h"
#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "tests/files/failing_calls.h"
#include "tests/support/capture.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_clock.h"
#include "tools/pelk-cli/options.h"

namespace pelk::cli {
namespace {

using testing::SimDevice;

using testing::Capture;

std::vector<std::string> FileLines(const std::string& path) {
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  return lines;
}

// A seven-byte reply: 00, the letter, the ID, the address and the value high
// byte first, the checksum.
std::string Reply7(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  std::vector<std::uint8_t> b = {0x00,
                                 static_cast<std::uint8_t>(letter),
                                 id,
                                 static_cast<std::uint8_t>(address >> 8),
                                 static_cast<std::uint8_t>(address),
                                 static_cast<std::uint8_t>(value >> 8),
                                 static_cast<std::uint8_t>(value)};
  b.push_back(protocol::Checksum8(std::span<const std::uint8_t>(b).subspan(1, 6)));
  return protocol::BytesToHex(b);
}

std::string Hex(const std::vector<std::uint8_t>& bytes) {
  return protocol::BytesToHex(bytes);
}

// A device on a clock of its own, for runs that end by cancelling the clock
// (a port that hangs up, a log that fails), after which that clock waits no
// more.
struct Bench {
  testing::VirtualClock clock;
  testing::SimPortOpener ports{clock};
  SimDevice& device = ports.Add("ttyX");
  Options options;
  Capture out, err;

  Bench() { device.controller.set_reg(128, 250); }
  int Run(const std::vector<std::string>& args) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options = parsed.options;
    return Runner(options, clock, ports, out.file(), err.file()).Run();
  }
};

class CliRunner : public ::testing::Test {
 protected:
  CliRunner() : ports_(clock_), device_(ports_.Add("ttyX")) {
    device_.controller.set_reg(128, 250);
  }

  int Run(const std::vector<std::string>& args, std::FILE* out = nullptr) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    return Runner(options_, clock_, ports_, out != nullptr ? out : out_.file(), err_.file()).Run();
  }
  int RunTo(const std::vector<std::string>& args, Capture& out, Capture& err) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    return Runner(options_, clock_, ports_, out.file(), err.file()).Run();
  }

  testing::VirtualClock clock_;
  testing::SimPortOpener ports_;
  SimDevice& device_;
  Options options_;
  Capture out_, err_;
};

TEST_F(CliRunner, RepeatPollsOnOneOpenWithTheIntervalBetween) {
  EXPECT_EQ(Run({"--json", "--repeat", "3", "--interval", "100", "ttyX", "read", "128"}), 0);
  const auto lines = out_.Lines();
  ASSERT_EQ(lines.size(), 3u) << out_.Text();
  for (const std::string& line : lines) {
    EXPECT_NE(line.find("\"outcome\":\"ok\",\"values\":[250]"), std::string::npos) << line;
  }
  ASSERT_EQ(device_.written.size(), 3u);
  const auto gap1 = device_.written[1].at - device_.written[0].at;
  const auto gap2 = device_.written[2].at - device_.written[1].at;
  EXPECT_EQ(gap1, gap2);
  // The exchange's own waits (10 ms, then passes of 10 ms), then the interval.
  EXPECT_GE(gap1, 100u + 20u);
  EXPECT_FALSE(device_.held) << "the port is closed at the end";
  EXPECT_EQ(err_.Text(), "");
}

// Each row: MODBUS replies to successive reads, and the status they leave.
TEST_F(CliRunner, WorstOutcomeOfARunDecidesTheStatus) {
  const std::string ok = protocol::BytesToHex(protocol::WithCrc({0x02, 0x03, 0x02, 0x00, 0xfa}));
  const std::string exception = protocol::BytesToHex(protocol::WithCrc({0x02, 0x83, 0x02}));
  std::string bad = ok;
  bad.back() = bad.back() == '0' ? '1' : '0';  // a CRC that does not match
  const std::string none = "";
  const struct {
    std::vector<std::string> replies;
    int status;
  } rows[] = {
      {{ok, ok}, 0},         {{ok, exception, ok}, 3},    {{exception, bad}, 2},
      {{bad, exception}, 2}, {{exception, none, bad}, 1}, {{none, ok}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.replies));
    for (const std::string& r : row.replies) device_.Reply(r);
    const std::string n = std::to_string(row.replies.size());
    EXPECT_EQ(Run({"-m", "-q", "--repeat", n, "--interval", "0", "ttyX", "read", "128"}),
              row.status);
    EXPECT_TRUE(device_.scripted.empty());
  }
}

TEST_F(CliRunner, CtrlCEndsAnEndlessPollAtOnceWithThePortClosed) {
  bool heldWhilePolling = false;
  clock_.At(1000, [&] {
    heldWhilePolling = device_.held;
    clock_.Cancel();
  });
  EXPECT_EQ(Run({"--repeat", "0", "--interval", "50", "ttyX", "read", "128"}), 0);
  EXPECT_TRUE(heldWhilePolling);
  EXPECT_FALSE(device_.held);
  const std::size_t polls = device_.written.size();
  EXPECT_GE(polls, 5u);
  // Every exchange that ended was reported; the one cut short was not.
  const auto lines = out_.Lines();
  EXPECT_GE(lines.size(), polls - 1);
  EXPECT_LE(lines.size(), polls);
  for (const std::string& line : lines) EXPECT_EQ(line, "128: 250");
  EXPECT_EQ(clock_.Now(), 1000u) << "nothing more waits after the cancel";
}

TEST_F(CliRunner, OutputThatCannotBeWrittenEndsTheRun) {
  std::FILE* full = std::fopen("/dev/full", "w");
  if (full == nullptr) GTEST_SKIP() << "no /dev/full";
  EXPECT_EQ(Run({"--repeat", "0", "--interval", "0", "ttyX", "read", "128"}, full), kStatusOutput);
  std::fclose(full);
  EXPECT_EQ(device_.written.size(), 1u);
  EXPECT_FALSE(device_.held);
  EXPECT_NE(err_.Text().find("pelk-cli: output: "), std::string::npos) << err_.Text();
}

// The first sample gets no replies: its value and the extremes stay null;
// the next is good and starts the extremes.
TEST_F(CliRunner, SamplingRunReportsEachSample) {
  device_.controller.set_reg(156, static_cast<std::uint16_t>(-2));
  device_.controller.set_reg(155, 0x4000);
  device_.answers = false;
  clock_.At(700, [&] { device_.answers = true; });  // inside the first 500 ms wait
  EXPECT_EQ(Run({"--json", "ttyX", "sample", "2"}), 1);
  const auto lines = out_.Lines();
  ASSERT_EQ(lines.size(), 2u) << out_.Text();
  EXPECT_NE(lines[0].find("\"sample\":0,\"outcome\":\"no reply\",\"value\":null,\"highest\":null,"
                          "\"lowest\":null,\"reads\":[{\"address\":156,\"outcome\":\"no reply\""),
            std::string::npos)
      << lines[0];
  EXPECT_NE(lines[1].find("\"sample\":1,\"outcome\":\"ok\",\"value\":-1.75,\"highest\":-1.75,"
                          "\"lowest\":-1.75,\"reads\":[{\"address\":156,\"outcome\":\"ok\","
                          "\"values\":[-2],\"request\":\"52 02 00 9c 00 00 f0\""),
            std::string::npos)
      << lines[1];
  EXPECT_NE(lines[1].find("{\"address\":155,\"outcome\":\"ok\",\"values\":[16384],"
                          "\"request\":\"52 02 00 9b 00 00 ef\""),
            std::string::npos)
      << lines[1];
  ASSERT_EQ(device_.written.size(), 5u) << "two failed reads, then three: the integer part again";
  EXPECT_GE(device_.written[2].at - device_.written[1].at, 500u) << "500 ms between samples";
}

// The opening test lists, in the order tried, each port that opens; a held
// one does not open. Nothing is sent. (The listing of a system's devices
// without opening them is in cli_scan_test.)
TEST_F(CliRunner, ScanOpenTestListsThePortsThatOpen) {
  ports_.Add("ttyACM9");
  ports_.Add("COM3");
  ports_.Add("ttyUSB0").held = true;
  // A system without serial devices in sysfs: only the opening test finds any.
  ScanSources none;
  none.roots = {"/nonexistent/sys/class/tty", "/nonexistent/dev", "/nonexistent/dev/by-id"};
  const Options o = ParseCommandLine({"--json", "scan", "--open-test"}).options;
  EXPECT_EQ(Runner(o, clock_, ports_, out_.file(), err_.file(), none).Run(), 0);
  EXPECT_EQ(out_.Text(),
            "{\"port\":\"COM3\",\"path\":\"/nonexistent/dev/ttyS2\",\"description\":\"\","
            "\"by_id\":\"\",\"tested\":true,\"permitted\":true}\n"
            "{\"port\":\"ttyACM9\",\"path\":\"/nonexistent/dev/ttyACM9\",\"description\":\"\","
            "\"by_id\":\"\",\"tested\":true,\"permitted\":true}\n");
  Capture csv;
  const Options c = ParseCommandLine({"scan", "--csv", "--open-test"}).options;
  EXPECT_EQ(Runner(c, clock_, ports_, csv.file(), err_.file(), none).Run(), 0);
  EXPECT_EQ(csv.Text(),
            "port,path,description,by_id,tested,permitted,reason\r\n"
            "COM3,/nonexistent/dev/ttyS2,,,true,true,\r\n"
            "ttyACM9,/nonexistent/dev/ttyACM9,,,true,true,\r\n");
  EXPECT_TRUE(device_.written.empty());
  EXPECT_FALSE(ports_.Find("COM3")->held) << "closed again at once";

  // Without the test nothing opens, and here nothing is listed: status 1.
  Capture out, err;
  const Options plain = ParseCommandLine({"scan"}).options;
  EXPECT_EQ(Runner(plain, clock_, ports_, out.file(), err.file(), none).Run(), 1);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(err.Text(), "pelk-cli: scan: no serial devices found\n");
}

TEST_F(CliRunner, OpenFailuresGiveStatusFourWithTheBoxText) {
  const struct {
    const char* name;
    void (*fault)(SimDevice&);
    const char* text;
  } rows[] = {
      {"ttyA", [](SimDevice& d) { d.held = true; }, "pelk-cli: ttyA: Open com port error!!"},
      {"ttyB", [](SimDevice& d) { d.failSetState = true; }, "pelk-cli: ttyB: com port set error!!"},
      {"ttyC", [](SimDevice& d) { d.failSetTimeouts = true; },
       "pelk-cli: ttyC: com port timeouts error!!"},
      {"ttyD", nullptr, "pelk-cli: ttyD: Open com port error!!"},  // no such port
  };
  for (const auto& row : rows) {
    SimDevice* d = row.fault != nullptr ? &ports_.Add(row.name) : nullptr;
    if (d != nullptr) row.fault(*d);
    Capture err;
    const Options o = ParseCommandLine({row.name, "write", "1", "2"}).options;
    EXPECT_EQ(Runner(o, clock_, ports_, out_.file(), err.file()).Run(), kStatusPort) << row.text;
    EXPECT_EQ(err.Text().rfind(row.text, 0), 0u) << err.Text();
    if (d != nullptr) {
      EXPECT_TRUE(d->written.empty());
    }
  }
  EXPECT_EQ(out_.Text(), "");
}

// --log appends the traffic record's CSV as the exchanges happen; --rs485
// asks the driver for its RS-485 mode, and a driver without it fails the
// open like a refused setting.
TEST_F(CliRunner, LogAndRs485) {
  const std::string path = ::testing::TempDir() + "/pelk-cli-log.csv";
  std::remove(path.c_str());
  {
    Capture err;
    const Options o = ParseCommandLine({"--log", path, "ttyX", "read", "128"}).options;
    EXPECT_EQ(Runner(o, clock_, ports_, out_.file(), err.file()).Run(), kStatusOk) << err.Text();
  }
  std::ifstream in(path);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  ASSERT_EQ(lines.size(), 4u) << "header, opened, the read, closed";
  EXPECT_EQ(lines[0].rfind("time,elapsed_s,protocol,request,reply,outcome", 0), 0u);
  EXPECT_NE(lines[2].find("52 02 00 80 00 00 d4"), std::string::npos) << lines[2];
  EXPECT_NE(lines[2].find(",ok,"), std::string::npos) << lines[2];

  Capture err;
  Options o = ParseCommandLine({"--rs485", "ttyX", "read", "128"}).options;
  EXPECT_EQ(Runner(o, clock_, ports_, out_.file(), err.file()).Run(), kStatusPort);
  EXPECT_NE(err.Text().find("com port set error!!"), std::string::npos) << err.Text();
  device_.rs485Capable = true;
  EXPECT_EQ(Runner(o, clock_, ports_, out_.file(), err.file()).Run(), kStatusOk);
  EXPECT_FALSE(device_.rs485) << "closing gives the driver its own setting back";

  o = ParseCommandLine({"--log", "/nonexistent-dir/x.csv", "ttyX", "read", "128"}).options;
  Capture err2;
  EXPECT_EQ(Runner(o, clock_, ports_, out_.file(), err2.file()).Run(), kStatusOutput);
  EXPECT_NE(err2.Text().find("No such file"), std::string::npos) << err2.Text();
}

// A sampling run's --csv is the trend window's run file.
TEST_F(CliRunner, SampleCsvIsTheRunFile) {
  device_.controller.set_reg(156, 25);
  device_.controller.set_reg(155, 0x4000);
  Capture err;
  const Options o = ParseCommandLine({"--csv", "ttyX", "sample", "3"}).options;
  clock_.After(50 + 600, [&] { device_.controller.faults().silent = true; });
  Runner(o, clock_, ports_, out_.file(), err.file()).Run();
  std::vector<std::string> lines;
  std::istringstream in(out_.Text());
  for (std::string l; std::getline(in, l);) lines.push_back(l.substr(0, l.find('\r')));
  std::vector<std::string> rows;
  for (const std::string& l : lines) {
    if (!l.starts_with("#")) rows.push_back(l);
  }
  ASSERT_EQ(rows.size(), 4u) << out_.Text();
  EXPECT_EQ(rows[0], "time,elapsed_s,sample,integer,fraction,value,highest,lowest,outcome");
  EXPECT_NE(rows[1].find(",0,25,16384,25.25,25.25,25.25,ok"), std::string::npos) << rows[1];
  EXPECT_NE(rows[3].find(",2,,,,25.25,25.25,failed"), std::string::npos) << rows[3];
  EXPECT_NE(out_.Text().find("# port,ttyX"), std::string::npos);
}

// Replies that pass their check but answer something else: a reply from
// station 3 to a poll of station 2, a write's reply that echoes another
// address, a seven-byte reply for another register. The output, the status
// and the --log agree on the record's verdict.
TEST_F(CliRunner, RepliesThatAnswerAnotherRequestGiveStatusTwoEverywhere) {
  const std::string path = ::testing::TempDir() + "/pelk-cli-another.csv";
  const std::string station3 = Hex(protocol::WithCrc({0x03, 0x03, 0x02, 0x00, 0xfa}));
  const std::string address129 = Hex(protocol::WithCrc({0x02, 0x06, 0x00, 0x81, 0x00, 0x05}));
  const struct {
    std::vector<std::string> args;
    std::string reply;
    std::string problem;
  } rows[] = {
      {{"-m", "ttyX", "read", "128"}, station3, "read 128: answers another request " + station3},
      {{"-m", "ttyX", "write", "128", "5"},
       address129,
       "write 128: answers another request " + address129},
      {{"ttyX", "read", "128"},
       Reply7('R', 2, 129, 250),
       "read 128: answers another request " + Reply7('R', 2, 129, 250)},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.problem);
    std::remove(path.c_str());
    std::vector<std::string> args = {"--log", path};
    args.insert(args.end(), row.args.begin(), row.args.end());
    device_.Reply(row.reply);
    Capture out, err;
    EXPECT_EQ(RunTo(args, out, err), 2);
    EXPECT_EQ(out.Text(), "");
    EXPECT_EQ(err.Text(), "pelk-cli: " + row.problem + "\n");
    const std::vector<std::string> log = FileLines(path);
    ASSERT_EQ(log.size(), 4u) << "header, opened, the exchange, closed";
    EXPECT_NE(log[2].find("," + row.reply + ",answers another request,"), std::string::npos)
        << log[2];

    args.insert(args.begin(), "--json");
    device_.Reply(row.reply);
    Capture json, jsonErr;
    EXPECT_EQ(RunTo(args, json, jsonErr), 2);
    EXPECT_NE(json.Text().find("\"outcome\":\"answers another request\","), std::string::npos)
        << json.Text();
    EXPECT_EQ(jsonErr.Text(), "");
    EXPECT_TRUE(device_.scripted.empty());
  }
}

// The adapter is pulled out during a run: pelk-cli says so, stops at the
// next exchange and gives status 4; the log records the hang-up.
TEST(CliRunnerBench, AdapterPulledOutDuringARunGivesStatusFour) {
  const std::string path = ::testing::TempDir() + "/pelk-cli-hangup.csv";
  const std::vector<std::string> rows[] = {
      {"--repeat", "0", "--interval", "100", "ttyX", "read", "128"},
      {"-m", "--repeat", "0", "--interval", "100", "ttyX", "write", "5", "6"},
      // A frame that awaits no reply: the port is looked at after it.
      {"--repeat", "0", "--interval", "100", "ttyX", "modify", "5", "6"},
      {"--json", "ttyX", "sample"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    std::remove(path.c_str());
    Bench b;
    constexpr std::uint64_t kAt = 1000;
    b.clock.At(kAt, [&] { b.device.unplugged = true; });
    std::vector<std::string> args = {"--log", path};
    args.insert(args.end(), row.begin(), row.end());
    EXPECT_EQ(b.Run(args), kStatusPort);
    const std::string said = "pelk-cli: ttyX: disconnected\n";
    const std::string text = b.err.Text();
    ASSERT_GE(text.size(), said.size()) << text;
    EXPECT_EQ(text.find(said), text.size() - said.size()) << "said once, last: " << text;
    EXPECT_GE(b.device.written.size(), 3u);
    EXPECT_FALSE(b.device.held);
    EXPECT_LT(b.clock.Now(), kAt + 1000) << "the run ends with the exchange that found it gone";
    const std::vector<std::string> log = FileLines(path);
    ASSERT_GE(log.size(), 3u);
    EXPECT_NE(log[log.size() - 2].find(",hang-up,"), std::string::npos) << log[log.size() - 2];
  }
}

// A driver that fails the writes, the device still there: every exchange is
// "not sent", never "no reply"; pelk-cli says why once and gives status 4,
// in the form's timing and the fast way alike.
TEST(CliRunnerBench, WritesThatFailGiveStatusFourWithTheReason) {
  const std::vector<std::string> rows[] = {
      {"ttyX", "read", "128"},
      {"--fast", "-m", "--repeat", "2", "--interval", "0", "ttyX", "read", "128"},
      {"--json", "ttyX", "modify", "5", "6"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row));
    Bench b;
    b.device.failWrites = true;
    EXPECT_EQ(b.Run(row), kStatusPort);
    const std::string said = "pelk-cli: COM1: the write failed: Input/output error\n";
    const std::string text = b.err.Text();
    ASSERT_GE(text.size(), said.size()) << text;
    EXPECT_EQ(text.find(said), text.size() - said.size()) << "said once, last: " << text;
    EXPECT_EQ(b.out.Text().find("no reply"), std::string::npos) << b.out.Text();
  }
}

// The --log file fails part-way (a full disk): the run stops at the entry
// that did not go in and the status is 74 with the reason; so does a close
// that reports a lost write.
TEST(CliRunnerBench, LogThatCannotBeWrittenEndsTheRunWith74) {
  const std::string path = ::testing::TempDir() + "/pelk-cli-full.csv";
  std::remove(path.c_str());
  {
    Bench b;
    // The header, the port opened and the first read go in.
    files::ScopedSysCalls full(files::testing::WritesFailAfter(3, ENOSPC));
    EXPECT_EQ(b.Run({"--log", path, "--repeat", "0", "--interval", "100", "ttyX", "read", "128"}),
              kStatusOutput);
    EXPECT_EQ(b.err.Text(),
              "pelk-cli: --log: cannot write " + path + ": No space left on device\n");
    EXPECT_EQ(b.device.written.size(), 2u);
    EXPECT_FALSE(b.device.held);
  }
  EXPECT_EQ(FileLines(path).size(), 3u);

  std::remove(path.c_str());
  Bench b;
  {
    files::ScopedSysCalls lost(files::testing::CloseFails(EIO));
    EXPECT_EQ(b.Run({"--log", path, "ttyX", "read", "128"}), kStatusOutput);
  }
  EXPECT_EQ(b.err.Text(), "pelk-cli: --log: cannot write " + path + ": Input/output error\n");
  EXPECT_EQ(b.out.Text(), "128: 250\n");
}

// A MODBUS write to ID 0 reaches every station and none answers: no reply is
// polled for, the record says "not awaited", and the status is 0.
TEST_F(CliRunner, BroadcastWriteAwaitsNoReply) {
  const std::string path = ::testing::TempDir() + "/pelk-cli-broadcast.csv";
  const struct {
    std::vector<std::string> values;
    std::string request;
  } rows[] = {
      {{"5", "6"}, Hex(protocol::WithCrc({0x00, 0x06, 0x00, 0x05, 0x00, 0x06}))},
      {{"5", "6", "-1"},
       Hex(protocol::WithCrc({0x00, 0x10, 0x00, 0x05, 0x00, 0x02, 0x04, 0x00, 0x06, 0xff, 0xff}))},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.request);
    std::remove(path.c_str());
    device_.written.clear();
    std::vector<std::string> args = {"--json", "--log", path, "-m", "-i", "0", "ttyX", "write"};
    args.insert(args.end(), row.values.begin(), row.values.end());
    const std::uint64_t start = clock_.Now();
    Capture out, err;
    EXPECT_EQ(RunTo(args, out, err), 0) << err.Text();
    EXPECT_NE(out.Text().find("\"id\":0,\"address\":5,\"outcome\":\"sent\""), std::string::npos)
        << out.Text();
    EXPECT_NE(out.Text().find("\"request\":\"" + row.request + "\",\"reply\":\"\""),
              std::string::npos)
        << out.Text();
    ASSERT_EQ(device_.written.size(), 1u);
    // The open's 50 ms, then the turnaround delay of 100 ms; no reply poll.
    EXPECT_EQ(clock_.Now() - start, 50u + 100u);
    const std::vector<std::string> log = FileLines(path);
    ASSERT_EQ(log.size(), 4u);
    EXPECT_NE(log[2].find("," + row.request + ",,not awaited,"), std::string::npos) << log[2];
  }
}

// Where the integer part moves between the reads, the sample reads the
// fraction again, and all four reads are reported; the fraction register
// shows unsigned.
TEST_F(CliRunner, SampleReportsEveryReadWithTheFractionUnsigned) {
  device_.Reply(Reply7('R', 2, 156, 25));
  device_.Reply(Reply7('R', 2, 155, 61123));
  device_.Reply(Reply7('R', 2, 156, 26));
  device_.Reply(Reply7('R', 2, 155, 32768));
  EXPECT_EQ(Run({"--json", "ttyX", "sample", "1"}), 0);
  const std::string line = out_.Text();
  std::size_t at = 0;
  for (const char* read : {"{\"address\":156,\"outcome\":\"ok\",\"values\":[25],",
                           "{\"address\":155,\"outcome\":\"ok\",\"values\":[61123],",
                           "{\"address\":156,\"outcome\":\"ok\",\"values\":[26],",
                           "{\"address\":155,\"outcome\":\"ok\",\"values\":[32768],"}) {
    at = line.find(read, at);
    ASSERT_NE(at, std::string::npos) << read << " in " << line;
  }
  EXPECT_NE(line.find("\"value\":26.5,"), std::string::npos) << line;
  EXPECT_EQ(device_.written.size(), 4u);
}

// A JSON member's text as pelk-cli writes it: from after "name": to the next
// comma or brace outside an array.
std::string Member(const std::string& line, const std::string& name) {
  const std::string key = "\"" + name + "\":";
  const std::size_t at = line.find(key);
  if (at == std::string::npos) return "<missing>";
  std::size_t end = at + key.size();
  int depth = 0;
  for (; end < line.size(); ++end) {
    const char c = line[end];
    if (c == '[') ++depth;
    if (c == ']') --depth;
    if (depth == 0 && (c == ',' || c == '}')) break;
  }
  return line.substr(at + key.size(), end - at - key.size());
}

// --fast takes a reply the moment it is whole: no 50 ms after the open, no
// 10 ms before the first look, no passes. response_ms is in the JSON either
// way, and null without a reply.
TEST_F(CliRunner, FastWayTakesTheReplyAsItCompletes) {
  device_.Reply(Reply7('R', 2, 128, 250), 7);
  std::uint64_t start = clock_.Now();
  EXPECT_EQ(Run({"--json", "ttyX", "read", "128"}), 0);
  const std::uint64_t windowWay = clock_.Now() - start;
  EXPECT_GE(windowWay, 50u + 10u + 10u);
  const std::string formLine = out_.Lines().at(0);
  EXPECT_NE(Member(formLine, "response_ms"), "null") << formLine;
  EXPECT_GE(std::stoi(Member(formLine, "response_ms")), 7) << formLine;

  device_.Reply(Reply7('R', 2, 128, 250), 7);
  Capture out, err;
  start = clock_.Now();
  EXPECT_EQ(RunTo({"--fast", "--json", "ttyX", "read", "128"}, out, err), 0) << err.Text();
  EXPECT_EQ(clock_.Now() - start, 7u) << "the reply's 7 ms and nothing else";
  EXPECT_EQ(Member(out.Text(), "response_ms"), "7") << out.Text();
  EXPECT_EQ(Member(out.Text(), "values"), "[250]") << out.Text();

  // No reply: the time-out, after the settling wait asked for.
  device_.answers = false;
  Capture none, noneErr;
  start = clock_.Now();
  EXPECT_EQ(RunTo({"--fast", "--timeout", "300", "--settle", "40", "--json", "ttyX", "read", "128"},
                  none, noneErr),
            1);
  EXPECT_EQ(clock_.Now() - start, 40u + 300u);
  EXPECT_EQ(Member(none.Text(), "outcome"), "\"no reply\"") << none.Text();
  EXPECT_EQ(Member(none.Text(), "response_ms"), "null") << none.Text();
}

TEST_F(CliRunner, FastWayKeepsTheRequestGap) {
  EXPECT_EQ(Run({"--fast", "--request-gap", "30", "--repeat", "3", "--interval", "0", "-q", "ttyX",
                 "read", "128"}),
            0);
  ASSERT_EQ(device_.written.size(), 3u);
  // The model answers at once: the gap is all the silence there is.
  EXPECT_EQ(device_.written[1].at - device_.written[0].at, 30u);
  EXPECT_EQ(device_.written[2].at - device_.written[1].at, 30u);
}

// Each row: what the adapter hears after the request (its echo and the
// reply), the outcome and the status; the big read takes the same way.
TEST_F(CliRunner, FastWayStatusesWithAndWithoutTheEcho) {
  const std::string request = "02 03 00 80 00 01 85 d1";
  const std::string reply = "02 03 02 00 fa 7c 07";
  const std::string exception = Hex(protocol::WithCrc({0x02, 0x83, 0x02}));
  std::string bad = reply;
  bad.back() = '8';
  const struct {
    std::vector<std::string> options;
    std::string heard;  // empty: nothing at all
    std::string outcome;
    int status;
  } rows[] = {
      {{}, reply, "ok", 0},
      {{}, "", "no reply", 1},
      {{}, bad, "bad check", 2},
      {{}, exception, "exception", 3},
      {{"--echo"}, request + " " + reply, "ok", 0},
      {{"--echo"}, "02 03 00 81 00 01 d4 11 " + reply, "echo differs", 2},
      {{"--echo"}, "", "echo missing", 2},
      {{"--echo"}, request + " " + exception, "exception", 3},
      {{"--echo"}, request, "no reply", 1},
  };
  device_.answers = false;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.heard + " " + ::testing::PrintToString(row.options));
    if (!row.heard.empty()) device_.Reply(row.heard, 2);
    std::vector<std::string> args = {"--fast", "--timeout", "100", "-m", "--json"};
    args.insert(args.end(), row.options.begin(), row.options.end());
    args.insert(args.end(), {"ttyX", "read", "128"});
    Capture out, err;
    EXPECT_EQ(RunTo(args, out, err), row.status) << out.Text();
    EXPECT_EQ(Member(out.Text(), "outcome"), "\"" + row.outcome + "\"") << out.Text();
    EXPECT_EQ(Member(out.Text(), "request"), "\"" + request + "\"");
    EXPECT_TRUE(device_.scripted.empty());
  }
  // Human output says what went wrong on stderr.
  device_.Reply("02 03 00 81 00 01 d4 11 " + reply, 2);
  Capture out, err;
  EXPECT_EQ(RunTo({"--fast", "--echo", "-m", "ttyX", "read", "128"}, out, err), 2);
  EXPECT_EQ(out.Text(), "");
  EXPECT_EQ(err.Text().rfind("pelk-cli: read 128: echo differs", 0), 0u) << err.Text();
}

// Reads beyond the window's four registers, and the other tables, as one
// request each: the values as the model holds them.
TEST_F(CliRunner, FastReadsOfEveryTableToTheirLimits) {
  sim::Controller& c = device_.controller;
  for (std::uint16_t k = 0; k < 2000; ++k) {
    c.set_value(sim::Table::kCoils, k, k % 3 == 0);
    c.set_value(sim::Table::kDiscrete, k, k % 5 == 0);
  }
  for (std::uint16_t k = 0; k < 125; ++k) {
    c.set_reg(k, static_cast<std::uint16_t>(1000 + k));
    c.set_value(sim::Table::kInput, k, static_cast<std::uint16_t>(-k));
  }
  const struct {
    std::uint8_t function;
    std::uint16_t count;
    std::int32_t (*value)(int k);
  } rows[] = {
      {3, 125, [](int k) { return 1000 + k; }},
      {4, 125, [](int k) { return -k; }},
      {1, 2000, [](int k) { return k % 3 == 0 ? 1 : 0; }},
      {2, 2000, [](int k) { return k % 5 == 0 ? 1 : 0; }},
      {2, 13, [](int k) { return k % 5 == 0 ? 1 : 0; }},  // a byte not full
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(static_cast<int>(row.function));
    device_.written.clear();
    Capture out, err;
    const std::string n = std::to_string(row.count);
    EXPECT_EQ(RunTo({"--fast", "-m", "--json", "--function", std::to_string(row.function), "ttyX",
                     "read", "0", n},
                    out, err),
              0)
        << out.Text() << err.Text();
    std::string values = "[";
    for (int k = 0; k < row.count; ++k) values += (k > 0 ? "," : "") + std::to_string(row.value(k));
    values += "]";
    EXPECT_EQ(Member(out.Text(), "values"), values);
    EXPECT_NE(Member(out.Text(), "response_ms"), "null");
    ASSERT_EQ(device_.written.size(), 1u) << "one request";
    EXPECT_EQ(device_.written[0].bytes, protocol::MbReadRequest(2, row.function, 0, row.count));
  }
  // Bits show as 0 and 1, with --hex too; registers as the window shows them.
  Capture bits, err;
  EXPECT_EQ(
      RunTo({"--fast", "-m", "--hex", "--function", "1", "ttyX", "read", "2", "3"}, bits, err), 0);
  EXPECT_EQ(bits.Text(), "2: 0\n3: 1\n4: 0\n");
  Capture regs;
  EXPECT_EQ(RunTo({"--fast", "-m", "--function", "4", "ttyX", "read", "1", "5"}, regs, err), 0);
  EXPECT_EQ(regs.Text(), "1: -1\n2: -2\n3: -3\n4: -4\n5: -5\n");
}

// Writes beyond the window's four values, one value as function 16, and the
// coils, as one request each; a broadcast awaits no reply.
TEST_F(CliRunner, FastWritesOfRegistersAndCoils) {
  std::vector<std::string> args = {"--fast", "-m", "--json", "ttyX", "write", "1000"};
  std::vector<std::uint16_t> values;
  for (int k = 0; k < 123; ++k) {
    values.push_back(static_cast<std::uint16_t>(k * 500));
    args.push_back(std::to_string(k * 500));
  }
  EXPECT_EQ(Run(args), 0) << out_.Text() << err_.Text();
  EXPECT_EQ(Member(out_.Text(), "outcome"), "\"ok\"") << out_.Text();
  ASSERT_EQ(device_.written.size(), 1u);
  EXPECT_EQ(device_.written[0].bytes, protocol::MbWriteRegistersRequest(2, 1000, values));
  for (int k = 0; k < 123; ++k) EXPECT_EQ(device_.controller.reg(1000 + k), values[k]) << k;

  const struct {
    std::vector<std::string> args;
    std::vector<std::uint8_t> request;
    std::string said;
  } rows[] = {
      {{"--function", "16", "write", "7", "-2"},
       protocol::MbWriteRegistersRequest(2, 7, std::vector<std::uint16_t>{0xFFFE}),
       "7: -2 written\n"},
      {{"write-coils", "20", "1"}, protocol::MbWriteCoilRequest(2, 20, true), "20: 1 written\n"},
      {{"write-coils", "21", "1", "0", "1"},
       protocol::MbWriteCoilsRequest(2, 21, {true, false, true}),
       "21: 1 written\n22: 0 written\n23: 1 written\n"},
      {{"-i", "0", "write-coils", "30", "1", "1"},
       protocol::MbWriteCoilsRequest(0, 30, {true, true}),
       "30: 1 sent\n31: 1 sent\n"},
      {{"-i", "0", "write", "40", "1", "2", "3", "4", "5"},
       protocol::MbWriteRegistersRequest(0, 40, std::vector<std::uint16_t>{1, 2, 3, 4, 5}),
       "40: 1 sent\n41: 2 sent\n42: 3 sent\n43: 4 sent\n44: 5 sent\n"},
  };
  device_.controller.set_value(sim::Table::kCoils, 22, 1);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    device_.written.clear();
    std::vector<std::string> a = {"--fast", "-m", "ttyX"};
    // The options before the port, the command after it.
    std::size_t cmd = 0;
    while (row.args[cmd] != "write" && row.args[cmd] != "write-coils") ++cmd;
    a.insert(a.begin() + 2, row.args.begin(), row.args.begin() + static_cast<std::ptrdiff_t>(cmd));
    a.insert(a.end(), row.args.begin() + static_cast<std::ptrdiff_t>(cmd), row.args.end());
    Capture out, err;
    const std::uint64_t start = clock_.Now();
    EXPECT_EQ(RunTo(a, out, err), 0) << err.Text();
    EXPECT_EQ(out.Text(), row.said);
    ASSERT_EQ(device_.written.size(), 1u);
    EXPECT_EQ(device_.written[0].bytes, row.request);
    if (row.request[0] == 0) {
      EXPECT_EQ(clock_.Now(), start) << "no reply is waited for";
    }
  }
  EXPECT_EQ(device_.controller.reg(7), 0xFFFE);
  const auto coil = [&](std::uint16_t a) {
    return device_.controller.value(sim::Table::kCoils, a);
  };
  EXPECT_EQ(coil(20), 1);
  EXPECT_EQ(coil(21), 1);
  EXPECT_EQ(coil(22), 0);
  EXPECT_EQ(coil(23), 1);
}

// Ctrl-C while a fast exchange waits for its reply: the wait ends at once,
// the port is closed, and nothing is reported.
TEST_F(CliRunner, CtrlCEndsAFastWaitAtOnce) {
  device_.answers = false;
  clock_.At(clock_.Now() + 500, [&] { clock_.Cancel(); });
  const std::uint64_t start = clock_.Now();
  EXPECT_EQ(Run({"--fast", "--timeout", "60000", "-m", "--fast", "ttyX", "read", "0", "100"}), 0);
  EXPECT_EQ(clock_.Now() - start, 500u);
  EXPECT_FALSE(device_.held);
  EXPECT_EQ(device_.written.size(), 1u);
  EXPECT_EQ(out_.Text(), "");
}

// read --type: the registers decoded as the watch decodes them, each value
// on a line with its registers in hex beside it. pi as f32 has four bytes
// that differ, so each word order puts them elsewhere.
TEST_F(CliRunner, TypedReadsDecodeEveryTypeAndOrder) {
  const struct {
    std::vector<std::string> options;
    std::vector<std::uint16_t> registers;  // from 128 on
    std::string said;
  } rows[] = {
      {{"-m", "--type", "f32"}, {0x4049, 0x0FDB}, "128: 3.1415927 (0x4049 0x0FDB)\n"},
      {{"-m", "--type", "f32", "--order", "ABCD"},
       {0x4049, 0x0FDB},
       "128: 3.1415927 (0x4049 0x0FDB)\n"},
      {{"-m", "--type", "f32", "--order", "CDAB"},
       {0x0FDB, 0x4049},
       "128: 3.1415927 (0x0FDB 0x4049)\n"},
      {{"-m", "--type", "f32", "--order", "BADC"},
       {0x4940, 0xDB0F},
       "128: 3.1415927 (0x4940 0xDB0F)\n"},
      {{"-m", "--type", "f32", "--order", "DCBA"},
       {0xDB0F, 0x4940},
       "128: 3.1415927 (0xDB0F 0x4940)\n"},
      {{"-m", "--type=f32"}, {0x4148, 0x0000}, "128: 12.5 (0x4148 0x0000)\n"},
      {{"-m", "--type", "f32"}, {0xBDCC, 0xCCCD}, "128: -0.1 (0xBDCC 0xCCCD)\n"},
      {{"-m", "--type", "f32"}, {0x7FC0, 0x0000}, "128: nan (0x7FC0 0x0000)\n"},
      {{"-m", "--type", "f32"}, {0xFF80, 0x0000}, "128: -inf (0xFF80 0x0000)\n"},
      {{"--type", "s16"}, {0xFF38}, "128: -200 (0xFF38)\n"},
      {{"-m", "--type", "s16"}, {0x8000}, "128: -32768 (0x8000)\n"},
      {{"--type", "u16"}, {0xFF38}, "128: 65336 (0xFF38)\n"},
      {{"--type", "hex16"}, {0xFF38}, "128: 0xFF38 (0xFF38)\n"},
      {{"--lower", "--type", "bits16"}, {0xFF38}, "128: 1111 1111 0011 1000 (0xFF38)\n"},
      {{"-m", "--type", "u32"}, {0x0001, 0x0002}, "128: 65538 (0x0001 0x0002)\n"},
      {{"-m", "--type", "u32", "--order", "CDAB"},
       {0xFFFF, 0xFFFF},
       "128: 4294967295 (0xFFFF 0xFFFF)\n"},
      {{"-m", "--type", "s32"}, {0xFFFF, 0xFFFE}, "128: -2 (0xFFFF 0xFFFE)\n"},
      {{"-m", "--type", "s32", "--order", "DCBA"},
       {0x0000, 0x0080},
       "128: -2147483648 (0x0000 0x0080)\n"},
      // COUNT stays the registers read: four make two values.
      {{"-m", "--type", "s32", "READ4"},
       {0x0000, 0x0001, 0x8000, 0x0000},
       "128: 1 (0x0000 0x0001)\n130: -2147483648 (0x8000 0x0000)\n"},
      {{"-m", "--type", "s16", "READ4"},
       {1, 0xFFFF, 3, 0xFFFC},
       "128: 1 (0x0001)\n129: -1 (0xFFFF)\n130: 3 (0x0003)\n131: -4 (0xFFFC)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.options));
    for (std::size_t k = 0; k < row.registers.size(); ++k) {
      device_.controller.set_reg(static_cast<std::uint16_t>(128 + k), row.registers[k]);
    }
    std::vector<std::string> args;
    bool four = false;
    for (const std::string& o : row.options) {
      if (o == "READ4") {
        four = true;
      } else {
        args.push_back(o);
      }
    }
    args.insert(args.end(), {"ttyX", "read", "128"});
    if (four) args.push_back("4");
    device_.written.clear();
    Capture out, err;
    EXPECT_EQ(RunTo(args, out, err), 0) << err.Text();
    EXPECT_EQ(out.Text(), row.said);
    EXPECT_EQ(err.Text(), "");
    ASSERT_EQ(device_.written.size(), 1u) << "one exchange";
    if (row.options[0] == "-m") {
      const auto count = static_cast<std::uint16_t>(four ? 4 : row.registers.size());
      EXPECT_EQ(device_.written[0].bytes, protocol::MbReadRequest(2, 3, 128, count));
    }
  }
}

// JSON and CSV: a line per value with "value" (null where JSON has no
// number), "text", "raw" and the exchange it came from.
TEST_F(CliRunner, TypedReadsInJsonAndCsv) {
  device_.controller.set_reg(128, 0x4148);
  device_.controller.set_reg(129, 0x0000);
  device_.controller.set_reg(130, 0x7FC0);
  device_.controller.set_reg(131, 0x0000);
  Capture out, err;
  EXPECT_EQ(RunTo({"-m", "--json", "--type", "f32", "ttyX", "read", "128", "4"}, out, err), 0);
  const std::vector<std::string> lines = out.Lines();
  ASSERT_EQ(lines.size(), 2u) << out.Text();
  const std::string request = "\"" + Hex(protocol::MbReadRequest(2, 3, 128, 4)) + "\"";
  const struct {
    std::string address, value, text, raw;
  } want[] = {{"128", "12.5", "\"12.5\"", "\"0x4148 0x0000\""},
              {"130", "null", "\"nan\"", "\"0x7FC0 0x0000\""}};
  for (std::size_t k = 0; k < 2; ++k) {
    SCOPED_TRACE(k);
    const std::string& line = lines[k];
    EXPECT_EQ(line.rfind("{\"time\":", 0), 0u) << line;
    EXPECT_EQ(Member(line, "command"), "\"read\"");
    EXPECT_EQ(Member(line, "address"), want[k].address);
    EXPECT_EQ(Member(line, "type"), "\"f32\"");
    EXPECT_EQ(Member(line, "order"), "\"ABCD\"");
    EXPECT_EQ(Member(line, "outcome"), "\"ok\"");
    EXPECT_EQ(Member(line, "value"), want[k].value);
    EXPECT_EQ(Member(line, "text"), want[k].text);
    EXPECT_EQ(Member(line, "raw"), want[k].raw);
    EXPECT_EQ(Member(line, "values"), "[16712,0,32704,0]") << "the exchange's registers";
    EXPECT_EQ(Member(line, "request"), request);
    EXPECT_NE(line.find("\"reads\":[{\"address\":128,\"outcome\":\"ok\","), std::string::npos);
  }

  Capture csv;
  EXPECT_EQ(RunTo({"-m", "--csv", "--type", "f32", "ttyX", "read", "128", "4"}, csv, err), 0);
  const std::vector<std::string> rows = csv.Lines();
  ASSERT_EQ(rows.size(), 3u) << csv.Text();
  EXPECT_EQ(rows[0],
            "time,command,lower,protocol,id,address,type,order,outcome,exception,value,text,raw,"
            "request,reply\r");
  const std::string tail1 = ",read,false,modbus,2,128,f32,ABCD,ok,,12.5,12.5,0x4148 0x0000," +
                            Hex(protocol::MbReadRequest(2, 3, 128, 4)) + ",";
  EXPECT_NE(rows[1].find(tail1), std::string::npos) << rows[1];
  EXPECT_NE(rows[2].find(",130,f32,ABCD,ok,,,nan,0x7FC0 0x0000,"), std::string::npos) << rows[2];

  // A read that failed: one line, no value, the status of its outcome.
  device_.answers = false;
  Capture failed, why;
  EXPECT_EQ(RunTo({"-m", "--json", "--type", "u32", "ttyX", "read", "128"}, failed, why), 1);
  EXPECT_EQ(Member(failed.Text(), "outcome"), "\"no reply\"");
  EXPECT_EQ(Member(failed.Text(), "value"), "null");
  EXPECT_EQ(Member(failed.Text(), "raw"), "null");
  Capture human;
  EXPECT_EQ(RunTo({"-m", "--type", "u32", "ttyX", "read", "128"}, human, why), 1);
  EXPECT_EQ(human.Text(), "");
  EXPECT_NE(why.Text().find("pelk-cli: read 128: no reply\n"), std::string::npos) << why.Text();
}

// fixed: the integer part at ADDRESS, the fraction at ADDRESS - 1. MODBUS
// reads both in one request; seven-byte a frame each, with the second look
// at the integer part that mends a value torn between the frames.
TEST_F(CliRunner, TypedReadsOfFixedAndBits) {
  device_.controller.set_reg(156, 25);
  device_.controller.set_reg(155, 0x8000);
  Capture out, err;
  EXPECT_EQ(RunTo({"-m", "--type", "fixed", "ttyX", "read", "156"}, out, err), 0) << err.Text();
  EXPECT_EQ(out.Text(), "156: 25.5 (0x0019 0x8000)\n");
  ASSERT_EQ(device_.written.size(), 1u);
  EXPECT_EQ(device_.written[0].bytes, protocol::MbReadRequest(2, 3, 155, 2));

  device_.written.clear();
  device_.controller.set_reg(156, static_cast<std::uint16_t>(-2));
  device_.controller.set_reg(155, 0x4000);
  Capture seven;
  EXPECT_EQ(RunTo({"--type", "fixed", "ttyX", "read", "156", "2"}, seven, err), 0) << err.Text();
  EXPECT_EQ(seven.Text(), "156: -1.75 (0xFFFE 0x4000)\n");
  ASSERT_EQ(device_.written.size(), 3u) << "integer part, fraction, integer part again";
  EXPECT_EQ(Hex(device_.written[1].bytes), "52 02 00 9b 00 00 ef");

  // The integer part moved from 21 to 22 between the frames: the fraction
  // is read again and taken with the second.
  device_.written.clear();
  for (auto [address, value] : std::initializer_list<std::pair<std::uint16_t, std::uint16_t>>{
           {156, 21}, {155, 0xF000}, {156, 22}, {155, 0x1000}}) {
    device_.Reply(Reply7('R', 2, address, value));
  }
  Capture torn;
  EXPECT_EQ(RunTo({"--json", "--type", "fixed", "ttyX", "read", "156"}, torn, err), 0);
  EXPECT_EQ(device_.written.size(), 4u);
  EXPECT_EQ(Member(torn.Text(), "value"), "22.0625");
  EXPECT_EQ(Member(torn.Text(), "raw"), "\"0x0016 0x1000\"");
  const std::string reads = Member(torn.Text(), "reads");
  EXPECT_NE(reads.find("\"values\":[61440]"), std::string::npos) << "the fraction unsigned";
  EXPECT_EQ(std::count(reads.begin(), reads.end(), '{'), 4) << reads;

  // A frame that fails ends the value there, and says which register.
  device_.written.clear();
  device_.Reply(Reply7('R', 2, 156, 21));
  device_.Reply(Reply7('R', 2, 155, 0x8000).replace(21, 2, "00"));  // a checksum that fails
  Capture bad, badErr;
  EXPECT_EQ(RunTo({"--type", "fixed", "ttyX", "read", "156"}, bad, badErr), 2);
  EXPECT_EQ(device_.written.size(), 2u);
  EXPECT_EQ(bad.Text(), "");
  EXPECT_EQ(badErr.Text().rfind("pelk-cli: read 156: register 155: bad check", 0), 0u)
      << badErr.Text();

  // Coils as bits: the value is the raw bit.
  device_.controller.set_value(sim::Table::kCoils, 3, 1);
  Capture bits;
  EXPECT_EQ(RunTo({"-m", "--fast", "--function", "1", "--type", "bit", "ttyX", "read", "2", "3"},
                  bits, err),
            0);
  EXPECT_EQ(bits.Text(), "2: 0\n3: 1\n4: 0\n");
}

}  // namespace
}  // namespace pelk::cli
