// SPDX-License-Identifier: GPL-3.0-or-later
// The watch file: what it holds, what it may leave out, how a fault in it is
// named, and that what is written reads back the same.
#include "watch/watch_file.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <fstream>
#include <optional>
#include <sstream>

namespace pelk::watch {
namespace {

// Every top-level key is given here. The seven-byte row names its fraction address, so the parsed
// row holds 155 rather than leaving it empty.
constexpr const char* kExample = R"({
  "pelk_watch": 1,
  "port": "/dev/serial/by-id/usb-FTDI-if00-port0",
  "baud": 9600, "format": "O_81",
  "period_ms": 1000, "timeout_ms": 1000,
  "rows": [
    {"name": "setpoint", "station": 2, "protocol": "modbus", "function": 3, "address": 128,
     "type": "s16", "scale": 0.1, "offset": 0, "decimals": 1, "unit": "degC"},
    {"name": "temperature", "station": 2, "protocol": "seven-byte", "function": "R",
     "address": 156, "fraction_address": 155, "type": "fixed"},
    {"name": "flow", "station": 5, "protocol": "modbus", "function": 4, "address": 10,
     "type": "f32", "order": "CDAB"}
  ]
})";

// Fields the JSON leaves out, such as the setpoint's function and order, keep the Row defaults;
// the equality with the parsed file proves the parser fills in the same.
WatchFile Example() {
  WatchFile f;
  f.port = "/dev/serial/by-id/usb-FTDI-if00-port0";
  Row setpoint;
  setpoint.name = "setpoint";
  setpoint.station = 2;
  setpoint.address = 128;
  setpoint.type = Type::kS16;
  setpoint.scale = 0.1;
  setpoint.decimals = 1;
  setpoint.unit = "degC";
  Row temperature;
  temperature.name = "temperature";
  temperature.station = 2;
  temperature.protocol = Protocol::kSevenByte;
  temperature.function = 'R';
  temperature.address = 156;
  temperature.fractionAddress = 155;
  temperature.type = Type::kFixed;
  Row flow;
  flow.name = "flow";
  flow.station = 5;
  flow.function = 4;
  flow.address = 10;
  flow.type = Type::kF32;
  flow.order = Order::kCDAB;
  f.rows = {setpoint, temperature, flow};
  return f;
}

TEST(WatchFile, TheExampleReads) {
  const WatchFileRead r = ParseWatchFile(kExample);
  ASSERT_TRUE(r.file) << r.error;
  EXPECT_EQ(r.error, "");
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(*r.file, Example());
  // LineOf reads O_81 as odd parity, 8 data bits and one stop bit, and takes the baud as it is.
  EXPECT_EQ(LineOf(*r.file), (link::LineState{9600, 8, link::Parity::kOdd, link::StopBits::kOne}));
  // TimingOf uses timeout_ms as the response timeout.
  EXPECT_EQ(TimingOf(*r.file).responseTimeoutMs, 1000u);
}

TEST(WatchFile, EverythingButTheVersionRowsStationProtocolAndAddressHasADefault) {
  // Only pelk_watch, rows and, in each row, station, protocol and address are given; everything
  // else must come back as its default.
  const WatchFileRead r = ParseWatchFile(R"({"pelk_watch": 1, "rows": [
      {"station": 2, "protocol": "modbus", "address": 128},
      {"station": 7, "protocol": "seven-byte", "address": 156}]})");
  ASSERT_TRUE(r.file) << r.error;
  const WatchFile& f = *r.file;
  EXPECT_EQ(f.port, "");
  EXPECT_EQ(f.baud, 9600u);
  EXPECT_EQ(f.format, "O_81");
  EXPECT_EQ(f.periodMs, 1000u);
  EXPECT_EQ(f.timeoutMs, 1000u);
  ASSERT_EQ(f.rows.size(), 2u);
  const Row& m = f.rows[0];
  EXPECT_EQ(m.name, "");
  // The default function follows the protocol: 3 for MODBUS, and 'R' for the seven-byte row
  // checked below.
  EXPECT_EQ(m.function, 3);
  EXPECT_EQ(m.type, Type::kU16);
  EXPECT_EQ(m.order, Order::kABCD);
  EXPECT_EQ(m.scale, 1);
  EXPECT_EQ(m.offset, 0);
  EXPECT_EQ(m.decimals, std::nullopt) << "none given: as many as the value needs";
  EXPECT_EQ(m.unit, "");
  EXPECT_EQ(f.rows[1].function, 'R');
  // The parser leaves the fraction address empty rather than storing address - 1; the derivation
  // belongs to FractionAddress.
  EXPECT_FALSE(f.rows[1].fractionAddress);

  // An empty rows list is a valid file.
  const WatchFileRead none = ParseWatchFile(R"({"pelk_watch": 1, "rows": []})");
  ASSERT_TRUE(none.file) << none.error;
  EXPECT_TRUE(none.file->rows.empty());
}

