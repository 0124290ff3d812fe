// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli monitor on the listener's side of pelk-sim --bus while mbpoll, a
// MODBUS master written by others, polls the master's side: every request
// mbpoll sent and every reply it got must come out as one pair with its
// values, none lost or joined, at 9600 and 115200, with the listener's bytes
// in latency-timer chunks and with noise between the frames. Then a line
// that hangs up, a line heard at other settings, and find --listen finding
// the rate mbpoll polls at. Skipped where mbpoll is not installed, except
// under CI=true.
#include <gtest/gtest.h>
#include <termios.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/sim/sim_process.h"
#include "tests/support/comma_locale.h"
#include "tests/support/peer_programs.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/child_process.h"

namespace pelk::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using nlohmann::json;

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    if (end == std::string::npos) {
      lines.push_back(text.substr(from));
      break;
    }
    lines.push_back(text.substr(from, end - from));
    from = end + 1;
  }
  return lines;
}

class MonitorBus : public ::testing::Test {
 protected:
  void SetUp() override {
    mbpoll_ = FindOnPath("mbpoll");
    if (mbpoll_.empty()) {
      if (InContinuousIntegration()) FAIL() << "mbpoll is not installed (scripts/setup.sh)";
      GTEST_SKIP() << "mbpoll is not installed (apt-get install mbpoll)";
    }
  }

  // pelk-sim --bus with extra options; the master's device in link_, the
  // listener's in listener_.
  std::unique_ptr<SimProcess> StartBus(std::vector<std::string> extra) {
    std::vector<std::string> args = {"--quiet", "--bus", "--pace"};
    args.insert(args.end(), extra.begin(), extra.end());
    auto sim = std::make_unique<SimProcess>(args);
    std::string line;
    if (sim->device().empty() || !sim->ReadLine(line)) return nullptr;
    link_ = sim->device();
    listener_ = sim::DeviceFromBusLine("listener", line);
    return sim;
  }

