// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim against mbpoll, a MODBUS master written by others on libmodbus:
// an independent check of the RTU framing, CRC and exception replies, and of
// the MBAP header as a MODBUS TCP client. Skipped where mbpoll is not
// installed, except under CI=true, where the setup installs it.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/sim/sim_process.h"
#include "tests/support/comma_locale.h"
#include "tests/support/peer_programs.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/banner.h"

namespace pelk::testing {
namespace {

// mbpoll's reading of reference 129, register 128, which moves around 250.
void ExpectProcessValue(const Finished& r) {
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  std::smatch m;
  ASSERT_TRUE(std::regex_search(r.out, m, std::regex(R"(\[129\]: \t(\d+))"))) << r.out;
  const int value = std::stoi(m[1]);
  EXPECT_GE(value, 200);
  EXPECT_LE(value, 300);
}

class MbpollPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    mbpoll_ = FindOnPath("mbpoll");
    if (mbpoll_.empty()) {
      if (InContinuousIntegration()) FAIL() << "mbpoll is not installed (scripts/setup.sh)";
      GTEST_SKIP() << "mbpoll is not installed (apt-get install mbpoll)";
    }
    char templ[] = "/tmp/pelk-mbpoll-XXXXXX";
    ASSERT_NE(mkdtemp(templ), nullptr);
    dir_ = templ;
    link_ = dir_ + "/ttySIM";
  }
  void TearDown() override {
    if (!map_.empty()) unlink(map_.c_str());
    if (!link_.empty()) unlink(link_.c_str());
    if (!dir_.empty()) rmdir(dir_.c_str());
  }

