// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli identify against pelk-sim on a pseudo-terminal, the objects from
// the map file's identification table: the lines, the JSON line, one
// object, and a station without objects, whose exception 1 is status 3.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/sim/sim_process.h"

namespace pelk::testing {
namespace {

// The path of the pelk-cli program, run as the first word of each argv below.
const std::string kCli = PELK_CLI_PATH;

TEST(CliIdentifyProgram, TheSimulatorSaysWhoItIs) {
  // The process ID in the name keeps separate test processes from writing to the same map file.
  const std::string map =
      ::testing::TempDir() + "pelk-cli-identify-" + std::to_string(getpid()) + ".json";
  {
    std::FILE* f = std::fopen(map.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Station 2 has identification objects 0, 1, 2 and 4, where object 4 holds a tab. Station 5
    // has only a holding register.
    std::fputs(R"({"2": {"identification": {"0": "pelk", "1": "SIM-1", "2": "1.3",)"
               R"( "4": "tab\there"}}, "5": {"holding": {"0": 1}}})",
               f);
    std::fclose(f);
  }
  // The simulator serves stations 2 and 5 on the device it reports.
  SimProcess sim({"--quiet", "--stations", "2,5", "--map", map});
  ASSERT_FALSE(sim.device().empty());

  // Basic objects are 0 to 2 and regular adds object 4, whose tab prints as \x09. The missing
  // object 3 gives exception 2, station 5 gives exception 1, both status 3. Station 9 is not
  // served, so it times out after 50 ms with status 1.
  const struct {
    std::vector<std::string> args;
    int code;
    std::string out;
    std::string err;
  } rows[] = {
      {{"identify"}, 0, "VendorName: pelk\nProductCode: SIM-1\nMajorMinorRevision: 1.3\n", ""},
      {{"identify", "--objects", "regular"},
       0,
       "VendorName: pelk\nProductCode: SIM-1\nMajorMinorRevision: 1.3\nProductName: tab\\x09here\n",
       ""},
      {{"identify", "--object", "1"}, 0, "ProductCode: SIM-1\n", ""},
      {{"identify", "--object", "3"},
       3,
       "",
       "pelk-cli: identify: exception 2 (illegal data address)\n"},
      {{"-i", "5", "identify"}, 3, "", "pelk-cli: identify: exception 1 (illegal function)\n"},
      {{"-i", "9", "--timeout", "50", "identify"}, 1, "", "pelk-cli: identify: no reply\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    // The device comes before the row's arguments, so global options such as -i sit between the
    // port and the command.
    std::vector<std::string> argv = {kCli, sim.device()};
    argv.insert(argv.end(), r.args.begin(), r.args.end());
    const Finished f = RunToEnd(argv);
    EXPECT_TRUE(f.exited);
    EXPECT_EQ(f.code, r.code) << f.err;
    EXPECT_EQ(f.out, r.out);
    EXPECT_EQ(f.err, r.err);
  }

  const Finished json = RunToEnd({kCli, "--json", sim.device(), "identify"});
  EXPECT_EQ(json.code, 0) << json.err;
  // A single reply gave the whole basic set, so exchanges is 1.
  EXPECT_NE(json.out.find("\"command\":\"identify\",\"protocol\":\"modbus\",\"id\":2,"
                          "\"objects\":\"basic\",\"outcome\":\"ok\",\"conformity\":\"0x82\","
                          "\"reason\":null,\"exchanges\":1,\"identification\":[{\"object\":0,"
                          "\"name\":\"VendorName\",\"value\":\"pelk\",\"hex\":\"70 65 6c 6b\"},"),
            std::string::npos)
      << json.out;
  std::remove(map.c_str());
}

}  // namespace
}  // namespace pelk::testing
