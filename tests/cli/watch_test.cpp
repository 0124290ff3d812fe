// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli's watch on virtual time, against a bus of simulated stations: a
// cycle in each output format, a silent station, the port and line taken
// from the file, a file that cannot be watched, and the period between
// cycles.

#include <gtest/gtest.h>

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "session/line_choice.h"
#include "sim/controller.h"
#include "tests/support/capture.h"
#include "tests/support/comma_locale.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_clock.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"
#include "tools/pelk-cli/runner.h"
#include "tools/pelk-cli/watch_command.h"

namespace pelk::cli {
namespace {

using testing::Capture;

// The rows over stations 2 and 5; more rows go before the closing bracket.
std::string WatchText(const std::string& head, const std::string& moreRows = "") {
  return R"({"pelk_watch": 1, )" + head + R"("rows": [
  {"name": "setpoint", "station": 2, "protocol": "modbus", "function": 3, "address": 128,
   "type": "s16", "scale": 0.1, "decimals": 1, "unit": "degC"},
  {"name": "temperature", "station": 2, "protocol": "seven-byte", "function": "R",
   "address": 156, "type": "fixed", "decimals": 2},
  {"name": "flow", "station": 5, "protocol": "modbus", "function": 4, "address": 10,
   "type": "f32", "order": "CDAB", "decimals": 2, "unit": "l/min"})" +
         moreRows + "]}\n";
}

class CliWatch : public ::testing::Test {
 protected:
  CliWatch() : ports_(clock_), device_(ports_.Add("ttyX")) {
    device_.bus = &bus_;
    sim::Controller& two = bus_.Add(2);
    two.set_reg(128, 215);
    two.set_reg(156, 21);
    two.set_reg(155, 0x8000);
    sim::Controller& five = bus_.Add(5);
    const std::uint32_t f = std::bit_cast<std::uint32_t>(12.25f);
    five.set_value(sim::Table::kInput, 10, static_cast<std::uint16_t>(f & 0xFFFF));
    five.set_value(sim::Table::kInput, 11, static_cast<std::uint16_t>(f >> 16));
  }

  std::string File(const std::string& text) {
    // One file for each test: ctest runs the tests as processes side by side.
    const std::string path = ::testing::TempDir() + "/pelk-cli-watch-" +
                             ::testing::UnitTest::GetInstance()->current_test_info()->name() +
                             ".json";
    std::ofstream(path) << text;
    return path;
  }

  struct Result {
    int status = -1;
    std::string out, err;
  };
  Result Run(const std::vector<std::string>& args) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    Capture out, err;
    Result r;
    r.status = Runner(options_, clock_, ports_, out.file(), err.file()).Run();
    r.out = out.Text();
    r.err = err.Text();
    return r;
  }

  testing::VirtualClock clock_;
  testing::SimPortOpener ports_;
  testing::SimDevice& device_;
  sim::Bus bus_;
  Options options_;
};