  // mbpoll once, RTU at 9600 8N1, PDU (0-based) register numbers, with the
  // given options and values after the device.
  Finished Mbpoll(const std::vector<std::string>& options,
                  const std::vector<std::string>& values = {}) {
    std::vector<std::string> argv = {mbpoll_, "-m", "rtu", "-b", "9600", "-P",
                                     "none",  "-0", "-1",  "-o", "2"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(link_);
    argv.insert(argv.end(), values.begin(), values.end());
    return RunToEnd(argv);
  }

  std::string mbpoll_, dir_, link_, map_;
};

TEST_F(MbpollPeer, WritesAndReadsHoldingRegisters) {
  SimProcess sim({"--quiet", "--link", link_});
  ASSERT_FALSE(sim.device().empty());

  // Two values are written with function 16, a single one with function 6.
  Finished w = Mbpoll({"-a", "2", "-r", "102"}, {"1234", "5"});
  ASSERT_EQ(w.code, 0) << w.out << w.err;
  EXPECT_NE(w.out.find("Written 2 references"), std::string::npos) << w.out;
  w = Mbpoll({"-a", "2", "-r", "110"}, {"4321"});
  ASSERT_EQ(w.code, 0) << w.out << w.err;
  EXPECT_NE(w.out.find("Written 1 references"), std::string::npos) << w.out;

  const Finished r = Mbpoll({"-a", "2", "-r", "102", "-c", "9"});
  ASSERT_EQ(r.code, 0) << r.out << r.err;
  EXPECT_NE(r.out.find("[102]: \t1234"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[103]: \t5"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[104]: \t0"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("[110]: \t4321"), std::string::npos) << r.out;
}

TEST_F(MbpollPeer, ReadsTheProcessValueOneBased) {
  SimProcess sim({"--quiet", "--link", link_});
  ASSERT_FALSE(sim.device().empty());
  // Without -0 mbpoll counts registers from 1: reference 129 is register 128.
  const Finished r = RunToEnd({mbpoll_, "-m", "rtu", "-a", "2", "-b", "9600", "-P", "none", "-r",
                               "129", "-c", "1", "-1", "-o", "2", link_});
  ExpectProcessValue(r);
}

TEST_F(MbpollPeer, UnderstandsTheExceptionReplies) {
  {
    // Every function mbpoll sends is supported: exception 01 only on demand.
    SimProcess refusing({"--quiet", "--exception", "1", "--link", link_});
    ASSERT_FALSE(refusing.device().empty());
    const Finished f4 = Mbpoll({"-a", "2", "-t", "3", "-r", "128"});
    EXPECT_NE(f4.code, 0);
    EXPECT_NE((f4.out + f4.err).find("Illegal function"), std::string::npos) << f4.out << f4.err;
    EXPECT_EQ(refusing.Terminate().code, 0);
  }
  SimProcess sim({"--quiet", "--link", link_});
  ASSERT_FALSE(sim.device().empty());
  // Reading past register 65535: exception 02.
  const Finished past = Mbpoll({"-a", "2", "-r", "65535", "-c", "2"});
  EXPECT_NE(past.code, 0);
  EXPECT_NE((past.out + past.err).find("Illegal data address"), std::string::npos)
      << past.out << past.err;
}

// Coils, discrete inputs and input registers from a map, read with mbpoll's
// own bit unpacking; a coil written, and station 5 of the map beside 2.
TEST_F(MbpollPeer, ReadsEveryTableOfAMap) {
  map_ = dir_ + "/map.json";
  std::ofstream(map_) << R"({"2": {"coils": {"0": 1, "2": 1, "9": 1}, "discrete": {"3": 1},
                                  "input": {"10": 4660}},
                           "5": {"input": {"0": 77}}})";
  SimProcess sim({"--quiet", "--map", map_, "--link", link_});
  ASSERT_FALSE(sim.device().empty());
  const Finished coils = Mbpoll({"-a", "2", "-t", "0", "-r", "0", "-c", "10"});
  ASSERT_EQ(coils.code, 0) << coils.out << coils.err;
  for (const char* want : {"[0]: \t1", "[1]: \t0", "[2]: \t1", "[8]: \t0", "[9]: \t1"}) {
    EXPECT_NE(coils.out.find(want), std::string::npos) << want << "\n" << coils.out;
  }
  const Finished discrete = Mbpoll({"-a", "2", "-t", "1", "-r", "0", "-c", "4"});
  ASSERT_EQ(discrete.code, 0) << discrete.out << discrete.err;
  EXPECT_NE(discrete.out.find("[3]: \t1"), std::string::npos) << discrete.out;
  EXPECT_NE(discrete.out.find("[2]: \t0"), std::string::npos) << discrete.out;
  const Finished input = Mbpoll({"-a", "2", "-t", "3", "-r", "10"});
  ASSERT_EQ(input.code, 0) << input.out << input.err;
  EXPECT_NE(input.out.find("[10]: \t4660"), std::string::npos) << input.out;
  const Finished five = Mbpoll({"-a", "5", "-t", "3", "-r", "0"});
  ASSERT_EQ(five.code, 0) << five.out << five.err;
  EXPECT_NE(five.out.find("[0]: \t77"), std::string::npos) << five.out;

  const Finished write = Mbpoll({"-a", "2", "-t", "0", "-r", "1"}, {"1"});
  ASSERT_EQ(write.code, 0) << write.out << write.err;
  const Finished again = Mbpoll({"-a", "2", "-t", "0", "-r", "0", "-c", "3"});
  EXPECT_NE(again.out.find("[1]: \t1"), std::string::npos) << again.out;
}

TEST_F(MbpollPeer, OtherStationTimesOut) {
  SimProcess sim({"--quiet", "--id", "9", "--link", link_});
  ASSERT_FALSE(sim.device().empty());
  const Finished ok = Mbpoll({"-a", "9", "-r", "128"});
  EXPECT_EQ(ok.code, 0) << ok.out << ok.err;
  // mbpoll's own time-out, not ours: nothing measured here.
  const Finished other = RunToEnd({mbpoll_, "-m", "rtu", "-a", "2", "-b", "9600", "-P", "none",
                                   "-0", "-1", "-o", "0.2", "-r", "128", link_});
  EXPECT_NE(other.code, 0);
  EXPECT_NE((other.out + other.err).find("timed out"), std::string::npos) << other.out << other.err;
}

