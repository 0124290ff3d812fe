// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pelk-cli as the parser reads it: the forms it takes,
// where options may stand, and the numbers in the window's forms. The
// refusals are one table in cli_program_test, run through the program.

#include "tools/pelk-cli/options.h"

#include <gtest/gtest.h>

#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tools/pelk-cli/options_table.h"
#include "tools/pelk-cli/typed_read.h"

namespace pelk::cli {
namespace {

// Parses a line that must be accepted and returns its options. A refusal fails the test and prints
// its text.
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
  // 9600 baud, 8 data bits, odd parity, one stop bit.
  EXPECT_EQ(o.line, (link::LineState{9600, 8, link::Parity::kOdd, link::StopBits::kOne}));
  EXPECT_EQ(o.id, 2);
  EXPECT_FALSE(o.modbus);
  EXPECT_EQ(o.passes, 20);
  EXPECT_EQ(o.repeat, 1u);
  EXPECT_EQ(o.intervalMs, 1000u);
  EXPECT_FALSE(o.json || o.csv || o.hex || o.quiet || o.lower || o.rs485);
  // sample without a count takes 200 samples.
  EXPECT_EQ(Parsed({"COM1", "sample"}).samples, 200);
}

// Every spelling of an option gives the same options, wherever it stands.
TEST(CliOptions, OptionsStandAnywhereInEverySpelling) {
  // Short options are separate or glued ("-b19200"), and flags combine ("-mb19200"). Long names
  // are given in full, as prefixes ("--form", "--pa") and with "=". The ID is given in hex
  // ("0x07") and the address in $ form ("$A" is 10). In the last line, "--" ends the options, so
  // PORT and what follows are read as operands.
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
  // Baud 110 shows that the lowest rate is accepted with each format.
  for (const auto& row : rows) {
    const Options o = Parsed({"-f", row.name, "-b", "110", "P", "read", "1"});
    EXPECT_EQ(o.line, (link::LineState{110, 8, row.parity, row.stop})) << row.name;
  }
  // Without -f the format stays odd parity, one stop bit, and only the rate changes.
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
    // Each text is also tried as the address, to check that addresses take the same forms.
    const Options w = Parsed({"P", "write", negative ? "1" : row.text, row.text});
    EXPECT_EQ(w.address, negative ? 1 : row.value) << row.text;
    ASSERT_EQ(w.values.size(), 1u) << row.text;
    EXPECT_EQ(w.values[0], row.value) << row.text;
  }
}

TEST(CliOptions, CommandsTakeTheirOperands) {
  // Four values make a MODBUS write of several registers. "-2" is an operand, not an option, and
  // wraps to 0xFFFE.
  Options o = Parsed({"-m", "P", "write", "300", "1", "-2", "$3", "4"});
  EXPECT_EQ(o.command, Command::kWrite);
  EXPECT_EQ(o.values, (std::vector<std::uint16_t>{1, 0xFFFE, 3, 4}));

  o = Parsed({"P", "modify", "301", "5"});
  EXPECT_EQ(o.command, Command::kModify);
  EXPECT_EQ(o.values, (std::vector<std::uint16_t>{5}));

  // --lower is taken both before PORT and after the operands.
  o = Parsed({"--lower", "P", "read", "7"});
  EXPECT_TRUE(o.lower);
  o = Parsed({"P", "write", "7", "8", "--lower"});
  EXPECT_TRUE(o.lower);

  o = Parsed({"-m", "P", "sample", "10"});
  EXPECT_EQ(o.command, Command::kSample);
  EXPECT_EQ(o.samples, 10);

  // scan takes no PORT, so the port stays empty.
  o = Parsed({"scan", "--json"});
  EXPECT_EQ(o.command, Command::kScan);
  EXPECT_TRUE(o.port.empty());

  // crc takes bytes in the same forms as register values, 0..255.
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
  // "--rep=5" is a prefix of --repeat. --log takes a path, here a CSV file.
  o = Parsed({"--rep=5", "--json", "--log", "t.csv", "--rs485", "P", "sample"});
  EXPECT_EQ(o.repeat, 5u);
  EXPECT_TRUE(o.json && o.rs485);
  EXPECT_EQ(o.logPath, "t.csv");
}

