// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli over tcp:// against a MODBUS TCP server that others wrote
// (pymodbus, Debian's python3-pymodbus): reads of functions 1 to 4 and
// writes of 5, 6, 15 and 16, the values agreeing with the server's. Skipped
// where pymodbus is missing, except under CI=true, where the setup installs
// it.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/sim/sim_process.h"
#include "tests/support/comma_locale.h"
#include "tests/support/peer_programs.h"

namespace pelk::testing {
namespace {

constexpr const char* kPython = "/usr/bin/python3";

class PymodbusPeer : public ::testing::Test {
 protected:
  void SetUp() override {
    if (RunToEnd({kPython, "-c", "import pymodbus.server"}).code != 0) {
      if (InContinuousIntegration()) FAIL() << "pymodbus is not installed (scripts/setup.sh)";
      GTEST_SKIP() << "pymodbus is not installed (apt-get install python3-pymodbus)";
    }
    const std::uint16_t port = FreePort();
    ASSERT_NE(port, 0);
    server_ = std::make_unique<sim::ChildProcess>(
        std::vector<std::string>{kPython, PELK_PYMODBUS_SERVER, std::to_string(port)});
    std::string line;
    ASSERT_TRUE(server_->WaitForLine("listening", line)) << "the server did not start";
    url_ = "tcp://127.0.0.1:" + std::to_string(port);
  }
  void TearDown() override {
    if (server_) server_->Terminate();
  }
  Finished Cli(std::vector<std::string> args) {
    args.insert(args.begin(), {PELK_CLI_PATH, "--fast", "-m", "--id", "1", url_});
    return RunToEnd(args);
  }

  std::unique_ptr<sim::ChildProcess> server_;
  std::string url_;
};

TEST_F(PymodbusPeer, ReadsOfEveryTableAgreeWithTheServer) {
  struct Case {
    const char* function;
    const char* out;
  } cases[] = {
      {"1", "4: 0\n5: 1\n6: 0\n7: 1\n"},  // coils: odd addresses on
      {"2", "4: 0\n5: 0\n6: 1\n7: 0\n"},  // discrete inputs: multiples of 3
      {"3", "4: 40\n5: 50\n6: 60\n7: 70\n"},
      {"4", "4: 12\n5: 15\n6: 18\n7: 21\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.function);
    const Finished r = Cli({"--function", c.function, "read", "4", "4"});
    EXPECT_EQ(r.code, 0) << r.err;
    EXPECT_EQ(r.out, c.out);
  }
}

TEST_F(PymodbusPeer, WritesOfEveryKindReachTheServer) {
  const Finished one = Cli({"write", "20", "1234"});  // function 6
  EXPECT_EQ(one.code, 0) << one.err;
  const Finished many = Cli({"write", "30", "7", "8", "9"});  // function 16
  EXPECT_EQ(many.code, 0) << many.err;
  const Finished coil = Cli({"write-coils", "40", "1"});  // function 5
  EXPECT_EQ(coil.code, 0) << coil.err;
  const Finished coils = Cli({"write-coils", "50", "0", "1", "1"});  // function 15
  EXPECT_EQ(coils.code, 0) << coils.err;

  EXPECT_EQ(Cli({"read", "20"}).out, "20: 1234\n");
  EXPECT_EQ(Cli({"read", "30", "3"}).out, "30: 7\n31: 8\n32: 9\n");
  EXPECT_EQ(Cli({"--function", "1", "read", "40", "1"}).out, "40: 1\n");
  EXPECT_EQ(Cli({"--function", "1", "read", "50", "3"}).out, "50: 0\n51: 1\n52: 1\n");
}

TEST_F(PymodbusPeer, AnAddressTheServerLacksIsAnException) {
  const Finished r = Cli({"read", "5000"});
  EXPECT_EQ(r.code, 3) << r.out << r.err;
}

}  // namespace
}  // namespace pelk::testing
