// SPDX-License-Identifier: GPL-3.0-or-later
// The pelk-sim program on the network: MODBUS TCP and the line's bytes over
// TCP on the loopback, the clients written by hand here. Silence is shown by
// the next answer being the first bytes to arrive, never by a measured wait.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/sim/sim_process.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/mbap.h"

namespace pelk::testing {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::BytesToHex;

// What the stations hold: station 2 a few holding registers, station 5 an
// input register.
constexpr const char* kMap = R"({"2": {"holding": {"100": 4660, "101": 22136}},
                                 "5": {"input": {"0": 77}}})";

// A MODBUS TCP frame: transaction ID, protocol 0, length, unit ID, PDU.
Bytes Mbap(std::uint16_t transaction, std::uint8_t unit, const Bytes& pdu) {
  return sim::MbapFrame(transaction, unit, pdu);
}

Bytes Hex(const std::string& text) {
  return protocol::HexToBytes(text);
}

bool HasIpv6Loopback() {
  const int fd = socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) return false;
  sockaddr_in6 a{};
  a.sin6_family = AF_INET6;
  a.sin6_addr = in6addr_loopback;
  const bool ok = bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
  close(fd);
  return ok;
}

// pelk-sim with the map above and the network ports asked for, and the URLs
// it printed for them.
class NetSim {
 public:
  explicit NetSim(std::vector<std::string> args) : sim_(WithMap(std::move(args))) {
    std::string line;
    // One line for each port, right after the device.
    while (sim_.ReadLine(line)) {
      if (const std::string url = sim::UrlFromServingLine("MODBUS TCP", line); !url.empty()) {
        tcp_ = url;
      } else if (const std::string raw = sim::UrlFromServingLine("RTU over TCP", line);
                 !raw.empty()) {
        rtuTcp_ = raw;
      }
      if ((!wantTcp_ || !tcp_.empty()) && (!wantRtuTcp_ || !rtuTcp_.empty())) break;
    }
  }
  ~NetSim() { std::filesystem::remove(map_); }

  SimProcess& process() { return sim_; }
  const std::string& tcp() const { return tcp_; }
  const std::string& rtuTcp() const { return rtuTcp_; }
  std::uint16_t tcpPort() const { return PortOfUrl(tcp_); }
  std::uint16_t rtuTcpPort() const { return PortOfUrl(rtuTcp_); }

 private:
  std::vector<std::string> WithMap(std::vector<std::string> args) {
    for (const std::string& a : args) {
      wantTcp_ = wantTcp_ || a == "--tcp";
      wantRtuTcp_ = wantRtuTcp_ || a == "--rtu-tcp";
    }
    map_ = ::testing::TempDir() + "pelk-net-map-" + std::to_string(getpid()) + ".json";
    std::ofstream(map_) << kMap;
    args.insert(args.end(), {"--quiet", "--map", map_});
    return args;
  }

  bool wantTcp_ = false, wantRtuTcp_ = false;
  std::string map_;
  SimProcess sim_;
  std::string tcp_, rtuTcp_;
};

// ---- MODBUS TCP ----

struct Exchange {
  const char* what;
  std::uint16_t transaction;
  std::uint8_t unit;
  const char* pdu;
  const char* answer;  // the whole MBAP frame; "" for none
};

// In order on one connection: the write is read back, the unanswered ones
// are followed by an answered one.
const Exchange kExchanges[] = {
    {"read of two registers", 0x1234, 2, "03 00 64 00 02",
     "12 34 00 00 00 07 02 03 04 12 34 56 78"},
    {"write of one register", 0x1235, 2, "06 00 66 00 09", "12 35 00 00 00 06 02 06 00 66 00 09"},
    {"the write read back", 0x1236, 2, "03 00 66 00 01", "12 36 00 00 00 05 02 03 02 00 09"},
    {"another station's input register", 0xFFFF, 5, "04 00 00 00 01",
     "ff ff 00 00 00 05 05 04 02 00 4d"},
    {"a unit ID that is no station", 0x0000, 7, "03 00 64 00 01", ""},
    {"an address past the end", 0x0001, 2, "03 ff ff 00 02", "00 01 00 00 00 03 02 83 02"},
    {"a broadcast write", 0x0002, 0, "06 00 67 00 01", ""},
    {"the broadcast's write read back", 0x0003, 2, "03 00 67 00 01",
     "00 03 00 00 00 05 02 03 02 00 01"},
};

Bytes AllRequests() {
  Bytes all;
  for (const Exchange& e : kExchanges) {
    const Bytes frame = Mbap(e.transaction, e.unit, Hex(e.pdu));
    all.insert(all.end(), frame.begin(), frame.end());
  }
  return all;
}

Bytes AllAnswers() {
  Bytes all;
  for (const Exchange& e : kExchanges) {
    const Bytes answer = Hex(e.answer);
    all.insert(all.end(), answer.begin(), answer.end());
  }
  return all;
}