TEST_F(CliWatch, OneCycleInEachFormat) {
  const std::string path = File(WatchText(""));

  Result r = Run({"ttyX", "watch", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.out, "setpoint=21.5 degC temperature=21.50 flow=12.25 l/min\n");
  EXPECT_EQ(r.err, "");
  // A MODBUS read each, and the fixed row's three seven-byte frames.
  EXPECT_EQ(device_.written.size(), 5u);
  EXPECT_FALSE(device_.held) << "the port is closed at the end";

  r = Run({"--json", "ttyX", "watch", path});
  EXPECT_EQ(r.status, 0);
  ASSERT_TRUE(r.out.starts_with("{\"time\":\"")) << r.out;
  const std::size_t at = r.out.find("\",\"elapsed_s\":");
  ASSERT_NE(at, std::string::npos) << r.out;
  EXPECT_EQ(r.out.substr(at),
            "\",\"elapsed_s\":0.000,\"rows\":["
            "{\"name\":\"setpoint\",\"value\":21.5,\"text\":\"21.5\",\"unit\":\"degC\","
            "\"raw\":\"0x00D7\",\"outcome\":\"ok\"},"
            "{\"name\":\"temperature\",\"value\":21.5,\"text\":\"21.50\",\"unit\":\"\","
            "\"raw\":\"0x0015 0x8000\",\"outcome\":\"ok\"},"
            "{\"name\":\"flow\",\"value\":12.25,\"text\":\"12.25\",\"unit\":\"l/min\","
            "\"raw\":\"0x0000 0x4144\",\"outcome\":\"ok\"}]}\n");

  r = Run({"--csv", "ttyX", "watch", path});
  EXPECT_EQ(r.status, 0);
  std::vector<std::string> lines;
  for (std::size_t from = 0; from < r.out.size();) {
    const std::size_t end = r.out.find("\r\n", from);
    ASSERT_NE(end, std::string::npos) << "lines end in CRLF: " << r.out;
    lines.push_back(r.out.substr(from, end - from));
    from = end + 2;
  }
  ASSERT_GE(lines.size(), 4u) << r.out;
  EXPECT_EQ(lines[0], "# port,ttyX");
  EXPECT_EQ(lines[1], "# line settings,9600 O_81");
  EXPECT_EQ(lines[2], "# period_ms,1000");
  EXPECT_EQ(lines[lines.size() - 2], "time,elapsed_s,setpoint,temperature,flow");
  EXPECT_TRUE(lines.back().ends_with(",0.000,21.5,21.50,12.25")) << lines.back();
}

TEST_F(CliWatch, ASilentStationFailsItsRowsAndTheOthersStillRead) {
  const std::string path = File(WatchText("", R"(,
  {"name": "gone", "station": 9, "protocol": "modbus", "address": 1})"));

  Result r = Run({"ttyX", "watch", path});
  EXPECT_EQ(r.status, 1) << "no reply";
  EXPECT_EQ(r.out, "setpoint=21.5 degC temperature=21.50 flow=12.25 l/min gone=?\n");
  EXPECT_EQ(r.err, "pelk-cli: gone: station 9: no reply\n");

  r = Run({"--json", "ttyX", "watch", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("{\"name\":\"flow\",\"value\":12.25,"), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"gone\",\"value\":null,\"text\":null,\"unit\":\"\","
                       "\"raw\":null,\"outcome\":\"no reply\"}]}"),
            std::string::npos)
      << r.out;
  EXPECT_EQ(r.err, "") << "the JSON carries the outcome";

  // The silence decides over a refusal; a refusal alone gives 3.
  bus_.faults().forcedException = 4;
  r = Run({"-q", "ttyX", "watch", path});
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.out, "");
  r = Run({"ttyX", "watch", File(WatchText(""))});
  EXPECT_EQ(r.status, 3);
  EXPECT_EQ(r.out, "setpoint=? temperature=21.50 flow=?\n");
  EXPECT_NE(r.err.find("pelk-cli: setpoint: station 2: exception 4\n"), std::string::npos) << r.err;
}

TEST_F(CliWatch, AFloatThatIsNoNumberIsNullInJsonWithItsText) {
  sim::Controller& five = bus_.Add(5);
  five.set_value(sim::Table::kInput, 20, 0x7FC0);  // NaN, ABCD
  five.set_value(sim::Table::kInput, 21, 0x0000);
  five.set_value(sim::Table::kInput, 22, 0xFF80);  // -inf
  five.set_value(sim::Table::kInput, 23, 0x0000);
  const std::string path = File(R"({"pelk_watch": 1, "rows": [
    {"name": "n", "station": 5, "protocol": "modbus", "function": 4, "address": 20,
     "type": "f32", "unit": "bar"},
    {"name": "i", "station": 5, "protocol": "modbus", "function": 4, "address": 22,
     "type": "f32"}]})");
  Result r = Run({"--json", "ttyX", "watch", path});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.out.find("{\"name\":\"n\",\"value\":null,\"text\":\"nan\",\"unit\":\"bar\","
                       "\"raw\":\"0x7FC0 0x0000\",\"outcome\":\"ok\"}"),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("\"value\":null,\"text\":\"-inf\""), std::string::npos) << r.out;
  r = Run({"ttyX", "watch", path});
  EXPECT_EQ(r.out, "n=nan i=-inf\n");
}