// ---- mbpoll as the master of a line that pelk-sim --bus lets listen to ----

struct BusRun {
  const char* name;
  const char* baud;
  speed_t speed;
  const char* chunk;  // --chunk; nullptr for none
};

class MbpollOnTheBus : public MbpollPeer, public ::testing::WithParamInterface<BusRun> {};

// mbpoll writes and reads through the master's pseudo-terminal, paced,
// while a reader on the listener's set at the same rate collects the bytes:
// every request mbpoll sent and every reply it got, in order, and nothing
// else. The frames are built here, not taken from pelk-sim's output.
TEST_P(MbpollOnTheBus, TheListenerHearsEveryRequestAndReply) {
  const BusRun& run = GetParam();
  std::vector<std::string> args = {"--quiet", "--bus", "--pace", "--link", link_};
  if (run.chunk) args.insert(args.end(), {"--chunk", run.chunk});
  SimProcess sim(args);
  ASSERT_FALSE(sim.device().empty());
  std::string line;
  ASSERT_TRUE(sim.ReadLine(line));
  PtyClient listener(sim::DeviceFromBusLine("listener", line));
  ASSERT_TRUE(listener.ok()) << line;
  termios t{};
  ASSERT_EQ(tcgetattr(listener.fd(), &t), 0);
  cfsetspeed(&t, run.speed);
  ASSERT_EQ(tcsetattr(listener.fd(), TCSANOW, &t), 0);

  auto mbpoll = [&](const std::vector<std::string>& options,
                    const std::vector<std::string>& values = {}) {
    std::vector<std::string> argv = {mbpoll_, "-m", "rtu", "-b", run.baud, "-P",
                                     "none",  "-0", "-1",  "-o", "2"};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back(link_);
    argv.insert(argv.end(), values.begin(), values.end());
    return RunToEnd(argv);
  };
  using Bytes = std::vector<std::uint8_t>;
  std::vector<Bytes> frames;
  auto expect = [&frames](std::initializer_list<std::uint8_t> bytes) {
    frames.push_back(protocol::WithCrc(Bytes(bytes)));
  };

  Finished f = mbpoll({"-a", "2", "-r", "102"}, {"1234", "5"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  expect({2, 16, 0, 102, 0, 2, 4, 0x04, 0xD2, 0x00, 0x05});
  expect({2, 16, 0, 102, 0, 2});
  f = mbpoll({"-a", "2", "-r", "110"}, {"4321"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  expect({2, 6, 0, 110, 0x10, 0xE1});
  expect({2, 6, 0, 110, 0x10, 0xE1});
  f = mbpoll({"-a", "2", "-r", "102", "-c", "2"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  EXPECT_NE(f.out.find("[102]: \t1234"), std::string::npos) << f.out;
  expect({2, 3, 0, 102, 0, 2});
  expect({2, 3, 4, 0x04, 0xD2, 0x00, 0x05});
  f = mbpoll({"-a", "2", "-t", "0", "-r", "3", "-c", "10"});
  ASSERT_EQ(f.code, 0) << f.out << f.err;
  expect({2, 1, 0, 3, 0, 10});
  expect({2, 1, 2, 0, 0});
  f = mbpoll({"-a", "2", "-r", "65535", "-c", "2"});  // exception 02
  EXPECT_NE(f.code, 0);
  expect({2, 3, 0xFF, 0xFF, 0, 2});
  expect({2, 0x83, 2});

  // Then one exchange of the test's own: the next bytes heard after
  // mbpoll's last reply are its request, so nothing came in between.
  PtyClient master(link_);
  ASSERT_TRUE(master.ok());
  ASSERT_EQ(tcsetattr(master.fd(), TCSANOW, &t), 0);  // the line's rate, as mbpoll set it
  const Bytes last = protocol::WithCrc({2, 3, 0, 110, 0, 1});
  ASSERT_TRUE(master.Write(last));
  frames.push_back(last);
  for (std::size_t i = 0; i < frames.size(); ++i) {
    EXPECT_EQ(protocol::BytesToHex(listener.Read(frames[i].size())),
              protocol::BytesToHex(frames[i]))
        << "frame " << i;
  }
}

INSTANTIATE_TEST_SUITE_P(Rates, MbpollOnTheBus,
                         ::testing::Values(BusRun{"At9600", "9600", B9600, nullptr},
                                           BusRun{"At9600Chunked", "9600", B9600, "16"},
                                           BusRun{"At115200", "115200", B115200, nullptr},
                                           BusRun{"At115200Chunked", "115200", B115200, "16"}),
                         [](const auto& info) { return std::string(info.param.name); });

// ---- mbpoll as a MODBUS TCP client ----

// The port of the MODBUS TCP line pelk-sim prints after its device; 0
// without one.
std::string TcpPortOf(SimProcess& sim) {
  std::string line;
  if (!sim.WaitForLine("MODBUS TCP on", line)) return "0";
  return std::to_string(PortOfUrl(sim::UrlFromServingLine("MODBUS TCP", line)));
}

TEST_F(MbpollPeer, ReadsTheProcessValueOverModbusTcp) {
  SimProcess sim({"--quiet", "--tcp", "0"});
  const std::string port = TcpPortOf(sim);
  ASSERT_NE(port, "0");
  // Reference 129, counted from 1, is register 128.
  const Finished r = RunToEnd(
      {mbpoll_, "-m", "tcp", "-a", "2", "-r", "129", "-c", "1", "-1", "-p", port, "127.0.0.1"});
  ExpectProcessValue(r);
}

// What mbpoll writes over MODBUS TCP is what the pseudo-terminal reads, and
// what a map holds is what mbpoll reads; a gateway's exception 11 is
// libmodbus's too.
TEST_F(MbpollPeer, ReadsAndWritesWhatTheSimulatorHoldsOverModbusTcp) {
  map_ = dir_ + "/map.json";
  std::ofstream(map_) << R"({"2": {"holding": {"100": 4660}}, "5": {"input": {"0": 77}}})";
  SimProcess sim({"--quiet", "--map", map_, "--tcp", "0", "--gateway"});
  const std::string port = TcpPortOf(sim);
  ASSERT_NE(port, "0");
  auto tcp = [&](const std::vector<std::string>& options,
                 const std::vector<std::string>& values = {}) {
    std::vector<std::string> argv = {mbpoll_, "-m", "tcp", "-0", "-1", "-o", "2", "-p", port};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.push_back("127.0.0.1");
    argv.insert(argv.end(), values.begin(), values.end());
    return RunToEnd(argv);
  };

  const Finished held = tcp({"-a", "2", "-r", "100"});
  ASSERT_EQ(held.code, 0) << held.out << held.err;
  EXPECT_NE(held.out.find("[100]: \t4660"), std::string::npos) << held.out;
  const Finished input = tcp({"-a", "5", "-t", "3", "-r", "0"});
  ASSERT_EQ(input.code, 0) << input.out << input.err;
  EXPECT_NE(input.out.find("[0]: \t77"), std::string::npos) << input.out;

  const Finished w = tcp({"-a", "2", "-r", "110"}, {"4321", "5"});
  ASSERT_EQ(w.code, 0) << w.out << w.err;
  EXPECT_NE(w.out.find("Written 2 references"), std::string::npos) << w.out;
  PtyClient pty(sim.device());
  ASSERT_TRUE(pty.ok());
  ASSERT_TRUE(pty.Write(protocol::WithCrc({2, 0x03, 0x00, 110, 0x00, 0x02})));
  EXPECT_EQ(protocol::BytesToHex(pty.Read(9)),
            protocol::BytesToHex(protocol::WithCrc({2, 0x03, 0x04, 0x10, 0xE1, 0x00, 0x05})));

  const Finished gateway = tcp({"-a", "7", "-r", "100"});
  EXPECT_NE(gateway.code, 0);
  EXPECT_NE((gateway.out + gateway.err).find("Target device failed to respond"), std::string::npos)
      << gateway.out << gateway.err;
}

}  // namespace
}  // namespace pelk::testing