// The fast way's options and the commands beyond the window's: what each
// sets, and that the window's timing stays the default.
TEST(CliOptions, FastWayOptions) {
  // Without --fast the timing is 1000 ms response time-out, 20 ms byte gap, no request gap and no
  // echo, and nothing is beyond the window.
  Options o = Parsed({"P", "read", "1"});
  EXPECT_FALSE(o.fast);
  EXPECT_FALSE(o.settleMs);
  EXPECT_EQ(o.timing.responseTimeoutMs, 1000u);
  EXPECT_EQ(o.timing.byteGapMs, 20u);
  EXPECT_EQ(o.timing.requestGapMs, 0u);
  EXPECT_FALSE(o.timing.echo);
  EXPECT_FALSE(BeyondTheWindow(o));

  o = Parsed({"--fast", "--timeout", "60000", "--byte-gap=1", "--request-gap", "0", "--echo",
              "--settle", "250", "P", "read", "1"});
  EXPECT_TRUE(o.fast);
  EXPECT_EQ(o.timing.responseTimeoutMs, 60000u);
  EXPECT_EQ(o.timing.byteGapMs, 1u);
  EXPECT_EQ(o.timing.requestGapMs, 0u);
  EXPECT_TRUE(o.timing.echo);
  EXPECT_EQ(o.settleMs, 250u);
  // The ends of each range are accepted: time-out 1, byte gap 1000, request gap 60000.
  o = Parsed({"--fast", "--timeout", "1", "--byte-gap", "1000", "--request-gap", "60000", "P",
              "read", "1"});
  EXPECT_EQ(o.timing.responseTimeoutMs, 1u);
  EXPECT_EQ(o.timing.byteGapMs, 1000u);
  EXPECT_EQ(o.timing.requestGapMs, 60000u);
  // --settle belongs to both ways.
  EXPECT_EQ(Parsed({"--settle", "0", "P", "read", "1"}).settleMs, 0u);

  // Each row: the command line, the function it sends, whether it is one
  // request of the fast kind.
  const struct {
    std::vector<std::string> args;
    std::uint8_t function;
    bool beyond;
  } rows[] = {
      {{"P", "read", "1"}, 0, false},
      {{"-m", "P", "read", "1", "4"}, 3, false},
      {{"-m", "--fast", "P", "read", "1", "125"}, 3, true},
      {{"-m", "--fast", "--function", "4", "P", "read", "1"}, 4, true},
      {{"-m", "--fast", "--function", "1", "P", "read", "1", "2000"}, 1, true},
      {{"-m", "--fast", "--function=2", "P", "read", "0", "1"}, 2, true},
      {{"-m", "--function", "3", "P", "read", "1", "2"}, 3, false},
      {{"-m", "P", "write", "1", "5"}, 6, false},
      {{"-m", "--function", "6", "P", "write", "1", "5"}, 6, false},
      {{"-m", "P", "write", "1", "5", "6"}, 16, false},
      {{"-m", "--function", "16", "P", "write", "1", "5", "6"}, 16, false},
      {{"-m", "--fast", "--function", "16", "P", "write", "1", "5"}, 16, true},
      {{"-m", "--fast", "P", "write", "1", "1", "2", "3", "4", "5"}, 16, true},
      {{"-m", "--fast", "P", "write-coils", "7", "1"}, 5, true},
      {{"-m", "--fast", "P", "write-coils", "7", "1", "0"}, 15, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    o = Parsed(row.args);
    EXPECT_EQ(FunctionOf(o), row.function);
    EXPECT_EQ(BeyondTheWindow(o), row.beyond);
  }
  o = Parsed({"-m", "--fast", "P", "write-coils", "7", "1", "0", "1"});
  EXPECT_EQ(o.command, Command::kWriteCoils);
  EXPECT_EQ(o.address, 7);
  // Coil operands are 0 or 1, kept in order from ADDRESS.
  EXPECT_EQ(o.coils, (std::vector<bool>{true, false, true}));

  // 123 values is the most a write takes with --fast; one more is refused in the next test.
  std::vector<std::string> most = {"-m", "--fast", "P", "write", "0"};
  for (int k = 0; k < 123; ++k) most.push_back(std::to_string(k));
  EXPECT_EQ(Parsed(most).values.size(), 123u);
  std::vector<std::string> coils = {"-m", "--fast", "P", "write-coils", "0"};
  // 1968 coils is the most write-coils takes.
  coils.insert(coils.end(), 1968, "1");
  EXPECT_EQ(Parsed(coils).coils.size(), 1968u);
}

// The refusals of the new options, each naming the argument it refuses.
TEST(CliOptions, FastWayRefusalsNameTheArgument) {
  // The 124th value is the text "123", since k counts from 0, so that row's refusal names "123".
  std::vector<std::string> values124 = {"-m", "--fast", "P", "write", "0"};
  for (int k = 0; k < 124; ++k) values124.push_back(std::to_string(k));
  std::vector<std::string> coils1969 = {"-m", "--fast", "P", "write-coils", "0"};
  // Every coil here is "0", so the refused argument is "0".
  coils1969.insert(coils1969.end(), 1969, "0");
  const struct {
    std::vector<std::string> args;
    std::string argument;
    std::string text;
  } rows[] = {
      {{"--fast", "--timeout", "0", "P", "read", "1"},
       "--timeout",
       "--timeout '0': not a time-out"},
      {{"--fast", "--timeout", "60001", "P", "read", "1"}, "--timeout", "1..60000"},
      {{"--fast", "--byte-gap", "abc", "P", "read", "1"}, "--byte-gap", "--byte-gap 'abc'"},
      {{"--fast", "--byte-gap", "0", "P", "read", "1"}, "--byte-gap", "1..1000"},
      {{"--fast", "--byte-gap", "1001", "P", "read", "1"}, "--byte-gap", "1..1000"},
      {{"--fast", "--request-gap", "-1", "P", "read", "1"}, "--request-gap", "0..60000"},
      {{"--fast", "--request-gap", "60001", "P", "read", "1"}, "--request-gap", "0..60000"},
      {{"--settle", "60001", "P", "read", "1"}, "--settle", "--settle '60001'"},
      {{"--settle", "x", "P", "read", "1"}, "--settle", "--settle 'x'"},
      {{"--echo=1", "--fast", "P", "read", "1"}, "--echo", "--echo takes no value"},
      {{"--fast=1", "P", "read", "1"}, "--fast", "--fast takes no value"},
      // The fast way's settings without the fast way.
      {{"--timeout", "500", "P", "read", "1"}, "--timeout", "--timeout: only with --fast"},
      {{"P", "read", "1", "--byte-gap", "5"}, "--byte-gap", "--byte-gap: only with --fast"},
      {{"--request-gap", "5", "P", "read", "1"}, "--request-gap", "only with --fast"},
      {{"--echo", "P", "read", "1"}, "--echo", "--echo: only with --fast"},
      {{"--fast", "scan"}, "--fast", "--fast: only with read, write, write-coils, modify"},
      {{"--settle", "5", "crc", "1"}, "--settle", "--settle: only with read"},
      // Counts and values beyond the window's four need --fast.
      {{"-m", "P", "read", "1", "125"}, "125", "COUNT '125': 1 to 4 without --fast"},
      {{"-m", "--fast", "P", "read", "1", "126"}, "126", "COUNT '126': not a number 1..125"},
      {{"-m", "--fast", "--function", "4", "P", "read", "1", "126"}, "126", "1..125"},
      {{"-m", "--fast", "--function", "1", "P", "read", "1", "2001"}, "2001", "1..2000"},
      {{"--fast", "P", "read", "1", "5"}, "5", "a seven-byte read carries one register"},
      {{"-m", "P", "write", "1", "1", "2", "3", "4", "5"}, "5", "up to 123 with --fast"},
      {values124, "123", "VALUE '123': a write takes 1 to 123 values"},
      // --function.
      {{"-m", "--function", "4", "P", "read", "1"},
       "--function",
       "--function '4': only with --fast"},
      {{"-m", "--function", "1", "P", "read", "1"}, "--function", "only with --fast"},
      {{"-m", "--function", "16", "P", "write", "1", "2"}, "--function", "only with --fast"},
      {{"-m", "--fast", "--function", "5", "P", "read", "1"},
       "--function",
       "--function '5': a read is function 1, 2, 3 or 4"},
      {{"-m", "--fast", "--function", "3", "P", "write", "1", "2"},
       "--function",
       "--function '3': a write is function 6 or 16"},
      {{"-m", "--fast", "--function", "6", "P", "write", "1", "2", "3"},
       "--function",
       "--function '6' writes one value"},
      {{"-m", "--fast", "--function", "0", "P", "read", "1"}, "--function", "--function '0'"},
      {{"-m", "--fast", "--function", "17", "P", "read", "1"}, "--function", "--function '17'"},
      {{"--fast", "--function", "3", "P", "read", "1"}, "--function", "needs -m"},
      {{"-m", "--fast", "--function", "3", "P", "sample"},
       "--function",
       "--function: only with read and write"},
      // write-coils.
      {{"-m", "--fast", "P", "write-coils", "1"}, "COIL", "COIL: missing"},
      {{"-m", "--fast", "P", "write-coils"}, "ADDRESS", "ADDRESS: missing"},
      {{"-m", "--fast", "P", "write-coils", "1", "2"}, "2", "COIL '2': not 0 (off) or 1 (on)"},
      {{"-m", "--fast", "P", "write-coils", "1", "1", "on"}, "on", "COIL 'on'"},
      {{"-m", "--fast", "P", "write-coils", "-1", "1"}, "-1", "ADDRESS '-1'"},
      {coils1969, "0", "a write takes 1 to 1968 coils"},
      {{"--fast", "P", "write-coils", "1", "1"}, "write-coils", "coils are MODBUS; needs -m"},
      {{"-m", "P", "write-coils", "1", "1"}, "write-coils", "write-coils: only with --fast"},
      {{"write-coils", "1", "1"}, "PORT", "PORT: missing before 'write-coils'"},
      // identify's own, and the broadcast nothing answers
      {{"P", "identify", "--objects", "all"},
       "--objects",
       "--objects 'all': not a set of objects (basic, regular or extended)"},
      {{"P", "identify", "--object", "256"}, "--object", "--object '256': not an object ID 0..255"},
      {{"P", "identify", "-i", "0"},
       "-i",
       "-i: identify asks one station; ID 0 is a broadcast, which none answers"},
      {{"P", "identify", "x"}, "x", "unexpected argument 'x' (identify takes options only)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ParseResult r = ParseCommandLine(row.args);
    // ASSERT so that r.error is never dereferenced on an accepted line.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->argument, row.argument);
    EXPECT_NE(r.error->text.find(row.text), std::string::npos) << r.error->text;
  }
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
  // "12abc" is not a valid value, but --version has already ended the parse.
  const ParseResult v = ParseCommandLine({"P", "write", "--version", "12abc"});
  EXPECT_FALSE(v.error);
  EXPECT_TRUE(v.options.version);
  // PELK_PROJECT_VERSION comes from the build as a string literal, joined here to the text.
  EXPECT_EQ(VersionText(), "pelk-cli " PELK_PROJECT_VERSION "\n");
}

// --type and --order: what they set, the COUNT a type implies, and where a
// fixed read starts.
TEST(CliOptions, TypeAndOrderOfARead) {
  Options o = Parsed({"P", "read", "128"});
  EXPECT_FALSE(o.type) << "without --type the registers show as the window shows them";
  // f32 implies two registers, so "read 128" reads 128 and 129.
  o = Parsed({"-m", "--type", "f32", "--order", "CDAB", "P", "read", "128"});
  EXPECT_EQ(o.type, watch::Type::kF32);
  EXPECT_EQ(o.order, watch::Order::kCDAB);
  EXPECT_EQ(o.count, 2) << "one value";
  EXPECT_EQ(ReadRangeOf(o).address, 128);
  EXPECT_EQ(ReadRangeOf(o).count, 2);
  // A COUNT given with --type stays as the number of registers read. The order defaults to ABCD.
  o = Parsed({"-m", "P", "read", "128", "4", "--type=s32"});
  EXPECT_EQ(o.count, 4) << "COUNT stays the registers read";
  EXPECT_EQ(o.order, watch::Order::kABCD);
  o = Parsed({"-m", "--fast", "--type", "u32", "P", "read", "0", "124"});
  EXPECT_EQ(o.count, 124);
  EXPECT_TRUE(BeyondTheWindow(o));
  // A 16-bit type leaves COUNT at 1.
  o = Parsed({"--type", "s16", "P", "read", "128"});
  EXPECT_EQ(o.count, 1);

  // fixed: the integer part at ADDRESS, the fraction at ADDRESS - 1; one
  // MODBUS request from the fraction, seven-byte frames of their own.
  o = Parsed({"-m", "--type", "fixed", "P", "read", "156"});
  EXPECT_EQ(o.count, 2);
  EXPECT_EQ(ReadRangeOf(o).address, 155);
  EXPECT_EQ(ReadRangeOf(o).count, 2);
  EXPECT_FALSE(BeyondTheWindow(o));
  o = Parsed({"--type", "fixed", "P", "read", "156", "2"});
  EXPECT_EQ(o.count, 2);
  EXPECT_EQ(ReadRangeOf(o).address, 156);
  o = Parsed({"--lower", "--type", "fixed", "P", "read", "156"});
  EXPECT_TRUE(o.lower);

  // A bit read with --function 2 takes up to 2000 bits, matching the 1..2000 limit of function 1.
  o = Parsed({"-m", "--fast", "--function", "2", "--type", "bit", "P", "read", "0", "2000"});
  EXPECT_EQ(o.type, watch::Type::kBit);
  EXPECT_EQ(o.count, 2000);
  EXPECT_NE(UsageText().find("--type TYPE"), std::string::npos);
  EXPECT_NE(UsageText().find("--order ORDER"), std::string::npos);
}

// Each refusal names the option, and a bad name lists the good ones.
// The 64-bit and string types: the COUNT and order they imply, and a
// string's length (the COUNT registers are one string).
TEST(CliOptions, WideAndTextTypes) {
  const struct {
    std::vector<std::string> args;
    std::uint16_t count;
    watch::Order order;
    std::uint16_t length;
  } reads[] = {
      {{"-m", "--type", "u64", "P", "read", "128"}, 4, watch::Order::kABCDEFGH, 0},
      {{"-m", "--fast", "--type", "f64", "--order", "HGFEDCBA", "P", "read", "128", "8"},
       8,
       watch::Order::kHGFEDCBA,
       0},
      {{"-m", "--type", "string", "P", "read", "128"}, 1, watch::Order::kAB, 1},
      {{"-m", "--fast", "--type", "string", "P", "read", "128", "10"}, 10, watch::Order::kAB, 10},
      {{"-m", "--fast", "--type=string", "--order=BA", "P", "read", "1", "10"},
       10,
       watch::Order::kBA,
       10},
  };
  for (const auto& r : reads) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    const Options o = Parsed(r.args);
    EXPECT_EQ(o.count, r.count);
    EXPECT_EQ(ReadRangeOf(o).count, r.count);
    EXPECT_EQ(o.order, r.order);
    // TypedRow is only asked for a string's length; the other rows skip it.
    if (r.length != 0) EXPECT_EQ(TypedRow(o).length, r.length);
  }
}

TEST(CliOptions, TypeAndOrderRefusalsNameTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string argument;
    std::string text;
  } rows[] = {
      {{"-m", "--type", "float", "P", "read", "1"},
       "--type",
       "--type 'float': not a type (u16, s16, hex16, bits16, u32, s32, f32, fixed, bit, u64, s64, "
       "f64, string)"},
      {{"-m", "--type", "F32", "P", "read", "1"}, "--type", "--type 'F32': not a type"},
      {{"-m", "--type", "f32", "--order", "abcd", "P", "read", "1"},
       "--order",
       "--order 'abcd': not a word order (ABCD, CDAB, BADC, DCBA)"},
      {{"-m", "--type", "f32", "P", "read", "1", "3"},
       "--type",
       "--type 'f32' decodes the registers in pairs: COUNT '3' is odd"},
      {{"-m", "--type", "u32", "P", "read", "1", "1"}, "--type", "COUNT '1' is odd"},
      {{"-m", "--fast", "--type", "s32", "P", "read", "1", "125"}, "--type", "COUNT '125' is odd"},
      {{"-m", "--type", "u16", "--order", "CDAB", "P", "read", "1"},
       "--order",
       "--order 'CDAB': the word order of the 32-bit types u32, s32 and f32, not of u16"},
      {{"-m", "--type", "fixed", "--order", "DCBA", "P", "read", "2"}, "--order", "not of fixed"},
      {{"-m", "--order", "CDAB", "P", "read", "1", "2"}, "--order", "needs --type"},
      {{"--type", "f32", "P", "read", "1"}, "--type", "the 32-bit types need -m"},
      {{"--type", "bit", "P", "read", "1"}, "--type", "needs -m and --function 1 or 2"},
      {{"-m", "--type", "bit", "P", "read", "1"}, "--type", "needs -m and --function 1 or 2"},
      {{"-m", "--fast", "--function", "1", "--type", "u16", "P", "read", "1"},
       "--type",
       "--function 1 reads bits; use --type bit"},
      {{"-m", "--type", "fixed", "P", "read", "156", "3"},
       "--type",
       "the fraction at ADDRESS - 1: COUNT '3' is not 2"},
      {{"-m", "--type", "fixed", "P", "read", "156", "1"}, "--type", "COUNT '1' is not 2"},
      {{"--type", "fixed", "P", "read", "0"}, "--type", "ADDRESS 0 has none"},
      {{"--type", "s16", "P", "read", "1", "2"}, "2", "a seven-byte read carries one register"},
      {{"--type", "u16", "P", "write", "1", "2"}, "--type", "--type: only with read"},
      {{"--order", "ABCD", "P", "sample"}, "--order", "--order: only with read"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ParseResult r = ParseCommandLine(row.args);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->argument, row.argument);
    EXPECT_NE(r.error->text.find(row.text), std::string::npos) << r.error->text;
  }
}

