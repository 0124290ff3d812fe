// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli watch with a register map in place of a watch file, against
// pelk-sim on a pseudo-terminal: the rows of a spreadsheet's table (';'
// between fields, decimal commas, vendors' register numbers) polled on the
// port given, and a bad map refused with its line and column before the port
// is opened.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim/sim_process.h"
#include "tests/support/test_folder.h"

namespace pelk::testing {
namespace {

Finished Cli(std::vector<std::string> args) {
  args.insert(args.begin(), PELK_CLI_PATH);
  return RunToEnd(args);
}

TEST(CliWatchMap, PollsTheRowsOfARegisterMap) {
  TestFolder folder("pelk-cli-map");
  const std::string simMap = folder.path() / "sim.json";
  // Station 1, as a map's rows default to: 215 in holding register 200,
  // 12.25f in input registers 10 and 11 with the low word first, coil 3 on.
  Put(simMap,
      R"({"1": {"holding": {"200": 215}, "input": {"10": 0, "11": 16708}, "coils": {"3": 1}}})");
  const std::string map = folder.path() / "boiler.csv";
  Put(map,
      "\xEF\xBB\xBFName;Register;Type;Order;Scale;Decimals;Unit;Comment\r\n"
      "setpoint;40201;s16;;0,1;1;degC;what the loop holds\r\n"
      "flow;30011;f32;CDAB;;2;l/min;\r\n"
      "\"pump; main\";00004;bit;;;;;\r\n");
  SimProcess sim({"--quiet", "--map", simMap});
  ASSERT_FALSE(sim.device().empty());
  const Finished f = Cli({sim.device(), "watch", map});
  EXPECT_EQ(f.code, 0) << f.err;
  EXPECT_EQ(f.out, "setpoint=21.5 degC flow=12.25 l/min pump; main=1\n");
  EXPECT_EQ(f.err, "pelk-cli: " + map +
                       ": line 1: unknown column 'Comment' ignored: they are no fields of a "
                       "watch row\n");
}

TEST(CliWatchMap, RefusesABadMapBeforeOpening) {
  TestFolder folder("pelk-cli-map");
  const std::string map = folder.path() / "bad.csv";
  struct Case {
    std::string text;
    std::vector<std::string> args;
    std::string err;
  };
  const Case cases[] = {
      {"register,address\n40001,0\n40001,5\n",
       {"/nonexistent/ttyQ", "watch", map},
       "pelk-cli: " + map +
           ": line 3, column 2 (address): address 5 disagrees with register 40001, which is "
           "holding register 0 (function 3)\n"},
      {"register\n50000\n",
       {"/nonexistent/ttyQ", "watch", map},
       "pelk-cli: " + map +
           ": line 2, column 1 (register): register 50000 is no register number: coils are "
           "1..9999 or 00001..09999, discrete inputs 10001..19999, input registers "
           "30001..39999, holding registers 40001..49999; with six digits up to 065536, 165536, "
           "365536 and 465536\n"},
      {"register\n40001\n",
       {"-", "watch", map},
       "pelk-cli: " + map + ": names no port; give PORT instead of '-'\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    Put(map, c.text);
    const Finished f = Cli(c.args);
    EXPECT_EQ(f.code, 64);
    EXPECT_EQ(f.out, "");
    EXPECT_EQ(f.err, c.err);
  }
}

}  // namespace
}  // namespace pelk::testing