class SimOverMbap : public ::testing::TestWithParam<const char*> {
 protected:
  void SetUp() override {
    if (std::string(GetParam()) == "::1" && !HasIpv6Loopback()) {
      GTEST_SKIP() << "this machine has no IPv6 loopback";
    }
  }
};

// Each request on its own, all in one write, and byte by byte: the stream
// is cut where the headers' lengths say, however it arrives.
TEST_P(SimOverMbap, AnswersEachRequestHoweverTheStreamIsCut) {
  NetSim sim({"--tcp", "0", "--listen", GetParam()});
  ASSERT_NE(sim.tcpPort(), 0) << sim.tcp();
  EXPECT_NE(sim.tcp().find(std::string(GetParam()) == "::1" ? "tcp://[::1]:" : "tcp://127.0.0.1:"),
            std::string::npos)
      << sim.tcp();
  TcpClient client(GetParam(), sim.tcpPort());
  ASSERT_TRUE(client.ok());

  for (const Exchange& e : kExchanges) {
    ASSERT_TRUE(client.Write(Mbap(e.transaction, e.unit, Hex(e.pdu)))) << e.what;
    const Bytes want = Hex(e.answer);
    if (!want.empty()) {
      EXPECT_EQ(BytesToHex(client.Read(want.size())), e.answer) << e.what;
    }
  }

  const Bytes requests = AllRequests(), answers = AllAnswers();
  ASSERT_TRUE(client.Write(requests));
  EXPECT_EQ(BytesToHex(client.Read(answers.size())), BytesToHex(answers)) << "in one write";

  for (std::uint8_t b : requests) ASSERT_TRUE(client.Write({b}));
  EXPECT_EQ(BytesToHex(client.Read(answers.size())), BytesToHex(answers)) << "byte by byte";
}

INSTANTIATE_TEST_SUITE_P(Loopbacks, SimOverMbap, ::testing::Values("127.0.0.1", "::1"));

TEST(SimOverTcp, ServesSeveralClientsAtOnce) {
  NetSim sim({"--tcp", "0"});
  ASSERT_NE(sim.tcpPort(), 0);
  TcpClient a("127.0.0.1", sim.tcpPort()), b("127.0.0.1", sim.tcpPort()),
      c("127.0.0.1", sim.tcpPort());
  ASSERT_TRUE(a.ok() && b.ok() && c.ok());
  // What one client writes, the others read: one set of stations behind
  // every connection.
  ASSERT_TRUE(b.Write(Mbap(7, 2, Hex("06 00 c8 00 4d"))));
  EXPECT_EQ(BytesToHex(b.Read(12)), "00 07 00 00 00 06 02 06 00 c8 00 4d");
  // Requests from all three before any answer is read; each connection gets
  // its own, under its own transaction ID.
  ASSERT_TRUE(a.Write(Mbap(1, 2, Hex("03 00 c8 00 01"))));
  ASSERT_TRUE(c.Write(Mbap(3, 2, Hex("03 00 64 00 01"))));
  ASSERT_TRUE(b.Write(Mbap(2, 5, Hex("04 00 00 00 01"))));
  EXPECT_EQ(BytesToHex(c.Read(11)), "00 03 00 00 00 05 02 03 02 12 34");
  EXPECT_EQ(BytesToHex(a.Read(11)), "00 01 00 00 00 05 02 03 02 00 4d");
  EXPECT_EQ(BytesToHex(b.Read(11)), "00 02 00 00 00 05 05 04 02 00 4d");
  // A client that leaves takes nothing from the others.
  { TcpClient gone("127.0.0.1", sim.tcpPort()); }
  ASSERT_TRUE(a.Write(Mbap(4, 2, Hex("03 00 64 00 01"))));
  EXPECT_EQ(BytesToHex(a.Read(11)), "00 04 00 00 00 05 02 03 02 12 34");
}

TEST(SimOverTcp, GatewayAnswersExceptionElevenForUnitsItDoesNotServe) {
  NetSim sim({"--tcp", "0", "--gateway"});
  TcpClient client("127.0.0.1", sim.tcpPort());
  ASSERT_TRUE(client.ok());
  struct Row {
    std::uint8_t unit;
    const char* pdu;
    const char* answer;
  };
  const Row rows[] = {
      {7, "03 00 64 00 01", "00 09 00 00 00 03 07 83 0b"},
      {255, "10 00 00 00 01 02 00 01", "00 09 00 00 00 03 ff 90 0b"},
      {2, "03 00 64 00 01", "00 09 00 00 00 05 02 03 02 12 34"},
      // The broadcast goes to every station; none answers it, nor the gateway.
      {0, "06 00 67 00 01", ""},
      {5, "04 00 00 00 01", "00 09 00 00 00 05 05 04 02 00 4d"},
  };
  for (const Row& r : rows) {
    ASSERT_TRUE(client.Write(Mbap(9, r.unit, Hex(r.pdu)))) << int(r.unit);
    const Bytes want = Hex(r.answer);
    if (!want.empty()) {
      EXPECT_EQ(BytesToHex(client.Read(want.size())), r.answer) << int(r.unit);
    }
  }
}