// A counter beyond 2^53 and a name: every digit in each output, the name a
// JSON string and a quoted field of the record.
TEST_F(CliWatch, SixtyFourBitAndTextRowsExactInEachFormat) {
  sim::Controller& five = bus_.Add(5);
  const std::uint16_t regs[] = {0x0020, 0x0000, 0x0000, 0x0001, 0x2231, 0x3222};  // 2^53 + 1, "12"
  for (std::uint16_t k = 0; k < 6; ++k) five.set_reg(static_cast<std::uint16_t>(40 + k), regs[k]);
  const std::string path = File(R"({"pelk_watch": 1, "rows": [
    {"name": "energy", "station": 5, "protocol": "modbus", "address": 40, "type": "u64",
     "unit": "Wh"},
    {"name": "tag", "station": 5, "protocol": "modbus", "address": 44, "type": "string",
     "length": 2}]})");
  Result r = Run({"ttyX", "watch", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, "energy=9007199254740993 Wh tag=\"12\"\n");
  EXPECT_EQ(device_.written.size(), 1u) << "both rows in one read";
  r = Run({"--json", "ttyX", "watch", path});
  EXPECT_NE(r.out.find("{\"name\":\"energy\",\"value\":9007199254740993,"
                       "\"text\":\"9007199254740993\",\"unit\":\"Wh\""),
            std::string::npos)
      << r.out;
  EXPECT_NE(r.out.find("{\"name\":\"tag\",\"value\":\"\\\"12\\\"\",\"text\":"), std::string::npos)
      << r.out;
  r = Run({"--csv", "ttyX", "watch", path});
  EXPECT_TRUE(r.out.ends_with(",0.000,9007199254740993,\"\"\"12\"\"\"\r\n")) << r.out;
}

// The device hears only the line expected: the rows read only when the
// port is set to it.
TEST_F(CliWatch, DashTakesThePortAndLineOfTheFile) {
  const std::string path = File(WatchText(R"("port": "ttyX", "baud": 19200, "format": "E_82", )"));
  const std::string good = "setpoint=21.5 degC temperature=21.50 flow=12.25 l/min\n";
  device_.hearsOnly = session::LineFromValues(19200, "E_82");
  device_.garbles = false;

  Result r = Run({"-", "watch", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, good);
  EXPECT_FALSE(device_.written.empty());

  // A PORT of its own keeps the file's line; --baud and --format replace it.
  testing::SimDevice& other = ports_.Add("ttyY");
  other.bus = &bus_;
  other.hearsOnly = device_.hearsOnly;
  r = Run({"ttyY", "watch", path});
  EXPECT_EQ(r.status, 0) << r.err;
  EXPECT_EQ(r.out, good);
  EXPECT_FALSE(other.written.empty());
  // Each replaces its own part of the line.
  const struct {
    std::vector<std::string> options;
    const char* heard;  // baud and format
  } cases[] = {
      {{"-b", "4800"}, "4800 E_82"},
      {{"-f", "N_81"}, "19200 N_81"},
      {{"-b", "9600", "-f", "O_81"}, "9600 O_81"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.heard);
    const std::string heard = c.heard;
    device_.hearsOnly = session::LineFromValues(std::stoul(heard.substr(0, heard.find(' '))),
                                                heard.substr(heard.find(' ') + 1));
    ASSERT_TRUE(device_.hearsOnly);
    std::vector<std::string> args = c.options;
    args.insert(args.end(), {"-", "watch", path});
    r = Run(args);
    EXPECT_EQ(r.status, 0) << r.err;
    EXPECT_EQ(r.out, good);
    args.erase(args.begin(), args.begin() + 2);  // one of them only: not heard
    EXPECT_EQ(Run(args).status, 1);
  }

  // A file without a port needs PORT.
  r = Run({"-", "watch", File(WatchText(""))});
  EXPECT_EQ(r.status, kStatusUsage);
  EXPECT_NE(r.err.find("names no port"), std::string::npos) << r.err;
}

TEST_F(CliWatch, AFileThatCannotBeWatchedIsABadCommandLine) {
  const std::string bad = File(R"({"pelk_watch": 1, "rows": [{"station": 2, "protocol": "modbus",
    "address": 1, "type": "float"}]})");
  Result r = Run({"ttyX", "watch", bad});
  EXPECT_EQ(r.status, kStatusUsage);
  EXPECT_TRUE(r.err.starts_with("pelk-cli: " + bad)) << r.err;
  EXPECT_NE(r.err.find("float"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "");
  EXPECT_TRUE(device_.written.empty()) << "nothing is opened for it";

  r = Run({"ttyX", "watch", ::testing::TempDir() + "/no-such-watch.json"});
  EXPECT_EQ(r.status, kStatusUsage);
  EXPECT_NE(r.err.find("no-such-watch.json"), std::string::npos) << r.err;

  // Unknown keys are warned of on stderr, and the rows are watched.
  r = Run({"ttyX", "watch", File(WatchText(R"("colour": "red", )"))});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("colour"), std::string::npos) << r.err;
  EXPECT_EQ(r.out, "setpoint=21.5 degC temperature=21.50 flow=12.25 l/min\n");

  // A row that cannot be polled is named, shows as '?' and leaves the status be;
  // a file with none that can is refused.
  r = Run({"ttyX", "watch", File(WatchText("", R"(,
  {"name": "far", "station": 2, "protocol": "modbus", "address": 70000})"))});
  EXPECT_EQ(r.status, 0);
  EXPECT_NE(r.err.find("far: not polled: address 70000"), std::string::npos) << r.err;
  EXPECT_TRUE(r.out.ends_with(" far=?\n")) << r.out;
  r = Run({"ttyX", "watch", File(R"({"pelk_watch": 1, "rows": [{"station": 2, "protocol": "modbus",
             "address": 70000}]})")});
  EXPECT_EQ(r.status, kStatusUsage);
  EXPECT_NE(r.err.find("no row can be polled"), std::string::npos) << r.err;
}

// The decimals a row gives, or its default where it gives none, in each
// output: the text line (the value as the watch's table shows it), the
// JSON's value and text, and the record's field. JSON and the record never
// round; the record keeps given decimals that show the whole value.
struct DecimalsCase {
  const char* name;
  const char* fields;                    // of the row, after its station, protocol and address
  std::vector<std::uint16_t> registers;  // from the row's address up; fixed: integer, fraction
  const char* text;                      // line and JSON text
  const char* json;                      // JSON value
  const char* csv;                       // record field
};

std::uint16_t High(float f) {
  return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(f) >> 16);
}
std::uint16_t Low(float f) {
  return static_cast<std::uint16_t>(std::bit_cast<std::uint32_t>(f) & 0xFFFF);
}