// The words of a text that a command name could be: "read", "write-coils".
std::set<std::string> NameWords(const std::string& text) {
  // Collects maximal runs of lowercase letters and hyphens. Uppercase, digits and punctuation end
  // a word, so "PORT" never counts. The space added to text ends the last word. For example,
  // "read, write-coils; scan" gives {"read", "scan", "write-coils"}.
  std::set<std::string> words;
  std::string word;
  for (const char ch : text + " ") {
    if ((ch >= 'a' && ch <= 'z') || ch == '-') {
      word += ch;
    } else if (!word.empty()) {
      words.insert(word);
      word.clear();
    }
  }
  return words;
}

// Every command of the table has its usage line and its row in --help, and
// is in each message that lists the commands, on the side of PORT it
// belongs to.
TEST(CliOptions, EveryCommandShowsInTheHelpAndInTheMessages) {
  const std::string help = UsageText();
  // --help is cut at the "Commands:" heading into the usage lines above and the command rows
  // below.
  const std::size_t rows = help.find("\nCommands:\n");
  ASSERT_NE(rows, std::string::npos);
  const std::string usage = help.substr(0, rows);
  const std::string commands = help.substr(rows);

  // Three error texts that list commands: the one for no arguments, the one for a PORT with no
  // command, and the one for an unknown command.
  const std::string none = ParseCommandLine({}).error->text;
  const std::string afterPort = ParseCommandLine({"P"}).error->text;
  const std::string unknown = ParseCommandLine({"P", "bogus"}).error->text;
  // The unknown-command text lists the commands that take a PORT before ';' and the portless ones
  // after it.
  ASSERT_NE(unknown.find(';'), std::string::npos) << unknown;
  const std::set<std::string> onPort = NameWords(unknown.substr(0, unknown.find(';')));
  const std::set<std::string> portless = NameWords(unknown.substr(unknown.find(';')));

  for (const CommandInfo& c : CommandTable()) {
    const std::string name(c.name);
    SCOPED_TRACE(name);
    // In the usage lines an on-port command follows "PORT ", and a portless one follows the "] "
    // that ends the bracketed options.
    const std::string inUsage = (c.onPort ? "PORT " : "] ") + name;
    EXPECT_TRUE(usage.find(inUsage + " ") != std::string::npos ||
                usage.find(inUsage + "\n") != std::string::npos)
        << usage;
    // A command's row in the table is indented two spaces and followed by a space or a line end.
    EXPECT_TRUE(commands.find("\n  " + name + " ") != std::string::npos ||
                commands.find("\n  " + name + "\n") != std::string::npos)
        << commands;
    // The no-arguments text lists every command. The PORT-only text lists only those that take a
    // PORT.
    EXPECT_EQ(NameWords(none).count(name), 1u) << none;
    EXPECT_EQ(NameWords(afterPort).count(name), c.onPort ? 1u : 0u) << afterPort;
    EXPECT_EQ(onPort.count(name), c.onPort ? 1u : 0u) << unknown;
    EXPECT_EQ(portless.count(name), c.onPort ? 0u : 1u) << unknown;
    if (c.onPort) {
      // A command first is a missing PORT, not a port of that name.
      const ParseResult r = ParseCommandLine({name, "1"});
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->text.rfind("PORT: missing before '" + name + "'", 0), 0u) << r.error->text;
    }
  }
}

