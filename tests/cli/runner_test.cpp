// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli's runner on virtual time with the simulated port: the poll of
// --repeat, the worst outcome deciding the status, Ctrl-C and a vanished
// reader ending a run with the port closed, a sampling run that starts
// without replies, and the open failures.

#include "tools/pelk-cli/runner.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <sstream>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_clock.h"
#include "tools/pelk-cli/options.h"

namespace pelk::cli {
namespace {

using testing::SimDevice;

// A stream into memory, for what the runner prints.
class Capture {
 public:
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    std::fclose(f_);
    std::free(buf_);
  }
  std::FILE* file() { return f_; }
  std::string Text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string t = Text();
    for (std::size_t at = 0; at < t.size();) {
      const std::size_t nl = t.find('\n', at);
      lines.push_back(t.substr(at, nl - at));
      at = nl == std::string::npos ? t.size() : nl + 1;
    }
    return lines;
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* f_;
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

// The scan lists, in the order tried, each port that opens; a held one does
// not open. Nothing is sent.
TEST_F(CliRunner, ScanListsThePortsThatOpen) {
  ports_.Add("ttyACM9");
  ports_.Add("COM3");
  ports_.Add("ttyUSB0").held = true;
  EXPECT_EQ(Run({"--json", "scan"}), 0);
  EXPECT_EQ(out_.Text(), "{\"port\":\"COM3\"}\n{\"port\":\"ttyACM9\"}\n");
  Capture csv;
  EXPECT_EQ(Run({"scan", "--csv"}, csv.file()), 0);
  EXPECT_EQ(csv.Text(), "port\r\nCOM3\r\nttyACM9\r\n");
  EXPECT_TRUE(device_.written.empty());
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

}  // namespace
}  // namespace pelk::cli