const DecimalsCase kDecimalsCases[] = {
    // None given: as far as the value goes where it can have a fraction.
    {"f", R"("type": "f32")", {High(62.5f), Low(62.5f)}, "62.5", "62.5", "62.5"},
    {"tenth", R"("type": "f32")", {High(0.1f), Low(0.1f)}, "0.1", "0.1", "0.1"},
    {"tiny", R"("type": "f32")", {0x0000, 0x0001}, "1e-45", "1e-45", "1e-45"},
    {"fx", R"("type": "fixed")", {0xFFFE, 0x4000}, "-1.75", "-1.75", "-1.75"},
    {"fxsmall",
     R"("type": "fixed")",
     {0x0000, 0x0001},
     "0.0000152587890625",
     "0.0000152587890625",
     "0.0000152587890625"},
    {"scaled", R"("scale": 0.1)", {251}, "25.1", "25.1", "25.1"},
    // 3 x 0.1 and 29810 x 0.01 - 273.15 in binary are 0.30000000000000004
    // and 24.950000000000045.
    {"noise", R"("scale": 0.1)", {3}, "0.3", "0.3", "0.3"},
    {"kelvin", R"("scale": 0.01, "offset": -273.15)", {29810}, "24.95", "24.95", "24.95"},
    {"negative", R"("type": "s16", "scale": 0.5)", {0xFFFF}, "-0.5", "-0.5", "-0.5"},
    {"fscaled", R"("type": "f32", "scale": 10)", {High(0.1f), Low(0.1f)}, "1", "1", "1"},
    // No fraction possible: no places.
    {"u", "", {65336}, "65336", "65336", "65336"},
    {"s", R"("type": "s16")", {0xFF38}, "-200", "-200", "-200"},
    {"whole", R"("scale": 10, "offset": -40)", {215}, "2110", "2110", "2110"},
    {"hex", R"("type": "hex16")", {0x00FB}, "0x00FB", "251", "0x00FB"},
    // Given: that many places in the text; JSON and the record in full.
    {"f0", R"("type": "f32", "decimals": 0)", {High(62.5f), Low(62.5f)}, "62", "62.5", "62.5"},
    {"f2", R"("type": "f32", "decimals": 2)", {High(62.5f), Low(62.5f)}, "62.50", "62.5", "62.50"},
    {"tenth2", R"("type": "f32", "decimals": 2)", {High(0.1f), Low(0.1f)}, "0.10", "0.1", "0.10"},
    {"scaled0", R"("scale": 0.1, "decimals": 0)", {251}, "25", "25.1", "25.1"},
    {"u2", R"("decimals": 2)", {7}, "7.00", "7", "7.00"},
    {"fx1", R"("type": "fixed", "decimals": 1)", {0xFFFE, 0x4000}, "-1.8", "-1.75", "-1.75"},
};

