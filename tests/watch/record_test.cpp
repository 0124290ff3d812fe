// SPDX-License-Identifier: GPL-3.0-or-later
// The record's header and its line per cycle.
#include "watch/record.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <bit>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "watch/decode.h"

namespace pelk::watch {
namespace {

class WatchRecord : public ::testing::Test {
 protected:
  // Times in a fixed zone, whatever the machine's.
  void SetUp() override {
    // setenv alone does not reach the C library's cached zone; tzset rereads TZ so that every
    // formatting call after it sees UTC and the expected texts can end in +00:00.
    setenv("TZ", "UTC", 1);
    tzset();
  }
};

// Builds a system_clock time point from milliseconds since the epoch, so the expected texts can
// check the millisecond part of each time.
std::chrono::system_clock::time_point At(std::int64_t ms) {
  return std::chrono::system_clock::time_point(std::chrono::milliseconds(ms));
}

// Three rows cover the header's cases: a MODBUS row with every field set, a seven-byte row with a
// comma in its name and no fraction address, and a nameless row whose address cannot be polled.
std::vector<Row> Rows() {
  Row setpoint;
  setpoint.name = "setpoint";
  setpoint.station = 2;
  setpoint.address = 128;
  setpoint.type = Type::kS16;
  setpoint.scale = 0.1;
  setpoint.decimals = 1;
  setpoint.unit = "degC";
  Row temperature;
  temperature.name = "temp, inside";
  // The comma forces quoting, both in the row's header line and in the column line.
  temperature.station = 2;
  temperature.protocol = Protocol::kSevenByte;
  temperature.function = 'R';
  // No fraction address is set, so the header writes the derived one, 156 - 1 = 155.
  temperature.address = 156;
  temperature.type = Type::kFixed;
  temperature.decimals = 0;
  // With no name, the header and the column line call this row by its position, row 3. Address
  // 70000 is outside 0..65535, so a "not polled" line follows the rows, but the row still gets its
  // column.
  Row flow;
  flow.station = 5;
  flow.function = 4;
  flow.address = 70000;
  flow.type = Type::kF32;
  flow.order = Order::kCDAB;
  flow.decimals = 0;
  return {setpoint, temperature, flow};
}

TEST_F(WatchRecord, HeaderNamesThePortTheLineAndEveryRow) {
  RecordInfo info;
  info.port = "/dev/ttyUSB0";
  info.lineSettings = "9600 O_81";
  info.periodMs = 500;
  info.start = At(1781517600123);  // 2026-06-15 10:00:00.123 UTC
  // Rows leave function, order, scale and offset unset, and the header fills in what they hold: 3,
  // ABCD, 1 and 0. The last line is the column line that each cycle's line follows: time, elapsed
  // seconds and one column per row in row order.
  EXPECT_EQ(RecordHeader(info, Rows()),
            "# port,/dev/ttyUSB0\r\n"
            "# line settings,9600 O_81\r\n"
            "# period_ms,500\r\n"
            "# start,2026-06-15T10:00:00.123+00:00\r\n"
            "# row fields,name,station,protocol,function,address,fraction_address,type,order,"
            "scale,offset,decimals,unit\r\n"
            "# row,setpoint,2,modbus,3,128,,s16,ABCD,0.1,0,1,degC\r\n"
            "# row,\"temp, inside\",2,seven-byte,R,156,155,fixed,ABCD,1,0,0,\r\n"
            "# row,row 3,5,modbus,4,70000,,f32,CDAB,1,0,0,\r\n"
            "# not polled,row 3,address 70000 is not within 0..65535\r\n"
            "time,elapsed_s,setpoint,\"temp, inside\",row 3\r\n");
  // A line break in a name would split a CSV line, so the header writes it as a space, both in the
  // row line and in the column line.
  Row broken;
  broken.name = "two\nlines";
  broken.station = 1;
  const std::string header = RecordHeader(info, std::vector<Row>{broken});
  EXPECT_NE(header.find("# row,two lines,1,"), std::string::npos) << header;
  EXPECT_NE(header.find("time,elapsed_s,two lines\r\n"), std::string::npos) << header;
}

TEST_F(WatchRecord, ALinePerCycleWithFailedValuesEmpty) {
  // The second and third states still hold numbers, yet only the first and the last are written: a
  // failed read and a row not read this cycle both leave an empty field.
  std::vector<RowState> states(4);
  states[0].readThisCycle = true;
  states[0].ok = true;
  states[0].reading.number = "-21.5";
  states[1].readThisCycle = true;  // failed
  states[1].ok = false;
  states[1].reading.number = "20.0";
  states[2].readThisCycle = false;  // ok once, not read in this cycle
  states[2].ok = true;
  states[2].reading.number = "7";
  states[3].readThisCycle = true;
  states[3].ok = true;
  states[3].reading.number = "1010 0000 0000 0001";
  // The time is 1000 ms after the header test's start. Elapsed seconds keep three places, so
  // 1.0004 is written as 1.000.
  EXPECT_EQ(RecordLine(At(1781517601123), 1.0004, states),
            "2026-06-15T10:00:01.123+00:00,1.000,-21.5,,,1010 0000 0000 0001\r\n");
  // With no states, the line holds only the time and elapsed columns.
  EXPECT_EQ(RecordLine(At(0), 0, {}), "1970-01-01T00:00:00.000+00:00,0.000\r\n");
}

// The record never rounds: a value the row's decimals would cut is written
// in full, one they show whole keeps them. A row without decimals leaves the
// header's field empty.
TEST_F(WatchRecord, ValuesAreNeverRoundedAndNoDecimalsIsAnEmptyField) {
  const struct {
    std::optional<int> decimals;
    float value;
    const char* field;
  } cases[] = {{std::nullopt, 62.5f, "62.5"},
               {0, 62.5f, "62.5"},
               {2, 62.5f, "62.50"},
               {0, 62.0f, "62"},
               {1, 0.1f, "0.1"},
               {0, 0.1f, "0.1"}};
  for (const auto& c : cases) {
    Row row;
    row.station = 2;
    row.address = 300;
    row.type = Type::kF32;
    row.decimals = c.decimals;
    // Splits the float's bits into two registers, high word first, which is the ABCD order the row
    // keeps by default.
    const auto bits = std::bit_cast<std::uint32_t>(c.value);
    const std::uint16_t regs[] = {static_cast<std::uint16_t>(bits >> 16),
                                  static_cast<std::uint16_t>(bits & 0xFFFF)};
    RowState state;
    state.readThisCycle = true;
    state.ok = true;
    // Decode makes the reading's text, and RecordLine writes it as it stands. So 62.5 with
    // decimals 0 stays 62.5, while 62.5 with decimals 2 becomes 62.50.
    state.reading = Decode(row, regs);
    const std::string line = RecordLine(At(0), 0, std::span(&state, 1));
    EXPECT_EQ(line, "1970-01-01T00:00:00.000+00:00,0.000," + std::string(c.field) + "\r\n")
        << c.value << " with decimals " << c.decimals.value_or(-1);
    // A default RecordInfo still gives the row lines. The decimals field holds the count as given,
    // or stays empty when the row gives none.
    const std::string header = RecordHeader({}, std::vector<Row>{row});
    const std::string decimals = c.decimals ? std::to_string(*c.decimals) : "";
    EXPECT_NE(header.find("# row,row 1,2,modbus,3,300,,f32,ABCD,1,0," + decimals + ",\r\n"),
              std::string::npos)
        << header;
  }
}

}  // namespace
}  // namespace pelk::watch
