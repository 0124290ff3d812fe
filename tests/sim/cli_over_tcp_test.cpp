// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli over the network against pelk-sim's MODBUS TCP and RTU-over-TCP
// ports on the loopback: MBAP on tcp://, the line's bytes on rtu+tcp://, the
// seven-byte protocol refused on tcp:// with the reason (status 4), names
// that are no names refused as the command line's fault (status 64), and a
// search that tries the IDs once through a gateway.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

class CliOverTcp : public ::testing::Test {
 protected:
  void SetUp() override {
    sim_.emplace(std::vector<std::string>{"--quiet", "--tcp", "0", "--rtu-tcp", "0", "--gateway"});
    std::string line;
    ASSERT_TRUE(sim_->WaitForLine("MODBUS TCP on ", line)) << "pelk-sim serves no MODBUS TCP";
    tcp_ = line.substr(line.find("tcp://"));
    ASSERT_TRUE(sim_->WaitForLine("RTU over TCP on ", line));
    rtu_ = line.substr(line.find("rtu+tcp://"));
  }
  static Finished Cli(std::vector<std::string> args) {
    args.insert(args.begin(), PELK_CLI_PATH);
    return RunToEnd(args);
  }

  std::optional<SimProcess> sim_;
  std::string tcp_, rtu_;
};

TEST_F(CliOverTcp, BothWaysOfCarryingMODBUSAndTheSevenByteOverTheRawPort) {
  const Finished mbap = Cli({"--json", "-m", tcp_, "read", "128"});
  EXPECT_EQ(mbap.code, 0) << mbap.err;
  EXPECT_NE(mbap.out.find("\"request\":\"00 00 00 00 00 06 02 03 00 80 00 01\""), std::string::npos)
      << mbap.out;
  const Finished rtu = Cli({"--json", "-m", rtu_, "read", "128"});
  EXPECT_EQ(rtu.code, 0) << rtu.err;
  EXPECT_NE(rtu.out.find("\"request\":\"02 03 00 80 00 01 85 d1\""), std::string::npos) << rtu.out;
  const Finished seven = Cli({rtu_, "read", "128"});
  EXPECT_EQ(seven.code, 0) << seven.err;
  EXPECT_EQ(seven.out.rfind("128: ", 0), 0u) << seven.out;
}

TEST_F(CliOverTcp, TheSevenByteProtocolOverMODBUSTCPIsRefusedWithTheReason) {
  const Finished r = Cli({tcp_, "read", "128"});
  EXPECT_EQ(r.code, 4);
  EXPECT_EQ(r.err, "pelk-cli: " + tcp_ +
                       ": the seven-byte protocol needs a serial line: use rtu+tcp:// or "
                       "rfc2217://\n");
}

TEST_F(CliOverTcp, NamesThatSayTooLittleOrTooMuchAreTheCommandLinesFault) {
  for (const char* name :
       {"tcp://", "tcp://127.0.0.1:70000", "tcp://[::1", "rtu+tcp://127.0.0.1"}) {
    SCOPED_TRACE(name);
    const Finished r = Cli({"-m", name, "read", "1"});
    EXPECT_EQ(r.code, 64) << r.err;
    EXPECT_EQ(r.err.rfind("pelk-cli: PORT: ", 0), 0u) << r.err;
  }
  const Finished unresolved = Cli({"-m", "tcp://no-such-host.invalid", "read", "1"});
  EXPECT_EQ(unresolved.code, 4);
  EXPECT_NE(unresolved.err.find("no-such-host.invalid"), std::string::npos) << unresolved.err;
}

TEST_F(CliOverTcp, FindThroughTheGatewayTriesTheIdsOnce) {
  const Finished r = Cli({"--json", tcp_, "find", "--ids", "1-5", "--protocols", "modbus",
                          "--bauds", "9600,19200", "--timeout", "200"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("\"id\":2"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pelk::testing