bool IsFixed(const DecimalsCase& c) {
  return std::string_view(c.fields).find("fixed") != std::string_view::npos;
}

// Each case's row at its own address, 420 up, two registers apart; a fixed
// row's fraction above its integer part.
std::string DecimalsFile() {
  std::string text = R"({"pelk_watch": 1, "rows": [)";
  int address = 420;
  for (const DecimalsCase& c : kDecimalsCases) {
    if (address > 420) text += ",";
    text += "\n  {\"name\": \"" + std::string(c.name) +
            R"(", "station": 2, "protocol": "modbus", "address": )" + std::to_string(address) +
            (*c.fields ? ", " : "") + c.fields;
    if (IsFixed(c)) text += R"(, "fraction_address": )" + std::to_string(address + 1);
    text += "}";
    address += 2;
  }
  return text + "]}\n";
}

class CliWatchDecimals : public CliWatch {
 protected:
  CliWatchDecimals() {
    sim::Controller& two = bus_.Add(2);
    std::uint16_t address = 420;
    for (const DecimalsCase& c : kDecimalsCases) {
      for (std::size_t k = 0; k < c.registers.size(); ++k) {
        two.set_reg(static_cast<std::uint16_t>(address + k), c.registers[k]);
      }
      address += 2;
    }
  }

  void CheckEveryOutput() {
    const std::string path = File(DecimalsFile());
    const Result line = Run({"ttyX", "watch", path});
    ASSERT_EQ(line.status, 0) << line.err;
    const Result json = Run({"--json", "ttyX", "watch", path});
    ASSERT_EQ(json.status, 0) << json.err;
    const Result csv = Run({"--csv", "ttyX", "watch", path});
    ASSERT_EQ(csv.status, 0) << csv.err;
    // The record's last line: time, elapsed_s, then a field per row.
    std::string last = csv.out.substr(0, csv.out.size() - 2);
    last = last.substr(last.rfind("\r\n") + 2);
    std::vector<std::string> fields;
    for (std::size_t from = 0;;) {
      const std::size_t comma = last.find(',', from);
      fields.push_back(last.substr(from, comma - from));
      if (comma == std::string::npos) break;
      from = comma + 1;
    }
    ASSERT_EQ(fields.size(), std::size(kDecimalsCases) + 2) << last;

    std::size_t i = 2;
    for (const DecimalsCase& c : kDecimalsCases) {
      SCOPED_TRACE(c.name);
      const std::string name = c.name;
      const std::string shown = " " + name + "=" + c.text + " ";
      EXPECT_NE((" " + line.out.substr(0, line.out.size() - 1) + " ").find(shown),
                std::string::npos)
          << line.out;
      EXPECT_NE(json.out.find("{\"name\":\"" + name + "\",\"value\":" + c.json + ",\"text\":\"" +
                              c.text + "\","),
                std::string::npos)
          << json.out;
      EXPECT_EQ(fields[i++], c.csv);
    }
    // The record's row line: decimals where given, empty where not.
    EXPECT_NE(csv.out.find("# row,f,2,modbus,3,420,,f32,ABCD,1,0,,\r\n"), std::string::npos);
    EXPECT_NE(csv.out.find("# row,f0,2,modbus,3,448,,f32,ABCD,1,0,0,\r\n"), std::string::npos)
        << csv.out;
  }
};

TEST_F(CliWatchDecimals, GivenOrByDefaultInEveryOutput) {
  CheckEveryOutput();
}

TEST_F(CliWatchDecimals, APointWhateverTheLocale) {
  testing::CommaCLocale comma;
  PELK_NEED_COMMA_LOCALE(comma);
  CheckEveryOutput();
}

