// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli find against pelk-sim on a pseudo-terminal: a station that
// answers only at one rate and format is found there, and nowhere else.

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

const std::string kCli = PELK_CLI_PATH;

TEST(CliFindProgram, FindsTheSimulatorAtItsRateFormatAndId) {
  SimProcess sim({"--quiet", "--baud", "19200", "--format", "E_81", "--id", "17"});
  ASSERT_FALSE(sim.device().empty());
  // On a pseudo-terminal even parity and none read the same: O_81 is the
  // format that must not be heard.
  const Finished f = RunToEnd({kCli, "--json", sim.device(), "find", "--ids", "15-20", "--bauds",
                               "9600,19200", "--formats", "O_81,E_81"});
  EXPECT_TRUE(f.exited);
  EXPECT_EQ(f.code, 0) << f.err;
  const std::string at = "{\"port\":\"" + sim.device() + "\",\"baud\":19200,\"format\":\"E_81\",";
  const std::string expected = at + "\"protocol\":\"seven-byte\",\"id\":17,\"reply\":\"";
  ASSERT_EQ(f.out.substr(0, expected.size()), expected) << f.out;
  EXPECT_NE(f.out.find(at + "\"protocol\":\"modbus\",\"id\":17,\"reply\":\"0\"}\n"),
            std::string::npos)
      << f.out;
  EXPECT_EQ(std::count(f.out.begin(), f.out.end(), '\n'), 2) << f.out;
  EXPECT_EQ(f.err.find('\r'), std::string::npos) << "no progress bar off a terminal";

  // Nothing at the other settings: status 1.
  const Finished none = RunToEnd(
      {kCli, sim.device(), "find", "--ids", "15-20", "--bauds", "9600", "--formats", "O_81"});
  EXPECT_EQ(none.code, 1) << none.out << none.err;
  EXPECT_EQ(none.out, "");
}

TEST(CliFindProgram, BadFindOptionsGive64NamingTheOption) {
  const std::vector<std::vector<std::string>> rows = {
      {"--ids", ""}, {"--ids", "20-10"}, {"--bauds", "9601"}, {"--formats", "O_83"}};
  for (const auto& row : rows) {
    const Finished f = RunToEnd({kCli, "/dev/nonexistent", "find", row[0], row[1]});
    EXPECT_EQ(f.code, 64) << row[0] << " " << row[1];
    EXPECT_NE(f.err.find("pelk-cli: " + row[0]), std::string::npos) << f.err;
  }
}

}  // namespace
}  // namespace pelk::testing