// Every option of the table has its row in --help, with its short name and
// its value, the ranges and lists filled in, and no line wider than 79.
TEST(CliOptions, EveryOptionShowsInTheHelp) {
  const std::string help = UsageText();
  for (const OptionInfo& o : OptionTable()) {
    // Builds the form as it shows in --help: "--name VALUE", led by "-x, " when there is a short
    // name. It must be followed by a space or a line end.
    std::string form = "--" + std::string(o.name);
    if (!o.valueName.empty()) form += " " + std::string(o.valueName);
    if (o.shortName != 0) form = std::string{'-', o.shortName, ',', ' '} + form;
    EXPECT_TRUE(help.find("  " + form + " ") != std::string::npos ||
                help.find("  " + form + "\n") != std::string::npos)
        << form;
  }
  // Any '{' left in the help is a placeholder that was not filled in.
  EXPECT_EQ(help.find('{'), std::string::npos) << "a mark left unfilled";
  EXPECT_NE(help.find("station ID, 0..255 (default 2)"), std::string::npos);
  EXPECT_NE(help.find("--baud RATE      110 300 600 1200 2400 4800 9600 19200 38400"),
            std::string::npos);
  std::istringstream lines(help);
  // No help line, including the option rows, may pass 79 characters.
  for (std::string line; std::getline(lines, line);) EXPECT_LE(line.size(), 79u) << line;
}