TEST(WatchFile, AFaultIsOneMessageAndNothingLoads) {
  // The rows around the one at fault: the message names its number and name.
  auto rows = [](const char* row) {
    // Two valid rows come first, so the faulty one is row 3. Rows count from 1, and a named row
    // adds its name in parentheses.
    return std::string(R"({"pelk_watch": 1, "rows": [)"
                       R"({"station": 1, "protocol": "modbus", "address": 1},)"
                       R"({"name": "pump", "station": 1, "protocol": "modbus", "address": 2},)") +
           row + "]}";
  };
  // Wraps top-level fields in a file with an empty rows list, so only those fields can be at
  // fault.
  auto top = [](const char* fields) {
    return std::string(R"({"pelk_watch": 1, )") + fields + R"(, "rows": []})";
  };
  // Text values appear quoted in messages ('1', '9600', 'float'), other JSON values as written (0,
  // 1.5, {}, null). A MODBUS function must be a number. A seven-byte function must be a text of
  // exactly one letter, so 3 and 'RR' are refused.
  struct Case {
    std::string text;
    const char* error;
  } cases[] = {
      {"[]", "not a watch file: the text is no JSON object"},
      {"{}", "not a watch file: pelk_watch is missing"},
      {R"({"pelk_watch": "1", "rows": []})", "pelk_watch '1' is not a watch file version"},
      {R"({"pelk_watch": 0, "rows": []})", "pelk_watch 0 is not a watch file version"},
      {R"({"pelk_watch": 1.5, "rows": []})", "pelk_watch 1.5 is not a watch file version"},
      {R"({"pelk_watch": 1})", "rows is missing"},
      {R"({"pelk_watch": 1, "rows": {}})", "rows {} is not a list"},
      {top(R"("port": 3)"), "port 3 is not a text"},
      {top(R"("baud": 12345)"),
       "baud 12345 is not one of 110, 300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, "
       "115200"},
      {top(R"("baud": "9600")"), "baud '9600' is not a number"},
      {top(R"("format": "O81")"), "format 'O81' is not one of O_81, O_82, E_81, E_82, N_81, N_82"},
      {top(R"("period_ms": 99)"), "period_ms 99 is not within 100..3600000"},
      {top(R"("period_ms": 3600001)"), "period_ms 3600001 is not within 100..3600000"},
      {top(R"("timeout_ms": 0)"), "timeout_ms 0 is not within 10..60000"},
      {rows("5"), "row 3: 5 is not an object"},
      {rows(
           R"({"name": "flow", "station": 5, "protocol": "modbus", "address": 10, "type": "float"})"),
       "row 3 (flow): type 'float' is not one of u16, s16, hex16, bits16, u32, s32, f32, fixed, "
       "bit, u64, s64, f64, string"},
      {rows(R"({"protocol": "modbus", "address": 10})"), "row 3: station is missing"},
      {rows(R"({"station": 1, "address": 10})"), "row 3: protocol is missing"},
      {rows(R"({"station": 1, "protocol": "modbus"})"), "row 3: address is missing"},
      {rows(R"({"station": 1, "protocol": "rtu", "address": 10})"),
       "row 3: protocol 'rtu' is not one of seven-byte, modbus"},
      {rows(R"({"station": "2", "protocol": "modbus", "address": 10})"),
       "row 3: station '2' is not a number"},
      {rows(R"({"station": 2, "protocol": "modbus", "address": 12.5})"),
       "row 3: address 12.5 is not a whole number"},
      {rows(R"({"station": 2, "protocol": "modbus", "address": 18446744073709551615})"),
       "row 3: address 18446744073709551615 is too large"},
      {rows(R"({"station": 2, "protocol": "modbus", "function": "R", "address": 1})"),
       "row 3: function 'R' is a seven-byte letter; MODBUS functions are numbers"},
      {rows(R"({"station": 2, "protocol": "seven-byte", "function": 3, "address": 1})"),
       "row 3: function 3 is not a letter, as seven-byte functions are"},
      {rows(R"({"station": 2, "protocol": "seven-byte", "function": "RR", "address": 1})"),
       "row 3: function 'RR' is not a letter, as seven-byte functions are"},
      {rows(
           R"({"station": 2, "protocol": "modbus", "address": 1, "type": "u32", "order": "ABDC"})"),
       "row 3: order 'ABDC' is not one of ABCD, CDAB, BADC, DCBA"},
      {rows(R"({"station": 2, "protocol": "modbus", "address": 1, "scale": "0.1"})"),
       "row 3: scale '0.1' is not a number"},
      {rows(R"({"station": 2, "protocol": "modbus", "address": 1, "decimals": 1.5})"),
       "row 3: decimals 1.5 is not a whole number"},
      {rows(R"({"station": 2, "protocol": "modbus", "address": 1, "unit": 5})"),
       "row 3: unit 5 is not a text"},
      {rows(R"({"name": 7, "station": 2, "protocol": "modbus", "address": 1})"),
       "row 3: name 7 is not a text"},
      {rows(
           R"({"name": "pump", "station": 2, "protocol": "modbus", "address": 1, "fraction_address": null})"),
       "row 3 (pump): fraction_address null is not a number"},
  };
  for (const Case& c : cases) {
    const WatchFileRead r = ParseWatchFile(c.text);
    // A fault loads nothing: the file is empty, not partly filled.
    EXPECT_FALSE(r.file) << c.text;
    EXPECT_EQ(r.error, c.error) << c.text;
  }
}

