// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pelk-cli as the parser reads it: the forms it takes,
// where options may stand, and the numbers in the window's forms. The
// refusals are one table in cli_program_test, run through the program.

#include "tools/pelk-cli/options.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk::cli {
namespace {

Options Parsed(const std::vector<std::string>& args) {
  const ParseResult r = ParseCommandLine(args);
  EXPECT_FALSE(r.error) << r.error->text;
  return r.options;
}

TEST(CliOptions, DefaultsAreTheWindowsStartValues) {
  const Options o = Parsed({"ttyUSB0", "read", "128"});
  EXPECT_EQ(o.command, Command::kRead);
  EXPECT_EQ(o.port, "ttyUSB0");
  EXPECT_EQ(o.address, 128);
  EXPECT_EQ(o.count, 1);
  EXPECT_EQ(o.line, (link::LineState{9600, 8, link::Parity::kOdd, link::StopBits::kOne}));
  EXPECT_EQ(o.id, 2);
  EXPECT_FALSE(o.modbus);
  EXPECT_EQ(o.passes, 20);
  EXPECT_EQ(o.repeat, 1u);
  EXPECT_EQ(o.intervalMs, 1000u);
  EXPECT_FALSE(o.json || o.csv || o.hex || o.quiet || o.lower || o.rs485);
  EXPECT_EQ(Parsed({"COM1", "sample"}).samples, 200);
}

// Every spelling of an option gives the same options, wherever it stands.
TEST(CliOptions, OptionsStandAnywhereInEverySpelling) {
  const std::vector<std::vector<std::string>> spellings = {
      {"-m", "-b", "19200", "-f", "E_82", "-i", "7", "-p", "3", "/dev/pts/4", "read", "10", "2"},
      {"/dev/pts/4", "read", "10", "2", "-m", "-b19200", "-fE_82", "-i7", "-p3"},
      {"/dev/pts/4", "--modbus", "read", "--baud=19200", "10", "--format", "E_82", "2", "--id=7",
       "--passes", "3"},
      {"-mb19200", "--form=E_82", "--id", "0x07", "--pa=3", "/dev/pts/4", "read", "$A", "2"},
      {"-m", "-b", "19200", "-f", "E_82", "-i", "7", "-p", "3", "--", "/dev/pts/4", "read", "10",
       "2"},
  };
  for (const auto& args : spellings) {
    SCOPED_TRACE(::testing::PrintToString(args));
    const Options o = Parsed(args);
    EXPECT_EQ(o.command, Command::kRead);
    EXPECT_EQ(o.port, "/dev/pts/4");
    EXPECT_EQ(o.address, 10);
    EXPECT_EQ(o.count, 2);
    EXPECT_TRUE(o.modbus);
    EXPECT_EQ(o.line, (link::LineState{19200, 8, link::Parity::kEven, link::StopBits::kTwo}));
    EXPECT_EQ(o.id, 7);
    EXPECT_EQ(o.passes, 3);
  }
}

TEST(CliOptions, LineFormatsMapToParityAndStopBits) {
  using link::Parity;
  using link::StopBits;
  const struct {
    const char* name;
    Parity parity;
    StopBits stop;
  } rows[] = {{"O_81", Parity::kOdd, StopBits::kOne},  {"O_82", Parity::kOdd, StopBits::kTwo},
              {"E_81", Parity::kEven, StopBits::kOne}, {"E_82", Parity::kEven, StopBits::kTwo},
              {"N_81", Parity::kNone, StopBits::kOne}, {"N_82", Parity::kNone, StopBits::kTwo}};
  for (const auto& row : rows) {
    const Options o = Parsed({"-f", row.name, "-b", "110", "P", "read", "1"});
    EXPECT_EQ(o.line, (link::LineState{110, 8, row.parity, row.stop})) << row.name;
  }
  EXPECT_EQ(Parsed({"-b", "115200", "P", "read", "1"}).line.baudRate, 115200u);
}

// Values in every form the window's boxes take, to their 16-bit limits, and
// addresses in the same forms from 0 up; negative numbers are operands, not
// options.
TEST(CliOptions, RegisterNumbersTakeTheWindowsForms) {
  const struct {
    const char* text;
    std::uint16_t value;
  } rows[] = {{"0", 0},      {"65535", 65535}, {"-32768", 0x8000}, {"-1", 0xFFFF},
              {"+12", 12},   {"010", 10},      {"$FF", 0xFF},      {"xfFfF", 0xFFFF},
              {"X10", 0x10}, {"0x0000", 0},    {"0XFFFF", 0xFFFF}, {" 7", 7}};
  for (const auto& row : rows) {
    // A negative address is refused (cli_program_test): the value alone then.
    const bool negative = std::string(row.text).starts_with("-");
    const Options w = Parsed({"P", "write", negative ? "1" : row.text, row.text});
    EXPECT_EQ(w.address, negative ? 1 : row.value) << row.text;
    ASSERT_EQ(w.values.size(), 1u) << row.text;
    EXPECT_EQ(w.values[0], row.value) << row.text;
  }
}

TEST(CliOptions, CommandsTakeTheirOperands) {
  Options o = Parsed({"-m", "P", "write", "300", "1", "-2", "$3", "4"});
  EXPECT_EQ(o.command, Command::kWrite);
  EXPECT_EQ(o.values, (std::vector<std::uint16_t>{1, 0xFFFE, 3, 4}));

  o = Parsed({"P", "modify", "301", "5"});
  EXPECT_EQ(o.command, Command::kModify);
  EXPECT_EQ(o.values, (std::vector<std::uint16_t>{5}));

  o = Parsed({"--lower", "P", "read", "7"});
  EXPECT_TRUE(o.lower);
  o = Parsed({"P", "write", "7", "8", "--lower"});
  EXPECT_TRUE(o.lower);

  o = Parsed({"-m", "P", "sample", "10"});
  EXPECT_EQ(o.command, Command::kSample);
  EXPECT_EQ(o.samples, 10);

  o = Parsed({"scan", "--json"});
  EXPECT_EQ(o.command, Command::kScan);
  EXPECT_TRUE(o.port.empty());

  o = Parsed({"crc", "0x31", "$32", "51", "x34", "0", "255"});
  EXPECT_EQ(o.command, Command::kCrc);
  EXPECT_EQ(o.bytes, (std::vector<std::uint8_t>{0x31, 0x32, 0x33, 0x34, 0, 255}));
}

TEST(CliOptions, PollAndOutputOptions) {
  Options o =
      Parsed({"--repeat", "0", "--interval", "0", "--hex", "--csv", "-q", "P", "read", "1"});
  EXPECT_EQ(o.repeat, 0u);
  EXPECT_EQ(o.intervalMs, 0u);
  EXPECT_TRUE(o.hex && o.csv && o.quiet);
  o = Parsed({"--rep=5", "--json", "--log", "t.csv", "--rs485", "P", "sample"});
  EXPECT_EQ(o.repeat, 5u);
  EXPECT_TRUE(o.json && o.rs485);
  EXPECT_EQ(o.logPath, "t.csv");
}

// --help and --version end the parse where they stand: what follows, and
// missing operands, do not matter.
TEST(CliOptions, HelpAndVersionWinWhereverTheyStand) {
  for (const auto& args : std::vector<std::vector<std::string>>{
           {"--help"}, {"-h"}, {"P", "read", "--help"}, {"-mh"}, {"--hel", "--bogus"}}) {
    const ParseResult r = ParseCommandLine(args);
    EXPECT_FALSE(r.error) << ::testing::PrintToString(args);
    EXPECT_TRUE(r.options.help) << ::testing::PrintToString(args);
  }
  const ParseResult v = ParseCommandLine({"P", "write", "--version", "12abc"});
  EXPECT_FALSE(v.error);
  EXPECT_TRUE(v.options.version);
  EXPECT_EQ(VersionText(), "pelk-cli " PELK_PROJECT_VERSION "\n");
}

}  // namespace
}  // namespace pelk::cli