TEST(SimOverTcp, WrongTidAnswersWithThePreviousTransactionId) {
  NetSim sim({"--tcp", "0", "--wrong-tid"});
  for (int connection = 0; connection < 2; ++connection) {
    TcpClient client("127.0.0.1", sim.tcpPort());
    ASSERT_TRUE(client.ok());
    // The first of a connection gets one less, wrapping below 0.
    const std::uint16_t first = connection == 0 ? 0x0010 : 0x0000;
    const char* firstAnswer = connection == 0 ? "00 0f" : "ff ff";
    ASSERT_TRUE(client.Write(Mbap(first, 2, Hex("03 00 64 00 01"))));
    EXPECT_EQ(BytesToHex(client.Read(11)),
              std::string(firstAnswer) + " 00 00 00 05 02 03 02 12 34");
    ASSERT_TRUE(client.Write(Mbap(0x0100, 2, Hex("03 00 64 00 01"))));
    EXPECT_EQ(BytesToHex(client.Read(11)), BytesToHex(Mbap(first, 2, Hex("03 02 12 34"))));
  }
}

struct FaultRow {
  std::vector<std::string> args;
  const char* answer;  // to a read of register 100 under transaction 1; "" for none
};

TEST(SimOverTcp, FaultsActOnMbapAnswers) {
  const FaultRow rows[] = {
      // The header has no check: its length goes one short instead.
      {{"--bad-check"}, "00 01 00 00 00 04 02 03 02 12 34"},
      {{"--stray", "ff00"}, "ff 00 00 01 00 00 00 05 02 03 02 12 34"},
      {{"--exception", "4"}, "00 01 00 00 00 03 02 83 04"},
      {{"--delay", "20", "--pause-after", "8", "--pause", "5"}, "00 01 00 00 00 05 02 03 02 12 34"},
      {{"--silent"}, ""},
  };
  for (const FaultRow& r : rows) {
    std::vector<std::string> args = {"--tcp", "0"};
    args.insert(args.end(), r.args.begin(), r.args.end());
    NetSim sim(args);
    TcpClient client("127.0.0.1", sim.tcpPort());
    ASSERT_TRUE(client.ok()) << r.args[0];
    ASSERT_TRUE(client.Write(Mbap(1, 2, Hex("03 00 64 00 01")))) << r.args[0];
    const Bytes want = Hex(r.answer);
    if (want.empty()) {
      // Silent, it still hears: pelk-sim logs the request, and sends nothing.
      EXPECT_TRUE(client.Read(1, 200).empty()) << r.args[0];
    } else {
      EXPECT_EQ(BytesToHex(client.Read(want.size())), r.answer) << r.args[0];
    }
  }
}

// A header no request has leaves no length to find the next request by: the
// connection is closed, and the server serves on.
TEST(SimOverTcp, BadHeaderClosesTheConnection) {
  NetSim sim({"--tcp", "0"});
  const char* bad[] = {
      "00 01 00 01 00 06 02 03 00 64 00 01",  // protocol 1
      "00 01 00 00 00 00 02",                 // length 0
      "00 01 00 00 01 2c 02",                 // length 300
  };
  for (const char* frame : bad) {
    TcpClient client("127.0.0.1", sim.tcpPort());
    ASSERT_TRUE(client.ok()) << frame;
    ASSERT_TRUE(client.Write(Hex(frame))) << frame;
    EXPECT_TRUE(client.Read(1).empty()) << frame;  // the end of the stream, not an answer
  }
  TcpClient after("127.0.0.1", sim.tcpPort());
  ASSERT_TRUE(after.Write(Mbap(2, 2, Hex("03 00 64 00 01"))));
  EXPECT_EQ(BytesToHex(after.Read(11)), "00 02 00 00 00 05 02 03 02 12 34");
}

// ---- the line's bytes over TCP ----