TEST(WatchFile, TextThatIsNoJsonSaysWhere) {
  const WatchFileRead r = ParseWatchFile("{\"pelk_watch\": 1,\n \"rows\": [,]}");
  EXPECT_FALSE(r.file);
  // The stray comma is on the second text line. Only the start of the message is checked, the rest
  // being the JSON parser's wording.
  EXPECT_EQ(r.error.rfind("parse error at line 2, column ", 0), 0u) << r.error;
  // Empty text also fails.
  EXPECT_FALSE(ParseWatchFile("").file);
}

TEST(WatchFile, ANewerVersionIsRefusedWhateverItHolds) {
  // Only the version is looked at: rows as 5 would be an error and screens a warning in version 1,
  // yet the message is about the version alone and no warning comes back.
  const WatchFileRead r = ParseWatchFile(R"({"pelk_watch": 2, "rows": 5, "screens": []})");
  EXPECT_FALSE(r.file);
  EXPECT_EQ(r.error,
            "this is a watch file of version 2, written by a newer pelk; this pelk reads version 1 "
            "and older");
  EXPECT_TRUE(r.warnings.empty());
}

TEST(WatchFile, UnknownKeysAreNamedAndIgnored) {
  const WatchFileRead r = ParseWatchFile(R"({"pelk_watch": 1, "colour": "red", "rows": [
      {"name": "flow", "station": 5, "protocol": "modbus", "address": 10, "colour": "blue",
       "Type": "f32"},
      {"station": 5, "protocol": "modbus", "address": 11, "note": ""}], "zoom": 2})");
  ASSERT_TRUE(r.file) << r.error;
  // Top-level warnings come first, then each row's in row order. A row is named as it is in
  // errors.
  EXPECT_EQ(r.warnings, (std::vector<std::string>{
                            "unknown key 'colour' ignored",
                            "unknown key 'zoom' ignored",
                            "row 1 (flow): unknown key 'colour' ignored",
                            "row 1 (flow): unknown key 'Type' ignored",
                            "row 2: unknown key 'note' ignored",
                        }));
  // "Type" with a capital T is not the type key, so the row keeps u16.
  EXPECT_EQ(r.file->rows[0].type, Type::kU16) << "keys are case-sensitive";
}