// Each case: the period, the reply delay, and the gaps expected between
// the starts of the cycles.
TEST_F(CliWatch, CyclesStartAPeriodApartAndALateOneIsFollowedAtOnce) {
  const struct {
    std::uint32_t periodMs;
    std::uint32_t delayMs;
    bool late;
  } cases[] = {{500, 0, false}, {200, 0, false}, {100, 60, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.periodMs);
    bus_.faults().replyDelayMs = c.delayMs;
    const std::string path =
        File(R"({"pelk_watch": 1, "period_ms": )" + std::to_string(c.periodMs) + R"(, "rows": [
      {"name": "a", "station": 2, "protocol": "modbus", "address": 128},
      {"name": "b", "station": 5, "protocol": "modbus", "address": 128}]})");
    device_.written.clear();
    const Result r = Run({"--csv", "--cycles", "3", "ttyX", "watch", path});
    EXPECT_EQ(r.status, 0) << r.err;
    ASSERT_EQ(device_.written.size(), 6u);
    const std::uint64_t first = device_.written[0].at;
    const std::uint64_t second = device_.written[2].at;
    const std::uint64_t third = device_.written[4].at;
    const std::uint64_t cycleMs = device_.written[1].at - first;  // a rough lower bound
    if (c.late) {
      EXPECT_GT(cycleMs * 2, c.periodMs) << "the cycle outlasts the period";
      EXPECT_EQ(third - second, second - first);
      EXPECT_GT(second - first, c.periodMs);
    } else {
      EXPECT_EQ(second - first, c.periodMs);
      EXPECT_EQ(third - second, c.periodMs);
    }
    // The record's elapsed seconds count from the first cycle's start.
    if (!c.late) {
      char third[32];
      std::snprintf(third, sizeof third, ",%.3f,", 2 * c.periodMs / 1000.0);
      EXPECT_NE(r.out.find(third), std::string::npos) << r.out;
    }
  }
}

TEST_F(CliWatch, LogKeepsTheTrafficRecord) {
  const std::string log = ::testing::TempDir() + "/pelk-cli-watch-log.csv";
  std::remove(log.c_str());
  const Result r = Run(
      {"--log", log, "--cycles", "2", "ttyX", "watch", File(WatchText(R"("period_ms": 100, )"))});
  EXPECT_EQ(r.status, 0) << r.err;
  std::ifstream in(log);
  std::vector<std::string> lines;
  for (std::string l; std::getline(in, l);) lines.push_back(l);
  // The column line, the port's opening, and five frames a cycle.
  ASSERT_FALSE(lines.empty());
  EXPECT_TRUE(lines[0].starts_with("time,elapsed_s,protocol,request,reply,outcome")) << lines[0];
  std::size_t ok = 0;
  for (const std::string& l : lines) ok += l.find(",ok,") != std::string::npos;
  EXPECT_EQ(ok, 10u);
}

TEST_F(CliWatch, CtrlCEndsAnEndlessWatch) {
  clock_.At(2500, [&] { clock_.Cancel(); });
  const Result r =
      Run({"--cycles", "0", "ttyX", "watch", File(WatchText(R"("period_ms": 1000, )"))});
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(device_.held);
  std::size_t lines = 0;
  for (char ch : r.out) lines += ch == '\n';
  EXPECT_EQ(lines, 3u) << r.out;
  EXPECT_EQ(clock_.Now(), 2500u);
}

// Each row: a command line, and the argument the refusal names (empty: none).
TEST(CliWatchOptions, TheCommandLineOfWatch) {
  const struct {
    std::vector<std::string> args;
    std::string refused;
  } cases[] = {
      {{"ttyX", "watch", "a.json"}, ""},
      {{"-", "watch", "a.json", "--cycles", "0"}, ""},
      {{"ttyX", "watch"}, "FILE"},
      {{"ttyX", "watch", "a.json", "b.json"}, "b.json"},
      {{"ttyX", "watch", "a.json", "--cycles", "-1"}, "--cycles"},
      {{"ttyX", "read", "128", "--cycles", "2"}, "--cycles"},
      {{"ttyX", "watch", "a.json", "--repeat", "2"}, "--repeat"},
      {{"ttyX", "watch", "a.json", "--interval", "20"}, "--interval"},
      {{"-m", "ttyX", "watch", "a.json"}, "-m"},
      {{"--lower", "ttyX", "watch", "a.json"}, "--lower"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.args));
    const ParseResult parsed = ParseCommandLine(c.args);
    if (c.refused.empty()) {
      ASSERT_FALSE(parsed.error) << parsed.error->text;
      EXPECT_EQ(parsed.options.command, Command::kWatch);
      EXPECT_EQ(parsed.options.watchFile, "a.json");
    } else {
      ASSERT_TRUE(parsed.error);
      EXPECT_EQ(parsed.error->argument, c.refused) << parsed.error->text;
    }
  }
  const Options o = ParseCommandLine({"-", "watch", "a.json", "--cycles", "7"}).options;
  EXPECT_EQ(o.port, "-");
  EXPECT_EQ(o.cycles, 7u);
  EXPECT_FALSE(o.baudGiven || o.formatGiven);
  EXPECT_EQ(ParseCommandLine({"ttyX", "watch", "a.json"}).options.cycles, 1u);
}

}  // namespace
}  // namespace pelk::cli