  // pelk-cli monitor --json on the listener, once it hears the line: see Sync.
  std::unique_ptr<sim::ChildProcess> StartMonitor(const std::vector<std::string>& options,
                                                  speed_t speed) {
    std::vector<std::string> argv = {PELK_CLI_PATH, listener_, "--json"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("monitor");
    auto cli = std::make_unique<sim::ChildProcess>(argv);
    std::vector<std::string> before;
    if (!Sync(*cli, speed, before)) return nullptr;
    return cli;
  }

  // A request of the test's own (input register 0) goes to the master's side
  // until pelk-cli prints its reply: the listener hears only once it has
  // opened, and a reply printed says that everything before it is printed
  // too. The lines read go to lines. Bounded tries.
  bool Sync(sim::ChildProcess& cli, speed_t speed, std::vector<std::string>& lines) {
    PtyClient master(link_);
    if (!master.ok()) return false;
    termios t{};
    tcgetattr(master.fd(), &t);
    cfmakeraw(&t);
    cfsetspeed(&t, speed);
    tcsetattr(master.fd(), TCSANOW, &t);
    const Bytes probe = protocol::WithCrc({2, 4, 0, 0, 0, 1});
    for (int tries = 0; tries < 20; ++tries) {
      master.Write(probe);
      master.Read(7, 500);  // the answer, so that the next try starts on a quiet line
      std::string line;
      while (cli.ReadLine(line, 300)) {
        lines.push_back(line);
        if (line.find("\"direction\":\"reply\"") != std::string::npos &&
            line.find("\"function\":4,") != std::string::npos) {
          return true;
        }
      }
    }
    return false;
  }

  Finished Mbpoll(const std::string& baud, const std::vector<std::string>& options,
                  const std::vector<std::string>& values = {}) {
    std::vector<std::string> argv = {mbpoll_, "-m", "rtu", "-b", baud, "-P",
                                     "none",  "-0", "-1",  "-o", "2"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(link_);
    argv.insert(argv.end(), values.begin(), values.end());
    return RunToEnd(argv);
  }

  std::string mbpoll_;
  std::string link_;  // the master's side
  std::string listener_;
};

struct BusRun {
  const char* name;
  const char* baud;
  speed_t speed;
  bool chunk;  // --chunk 16
  bool noise;  // --noise
};

class MonitorOnTheBus : public MonitorBus, public ::testing::WithParamInterface<BusRun> {};

TEST_P(MonitorOnTheBus, EveryRequestAndReplyOfMbpollIsOnePairWithItsValues) {
  const BusRun& run = GetParam();
  std::vector<std::string> extra;
  if (run.chunk) extra.insert(extra.end(), {"--chunk", "16"});
  if (run.noise) extra.insert(extra.end(), {"--noise", "--seed", "7"});
  auto sim = StartBus(extra);
  ASSERT_TRUE(sim);
  // The default byte gap (20 ms) leaves 4 ms over a 16 ms latency timer.
  // pelk-sim paces and chunks with a process's timers on a test machine
  // that runs other tests beside it, late by more than that now and then,
  // which would cut a frame where no line would: 50 ms here.
  auto cli = StartMonitor({"-m", "-b", run.baud, "-f", "N_81", "--byte-gap", "50"}, run.speed);
  ASSERT_TRUE(cli) << "pelk-cli monitor heard nothing on " << listener_;

  // What mbpoll sends and gets, as pairs: function, address, count, the
  // values of the request or the reply, the outcome.
  struct Frame {
    const char* direction;
    int function;
    int address;
    int count;
    std::optional<std::vector<int>> values;  // unset: not looked at
    const char* outcome;
    Bytes bytes;
  };
  std::vector<Frame> expected;
  auto pair = [&](Frame request, Frame reply) {
    expected.push_back(std::move(request));
    expected.push_back(std::move(reply));
  };
  Finished f = Mbpoll(run.baud, {"-a", "2", "-r", "102"}, {"1234", "5"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  pair({"request", 16, 102, 2, std::vector<int>{1234, 5}, "ok",
        protocol::WithCrc({2, 16, 0, 102, 0, 2, 4, 0x04, 0xD2, 0x00, 0x05})},
       {"reply", 16, 102, 2, std::nullopt, "ok", protocol::WithCrc({2, 16, 0, 102, 0, 2})});
  f = Mbpoll(run.baud, {"-a", "2", "-r", "110"}, {"4321"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  pair({"request", 6, 110, 1, std::vector<int>{4321}, "ok",
        protocol::WithCrc({2, 6, 0, 110, 0x10, 0xE1})},
       {"reply", 6, 110, 1, std::nullopt, "ok", protocol::WithCrc({2, 6, 0, 110, 0x10, 0xE1})});
  f = Mbpoll(run.baud, {"-a", "2", "-r", "102", "-c", "2"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  pair({"request", 3, 102, 2, std::nullopt, "ok", protocol::WithCrc({2, 3, 0, 102, 0, 2})},
       {"reply", 3, 102, 2, std::vector<int>{1234, 5}, "ok",
        protocol::WithCrc({2, 3, 4, 0x04, 0xD2, 0x00, 0x05})});
  f = Mbpoll(run.baud, {"-a", "2", "-t", "0", "-r", "3", "-c", "10"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  pair({"request", 1, 3, 10, std::nullopt, "ok", protocol::WithCrc({2, 1, 0, 3, 0, 10})},
       {"reply", 1, 3, 10, std::vector<int>(10, 0), "ok", protocol::WithCrc({2, 1, 2, 0, 0})});
  f = Mbpoll(run.baud, {"-a", "2", "-r", "65535", "-c", "2"});  // exception 02
  EXPECT_NE(f.code, 0);
  pair({"request", 3, 65535, 2, std::nullopt, "exception",
        protocol::WithCrc({2, 3, 0xFF, 0xFF, 0, 2})},
       {"reply", 0x83, 65535, 2, std::nullopt, "exception", protocol::WithCrc({2, 0x83, 2})});

  std::vector<std::string> lines;
  ASSERT_TRUE(Sync(*cli, run.speed, lines));
  const Finished end = cli->Terminate(SIGINT);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 0) << end.err;
  for (const std::string& l : Lines(end.out)) lines.push_back(l);

  // The test's own requests to input register 0 (and their replies) are
  // left out; noise is allowed only where pelk-sim makes it.
  std::vector<json> frames;
  std::size_t noise = 0;
  for (const std::string& l : lines) {
    const json j = json::parse(l, nullptr, false);
    ASSERT_FALSE(j.is_discarded()) << l;
    if (j["direction"] == "noise") {
      ++noise;
      continue;
    }
    if (j["function"] == 4) continue;
    frames.push_back(j);
  }
  if (!run.noise) EXPECT_EQ(noise, 0u) << end.out;
  ASSERT_EQ(frames.size(), expected.size()) << end.out;
  for (std::size_t k = 0; k < frames.size(); ++k) {
    SCOPED_TRACE("frame " + std::to_string(k) + ": " + frames[k].dump());
    const Frame& x = expected[k];
    const json& j = frames[k];
    EXPECT_EQ(j["direction"], x.direction);
    EXPECT_EQ(j["station"], 2);
    EXPECT_EQ(j["function"], x.function);
    EXPECT_EQ(j["address"], x.address);
    EXPECT_EQ(j["count"], x.count);
    if (x.values) EXPECT_EQ(j["values"].get<std::vector<int>>(), *x.values);
    EXPECT_EQ(j["outcome"], x.outcome);
    EXPECT_EQ(j["bytes"], protocol::BytesToHex(x.bytes));
  }
}

INSTANTIATE_TEST_SUITE_P(
    Rates, MonitorOnTheBus,
    ::testing::Values(BusRun{"At9600", "9600", B9600, false, false},
                      BusRun{"At9600Chunked", "9600", B9600, true, false},
                      BusRun{"At9600Noisy", "9600", B9600, false, true},
                      BusRun{"At115200", "115200", B115200, false, false},
                      BusRun{"At115200Chunked", "115200", B115200, true, false},
                      BusRun{"At115200ChunkedNoisy", "115200", B115200, true, true}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(MonitorBus, AHangUpEndsTheMonitorWithStatusFour) {
  auto sim = StartBus({});
  ASSERT_TRUE(sim);
  auto cli = StartMonitor({"-m", "-f", "N_81"}, B9600);
  ASSERT_TRUE(cli);
  sim->Terminate();  // the pseudo-terminals go with it
  const Finished end = cli->Terminate(0);
  EXPECT_TRUE(end.exited);
  EXPECT_EQ(end.code, 4) << end.err;
  EXPECT_NE(end.err.find("disconnected"), std::string::npos) << end.err;
}

TEST_F(MonitorBus, ALineAtOtherSettingsIsNoiseAndFindListenFindsItsRate) {
  auto sim = StartBus({});
  ASSERT_TRUE(sim);
  // mbpoll polls at 19200 all along (every 50 ms) while pelk-cli listens.
  sim::ChildProcess poller({mbpoll_, "-m", "rtu", "-b", "19200", "-P", "none", "-0", "-l", "50",
                            "-o", "1", "-a", "2", "-r", "128", link_});
  // Heard at 9600, the line is noise: status 2, and find --listen suggested.
  const Finished wrong = RunToEnd({PELK_CLI_PATH, listener_, "-m", "-b", "9600", "-f", "N_81",
                                   "--quiet", "monitor", "--duration", "2"});
  EXPECT_EQ(wrong.code, 2) << wrong.out << wrong.err;
  EXPECT_NE(wrong.err.find("find --listen"), std::string::npos) << wrong.err;

  const Finished found =
      RunToEnd({PELK_CLI_PATH, listener_, "find", "--listen", "--bauds", "9600,19200,38400",
                "--formats", "N_81", "--protocols", "modbus", "--dwell", "1500"});
  EXPECT_EQ(found.code, 0) << found.out << found.err;
  const std::vector<std::string> lines = Lines(found.out);
  ASSERT_EQ(lines.size(), 1u) << found.out << found.err;
  EXPECT_EQ(lines[0].rfind(listener_ + " 19200 N_81: frames check (", 0), 0u) << lines[0];
  EXPECT_NE(lines[0].find("station 2)"), std::string::npos) << lines[0];
  poller.Terminate();
}

}  // namespace
}  // namespace pelk::testing