// The man page names every command in its synopsis and every option.
TEST(CliOptions, ManPageNamesEveryCommandAndOption) {
  // PELK_CLI_MAN_PAGE is the path of the roff page, given by the build.
  std::ifstream in(PELK_CLI_MAN_PAGE);
  ASSERT_TRUE(in) << PELK_CLI_MAN_PAGE;
  std::stringstream read;
  read << in.rdbuf();
  std::string page = read.str();
  // Roff writes a hyphen as "\-". Each one becomes "-" so that "--name" can be found. Each
  // replacement shortens the page, so the loop ends.
  for (std::size_t at; (at = page.find("\\-")) != std::string::npos;) page.replace(at, 2, "-");
  const std::size_t from = page.find(".SH SYNOPSIS\n");
  const std::size_t to = page.find(".SH DESCRIPTION\n");
  // Both headings must be found, with SYNOPSIS first. If either is missing, npos fails the
  // comparison.
  ASSERT_LT(from, to);
  const std::string synopsis = page.substr(from, to - from);
  for (const CommandInfo& c : CommandTable()) {
    // In the synopsis each command stands bold on its own ".B" line.
    EXPECT_NE(synopsis.find("\n.B " + std::string(c.name) + "\n"), std::string::npos) << c.name;
  }
  for (const OptionInfo& o : OptionTable()) {
    EXPECT_NE(page.find("--" + std::string(o.name)), std::string::npos) << o.name;
  }
}