TEST(SimOverRtuTcp, AnswersBothProtocolsAsOnTheLine) {
  NetSim sim({"--rtu-tcp", "0"});
  ASSERT_NE(sim.rtuTcpPort(), 0) << sim.rtuTcp();
  TcpClient client("127.0.0.1", sim.rtuTcpPort());
  ASSERT_TRUE(client.ok());

  const Bytes read = protocol::MbReadRequest(2, protocol::kMbReadHolding, 100, 2);
  ASSERT_TRUE(client.Write(read));
  EXPECT_EQ(BytesToHex(client.Read(9)),
            BytesToHex(protocol::WithCrc({2, 0x03, 0x04, 0x12, 0x34, 0x56, 0x78})));

  Bytes seven(protocol::kFrame7Len);
  protocol::BuildFrame7(std::span<std::uint8_t, protocol::kFrame7Len>(seven.data(), seven.size()),
                        'R', 2, 100, 0);
  ASSERT_TRUE(client.Write(seven));
  const Bytes reply = client.Read(8);
  std::int16_t regVal[protocol::kRegVals] = {};
  ASSERT_EQ(protocol::CheckReply7(reply, regVal), 1) << BytesToHex(reply);
  EXPECT_EQ(regVal[0], 4660);

  ASSERT_TRUE(client.Write(protocol::MbReadRequest(5, protocol::kMbReadInput, 0, 1)));
  EXPECT_EQ(BytesToHex(client.Read(7)), BytesToHex(protocol::WithCrc({5, 0x04, 0x02, 0x00, 0x4d})));
}

TEST(SimOverRtuTcp, FaultsAndEchoActAsOnTheLine) {
  NetSim sim({"--rtu-tcp", "0", "--echo", "--bad-check"});
  TcpClient client("127.0.0.1", sim.rtuTcpPort());
  ASSERT_TRUE(client.ok());
  const Bytes read = protocol::MbReadRequest(2, protocol::kMbReadHolding, 100, 1);
  ASSERT_TRUE(client.Write(read));
  Bytes want = read;
  Bytes answer = protocol::WithCrc({2, 0x03, 0x02, 0x12, 0x34});
  answer.back() ^= 0xFF;
  want.insert(want.end(), answer.begin(), answer.end());
  EXPECT_EQ(BytesToHex(client.Read(want.size())), BytesToHex(want));
}

// One set of stations behind the pseudo-terminal and both network ports.
TEST(SimOverTcp, EveryPortReachesTheSameStations) {
  NetSim sim({"--tcp", "0", "--rtu-tcp", "0"});
  ASSERT_NE(sim.tcpPort(), 0);
  ASSERT_NE(sim.rtuTcpPort(), 0);
  EXPECT_NE(sim.tcpPort(), sim.rtuTcpPort());
  TcpClient modbusTcp("127.0.0.1", sim.tcpPort());
  TcpClient lineBytes("127.0.0.1", sim.rtuTcpPort());
  PtyClient pty(sim.process().device());
  ASSERT_TRUE(modbusTcp.ok() && lineBytes.ok() && pty.ok());

  ASSERT_TRUE(modbusTcp.Write(Mbap(1, 2, Hex("06 01 00 00 2a"))));
  EXPECT_EQ(modbusTcp.Read(12).size(), 12u);
  const Bytes read = protocol::MbReadRequest(2, protocol::kMbReadHolding, 256, 1);
  const std::string want = BytesToHex(protocol::WithCrc({2, 0x03, 0x02, 0x00, 0x2a}));
  ASSERT_TRUE(lineBytes.Write(read));
  EXPECT_EQ(BytesToHex(lineBytes.Read(7)), want);
  ASSERT_TRUE(pty.Write(read));
  EXPECT_EQ(BytesToHex(pty.Read(7)), want);
}

// ---- listening ----

TEST(SimListening, NothingListensUnlessAsked) {
  SimProcess sim({"--quiet"});
  ASSERT_FALSE(sim.device().empty());
  const Finished end = sim.Terminate();
  EXPECT_EQ(end.out.find("TCP on"), std::string::npos) << end.out;
}

TEST(SimListening, APortThatCannotBeHadEndsTheStart) {
  NetSim first({"--tcp", "0"});
  ASSERT_NE(first.tcpPort(), 0);
  const std::string taken = std::to_string(first.tcpPort());
  struct Row {
    std::vector<std::string> args;
    std::string says;
  };
  const Row rows[] = {
      {{"--tcp", taken}, "--tcp: cannot listen on 127.0.0.1 port " + taken},
      {{"--rtu-tcp", taken}, "--rtu-tcp: cannot listen on 127.0.0.1 port " + taken},
      {{"--tcp", "0", "--listen", "127.0.0.256"}, "--listen: 127.0.0.256"},
      {{"--tcp", "0", "--listen", "localhost"}, "--listen: localhost"},
  };
  for (const Row& r : rows) {
    std::vector<std::string> argv = {SimPath(), "--quiet"};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const Finished end = RunToEnd(argv);
    EXPECT_TRUE(end.exited) << r.args[1];
    EXPECT_EQ(end.code, 1) << r.args[1];
    EXPECT_NE(end.err.find(r.says), std::string::npos) << end.err;
    EXPECT_EQ(end.out, "") << "no device printed for a start that failed";
  }
}

}  // namespace
}  // namespace pelk::testing
