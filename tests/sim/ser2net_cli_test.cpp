// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli through ser2net, a serial server by others, in front of
// pelk-sim's pseudo-terminal: its raw accepter through rtu+tcp://, and its
// RFC 2217 accepter through rfc2217://, where the baud rate pelk-cli sets
// reaches the pseudo-terminal: pelk-sim --baud 19200 answers only when it
// does, so a search of every rate finds the station at 19200. (A
// pseudo-terminal keeps no parity: formats cannot be told apart there.)
// Skipped where ser2net is missing, except under CI=true.
#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "tests/sim/sim_process.h"
#include "tests/support/comma_locale.h"
#include "tests/support/peer_programs.h"

namespace pelk::testing {
namespace {

class Ser2netCli : public ::testing::Test {
 protected:
  void SetUp() override {
    const std::string ser2net = FindOnPath("ser2net");
    if (ser2net.empty()) {
      if (InContinuousIntegration()) FAIL() << "ser2net is not installed (scripts/setup.sh)";
      GTEST_SKIP() << "ser2net is not installed (apt-get install ser2net)";
    }
    sim_.emplace(std::vector<std::string>{"--quiet", "--baud", "19200"});
    ASSERT_FALSE(sim_->device().empty());
    raw_ = FreePort();
    telnet_ = FreePort();
    server_ =
        std::make_unique<Ser2net>(ser2net, sim_->device(), "19200n81",
                                  std::vector<Ser2net::Accepter>{{false, raw_}, {true, telnet_}});
    ASSERT_TRUE(server_->ready()) << "ser2net did not start listening";
  }
  static Finished Cli(std::vector<std::string> args) {
    args.insert(args.begin(), PELK_CLI_PATH);
    return RunToEnd(args, 20000);
  }
  std::string Raw() const { return "rtu+tcp://127.0.0.1:" + std::to_string(raw_); }
  std::string Telnet() const { return "rfc2217://127.0.0.1:" + std::to_string(telnet_); }

  std::optional<SimProcess> sim_;
  std::unique_ptr<Ser2net> server_;
  std::uint16_t raw_ = 0, telnet_ = 0;
};

TEST_F(Ser2netCli, TheRawAccepterCarriesTheLinesBytes) {
  for (const char* protocol : {"", "-m"}) {
    SCOPED_TRACE(protocol);
    std::vector<std::string> args = {Raw(), "read", "128"};
    if (*protocol != 0) args.insert(args.begin(), protocol);
    const Finished r = Cli(args);
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("128: ", 0), 0u) << r.out;
  }
}

TEST_F(Ser2netCli, TheBaudRateReachesThePseudoTerminalThroughRfc2217) {
  const Finished at9600 =
      Cli({"-m", "-b", "9600", "--fast", "--timeout", "300", Telnet(), "read", "128"});
  EXPECT_EQ(at9600.code, 1) << "pelk-sim answers only at 19200: " << at9600.out << at9600.err;
  const Finished at19200 = Cli({"-m", "-b", "19200", Telnet(), "read", "128"});
  EXPECT_EQ(at19200.code, 0) << at19200.err;
  EXPECT_EQ(at19200.out.rfind("128: ", 0), 0u) << at19200.out;
}

TEST_F(Ser2netCli, FindThroughRfc2217FindsTheStationsRate) {
  const Finished r = Cli({"--json", Telnet(), "find", "--ids", "2", "--protocols", "modbus",
                          "--bauds", "all", "--formats", "N_81", "--timeout", "200"});
  EXPECT_EQ(r.code, 0) << r.err;
  EXPECT_NE(r.out.find("19200"), std::string::npos) << r.out;
}

}  // namespace
}  // namespace pelk::testing