// Each row: a command line whose options and command do not go together,
// and the whole refusal, which names the option (or the command) as typed
// and lists what it goes with; an empty text for a line that is taken.
TEST(CliOptions, OptionsWithCommandsTheyDoNotGoWith) {
  // The list named by options that go only with the on-PORT commands.
  const std::string onPort = "read, write, write-coils, modify, sample, find and watch";
  const std::string watchSets = "not with watch; the watch file sets the rows and the period";
  const struct {
    std::vector<std::string> args;
    std::string argument;
    std::string text;
  } rows[] = {
      {{"--repeat", "2", "P", "find"},
       "--repeat",
       "--repeat: only with read, write, write-coils, modify and sample"},
      {{"--rep=2", "P", "watch", "a.json"},
       "--rep",
       "--rep: " + watchSets + " (--cycles counts them)"},
      {{"--interval", "5", "crc", "1"},
       "--interval",
       "--interval: only with read, write, write-coils, modify and sample"},
      {{"P", "watch", "a.json", "--modbus"}, "--modbus", "--modbus: " + watchSets},
      {{"--mod", "P", "modify", "1", "2"},
       "--mod",
       "--mod: modify is the seven-byte \"M\" frame; with MODBUS use write"},
      {{"--lower", "-m", "--fast", "P", "write-coils", "1", "1"},
       "--lower",
       "--lower: only with read and write"},
      {{"--fast", "crc", "1"}, "--fast", "--fast: only with " + onPort},
      {{"--settle", "5", "scan"}, "--settle", "--settle: only with " + onPort},
      {{"--timeout", "5", "scan"}, "--timeout", "--timeout: only with " + onPort},
      {{"--fast", "--echo", "crc", "1"}, "--fast", "--fast: only with " + onPort},
      {{"--echo", "P", "watch", "a.json"}, "--echo", "--echo: only with --fast"},
      {{"--byte-gap", "5", "P", "sample"}, "--byte-gap", "--byte-gap: only with --fast"},
      {{"--cycles", "2", "scan"}, "--cycles", "--cycles: only with watch"},
      {{"--open-test", "P", "find"}, "--open-test", "--open-test: only with scan"},
      {{"--first", "P", "watch", "a.json"}, "--first", "--first: only with find"},
      {{"--prob=17", "scan"}, "--prob", "--prob: only with find"},
      {{"--function", "3", "P", "sample"}, "--function", "--function: only with read and write"},
      {{"--type", "u16", "P", "find"}, "--type", "--type: only with read"},
      {{"--order", "ABCD", "crc", "1"}, "--order", "--order: only with read"},
      {{"-m", "P", "write-coils", "1", "1"}, "write-coils", "write-coils: only with --fast"},
      {{"--fast", "P", "write-coils", "1", "1"},
       "write-coils",
       "write-coils: coils are MODBUS; needs -m"},
      // Taken: the search always goes the fast way, -m means nothing to scan
      // and crc, and the rest go with their commands.
      {{"--timeout", "5", "--byte-gap", "5", "P", "find"}, "", ""},
      {{"--fast", "--echo", "--settle", "0", "P", "watch", "a.json"}, "", ""},
      {{"-m", "scan"}, "", ""},
      {{"-m", "crc", "1"}, "", ""},
      {{"--repeat", "2", "-m", "--fast", "P", "write-coils", "1", "1"}, "", ""},
      {{"--cycles", "0", "P", "watch", "a.json"}, "", ""},
      {{"--open-test", "scan"}, "", ""},
      {{"--lower", "P", "write", "1", "2"}, "", ""},
      // identify goes the fast way and takes the fast way's settings
      {{"P", "identify", "--csv"},
       "--csv",
       "--csv: only with read, write, write-coils, modify, sample, find, watch, monitor, scan and "
       "crc"},
      {{"P", "identify", "--repeat", "2"},
       "--repeat",
       "--repeat: only with read, write, write-coils, modify and sample"},
      {{"P", "read", "1", "--objects", "basic"}, "--objects", "--objects: only with identify"},
      {{"--timeout", "50", "--byte-gap", "5", "P", "identify"}, "", ""},
      {{"--echo", "--request-gap", "3", "--settle", "0", "P", "identify", "--object", "4"}, "", ""},
      {{"-m", "--fast", "--connect-timeout", "100", "P", "identify", "--objects", "regular"},
       "",
       ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ParseResult r = ParseCommandLine(row.args);
    if (row.text.empty()) {
      EXPECT_FALSE(r.error) << r.error->text;
      continue;
    }
    // ASSERT so that a refusal that should exist is never dereferenced when missing.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->argument, row.argument);
    EXPECT_EQ(r.error->text, row.text);
  }
}

}  // namespace
}  // namespace pelk::cli