TEST(WatchFile, RowsThatCannotBePolledLoadAndSayWhy) {
  // Parsing checks only presence and the kind of each value; range rules are left to Validate, so
  // these rows load and each can say why it is not polled.
  const WatchFileRead r = ParseWatchFile(R"({"pelk_watch": 1, "rows": [
      {"name": "far", "station": 2, "protocol": "modbus", "address": 70000},
      {"name": "last", "station": 2, "protocol": "modbus", "address": 65535, "type": "s32"},
      {"name": "flat", "station": 2, "protocol": "modbus", "address": 1, "scale": 0},
      {"name": "odd", "station": 300, "protocol": "modbus", "function": 7, "address": 1}]})");
  ASSERT_TRUE(r.file) << r.error;
  const auto& rows = r.file->rows;
  ASSERT_EQ(rows.size(), 4u);
  EXPECT_EQ(ProblemsText(Validate(rows[0])), "address 70000 is not within 0..65535");
  EXPECT_EQ(ProblemsText(Validate(rows[1])),
            "address 65535 is the last register, and s32 needs two");
  EXPECT_EQ(ProblemsText(Validate(rows[2])), "scale must not be 0");
  // ProblemsText joins several problems with "; ".
  EXPECT_EQ(ProblemsText(Validate(rows[3])),
            "station 300 is not within 0..255; function 7 is not one of 1, 2, 3, 4");
}

TEST(WatchFile, WhatIsWrittenReadsBackTheSame) {
  // Every top-level field moves off its default, and a row that fails Validate adds texts needing
  // JSON escapes. Writing the file again after reading it must give the same text byte for byte.
  WatchFile f = Example();
  f.baud = 19200;
  f.format = "E_82";
  f.periodMs = 250;
  f.timeoutMs = 80;
  Row odd;
  odd.name = "odd \"one\", with\nbreaks";
  odd.station = 300;  // kept as it is, though not polled
  odd.address = -4;
  odd.protocol = Protocol::kSevenByte;
  odd.function = 'r';
  odd.type = Type::kS16;
  odd.order = Order::kDCBA;
  odd.scale = -1e-7;
  odd.offset = 273.15;
  odd.decimals = 3;
  odd.unit = "µS/cm";
  f.rows.push_back(odd);
  const std::string text = WatchFileText(f);
  const WatchFileRead r = ParseWatchFile(text);
  ASSERT_TRUE(r.file) << r.error << "\n" << text;
  EXPECT_TRUE(r.warnings.empty());
  EXPECT_EQ(*r.file, f);
  EXPECT_EQ(WatchFileText(*r.file), text);

  WatchFile small;
  small.port = "/dev/ttyUSB0";
  small.rows = {Example().rows[0], Example().rows[2]};
  // Decimals 0 is written as "decimals": 0, unlike decimals that were never given.
  small.rows[1].decimals = 0;
  // The layout is fixed: baud with format on one line, period with timeout on the next, one row
  // per line. Scale and offset are always written. The setpoint's ABCD order does not appear,
  // while the flow row's CDAB does.
  EXPECT_EQ(
      WatchFileText(small),
      "{\n"
      "  \"pelk_watch\": 1,\n"
      "  \"port\": \"/dev/ttyUSB0\",\n"
      "  \"baud\": 9600, \"format\": \"O_81\",\n"
      "  \"period_ms\": 1000, \"timeout_ms\": 1000,\n"
      "  \"rows\": [\n"
      "    {\"name\": \"setpoint\", \"station\": 2, \"protocol\": \"modbus\", \"function\": 3, "
      "\"address\": 128, \"type\": \"s16\", \"scale\": 0.1, \"offset\": 0, \"decimals\": 1, "
      "\"unit\": \"degC\"},\n"
      "    {\"name\": \"flow\", \"station\": 5, \"protocol\": \"modbus\", \"function\": 4, "
      "\"address\": 10, \"type\": \"f32\", \"order\": \"CDAB\", \"scale\": 1, \"offset\": 0, "
      "\"decimals\": 0}\n"
      "  ]\n"
      "}\n");
  small.rows.clear();
  // A file with no rows writes text that parses again.
  EXPECT_TRUE(ParseWatchFile(WatchFileText(small)).file);
}

// A row that gives no decimals is written back without them, and one that
// gives 0 keeps its 0: the first shows as many places as the value needs,
// the second none.
TEST(WatchFile, DecimalsAreWrittenBackOnlyWhereGiven) {
  const struct {
    const char* given;  // the row's decimals key, or empty
    std::optional<int> decimals;
  } cases[] = {{"", std::nullopt}, {R"(, "decimals": 0)", 0}, {R"(, "decimals": 2)", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.given);
    const std::string text = std::string(R"({"pelk_watch": 1, "rows": [{"station": 2, )") +
                             R"("protocol": "modbus", "address": 300, "type": "f32")" + c.given +
                             "}]}";
    const WatchFileRead r = ParseWatchFile(text);
    ASSERT_TRUE(r.file) << r.error;
    EXPECT_EQ(r.file->rows[0].decimals, c.decimals);
    const std::string written = WatchFileText(*r.file);
    // The key appears in the written text only when the row has decimals.
    EXPECT_EQ(written.find("\"decimals\"") != std::string::npos, c.decimals.has_value()) << written;
    if (c.decimals) {
      // With no unit after it, decimals is the last key, so it is followed straight by the closing
      // brace.
      EXPECT_NE(written.find("\"decimals\": " + std::to_string(*c.decimals) + "}"),
                std::string::npos)
          << written;
    }
    const WatchFileRead back = ParseWatchFile(written);
    ASSERT_TRUE(back.file) << back.error;
    EXPECT_EQ(*back.file, *r.file);
  }
}

// Gives each test a fresh folder under /tmp. TearDown removes bench.json and then the folder;
// rmdir fails on a folder that is not empty, so tests may leave no other file there.
class WatchFileOnDisk : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/pelk-watch-XXXXXX";
    // mkdtemp replaces the XXXXXX in the array itself, so the array must be writable, and dir
    // takes the name it made.
    ASSERT_NE(mkdtemp(tmpl), nullptr);
    dir = tmpl;
  }
  void TearDown() override {
    unlink((dir + "/bench.json").c_str());
    rmdir(dir.c_str());
  }
  std::string dir;
};

TEST_F(WatchFileOnDisk, SavedAndReadWithThePathInItsMessages) {
  const std::string path = dir + "/bench.json";
  // A false error means the save succeeded.
  EXPECT_FALSE(SaveWatchFile(path, Example()));
  const WatchFileRead r = ReadWatchFile(path);
  ASSERT_TRUE(r.file) << r.error;
  EXPECT_EQ(*r.file, Example());

  // The temporary stream is closed at the end of the statement, so the text is on disk before
  // ReadWatchFile opens it.
  std::ofstream(path) << R"({"pelk_watch": 1, "rows": [], "x": 1})";
  const WatchFileRead warned = ReadWatchFile(path);
  ASSERT_TRUE(warned.file);
  // Warnings from a file on disk start with its path.
  EXPECT_EQ(warned.warnings, (std::vector<std::string>{path + ": unknown key 'x' ignored"}));

  std::ofstream(path) << R"({"pelk_watch": 3, "rows": []})";
  EXPECT_EQ(ReadWatchFile(path).error,
            path +
                ": this is a watch file of version 3, written by a newer pelk; this pelk reads "
                "version 1 and older");

  EXPECT_EQ(ReadWatchFile(dir + "/none.json").error, dir + "/none.json: No such file or directory");
  EXPECT_FALSE(ReadWatchFile(dir + "/none.json").file);
  const files::Error e = SaveWatchFile(dir + "/no/such/folder.json", Example());
  // Saving into a folder that does not exist fails, and the returned files::Error then tests true.
  EXPECT_TRUE(e);
}

}  // namespace
}  // namespace pelk::watch
