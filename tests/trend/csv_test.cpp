// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV of a run: quoting, times, the header, rows, and numbers that keep
// '.' whatever the locale says.
#include "trend/csv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <cstdlib>
#include <ctime>
#include <optional>
#include <sstream>
#include <string>

#include "tests/support/comma_locale.h"
#include "tests/trend/run_feed.h"
#include "trend/trend_model.h"

namespace pelk::trend {
namespace {

using std::chrono::milliseconds;
using std::chrono::seconds;
using testing::RunFeed;

// 2024-05-01T12:00:00Z
constexpr std::chrono::system_clock::time_point kNoonUtc{seconds(1714564800)};

// Sets TZ for one test. A POSIX zone rule needs no zone database: "PLK-05:30"
// is five and a half hours east of UTC.
class ZoneTest : public ::testing::Test {
 protected:
  void TearDown() override { Use(saved_ ? saved_->c_str() : nullptr); }
  void Use(const char* zone) {
    if (zone != nullptr) {
      setenv("TZ", zone, 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::optional<std::string> saved_ =
      std::getenv("TZ") ? std::optional<std::string>(std::getenv("TZ")) : std::nullopt;
};

TEST(CsvFieldTest, QuotesWhatRfc4180Asks) {
  struct Row {
    const char* text;
    const char* field;
  } rows[] = {
      {"", ""},
      {"/dev/ttyUSB0", "/dev/ttyUSB0"},
      {"9600 8N1", "9600 8N1"},
      {"a,b", "\"a,b\""},
      {"say \"hi\"", "\"say \"\"hi\"\"\""},
      {"\"", "\"\"\"\""},
      {"two\nlines", "\"two\nlines\""},
      {"cr\ronly", "\"cr\ronly\""},
  };
  for (const Row& row : rows) EXPECT_EQ(CsvField(row.text), row.field) << row.text;
}

TEST_F(ZoneTest, LocalIsoTimeCarriesMillisecondsAndTheOffset) {
  struct Row {
    const char* zone;
    std::chrono::system_clock::time_point time;
    const char* text;
  } rows[] = {
      {"UTC0", kNoonUtc, "2024-05-01T12:00:00.000+00:00"},
      {"PLK-05:30", kNoonUtc + milliseconds(7), "2024-05-01T17:30:00.007+05:30"},
      {"PLK+03:30", kNoonUtc + milliseconds(999), "2024-05-01T08:30:00.999-03:30"},
      // Across midnight, the year, and below one millisecond (cut, not rounded).
      {"PLK+13", kNoonUtc + std::chrono::microseconds(1999), "2024-04-30T23:00:00.001-13:00"},
      {"UTC0", std::chrono::system_clock::time_point{seconds(1704067199)} + milliseconds(500),
       "2023-12-31T23:59:59.500+00:00"},
  };
  for (const Row& row : rows) {
    Use(row.zone);
    EXPECT_EQ(LocalIsoTime(row.time), row.text) << row.zone;
  }
}

TEST_F(ZoneTest, RunCsvHasHeaderColumnsAndRowsForFailedSamples) {
  Use("PLK-02");
  TrendModel model;
  const RunId id = model.StartRun({"/dev/ttyUSB0", "9600 8N1", 17, "MODBUS RTU", kNoonUtc});
  RunFeed feed(kNoonUtc);
  model.AddSample(id, feed.Failed(16));     // before any success: no extremes yet
  model.AddSample(id, feed.Ok(16, 49652));  // 16.75762939453125, 15 digits rounded half up
  model.AddSample(id, feed.Failed());       // extremes hold
  model.AddSample(id, feed.Ok(-2, 16384));  // -1.75
  EXPECT_EQ(CsvText(*model.Find(id)),
            "# run,1\r\n"
            "# port,/dev/ttyUSB0\r\n"
            "# line settings,9600 8N1\r\n"
            "# id,17\r\n"
            "# protocol,MODBUS RTU\r\n"
            "# registers,156: the integer part; 155: the fraction in 1/65536\r\n"
            "# start,2024-05-01T14:00:00.000+02:00\r\n"
            "time,elapsed_s,sample,integer,fraction,value,highest,lowest,outcome\r\n"
            "2024-05-01T14:00:00.500+02:00,0.500,0,,,,,,failed\r\n"
            "2024-05-01T14:00:01.000+02:00,1.000,1,16,49652,16.7576293945313,16.7576293945313,"
            "16.7576293945313,ok\r\n"
            "2024-05-01T14:00:01.500+02:00,1.500,2,,,,16.7576293945313,16.7576293945313,failed\r\n"
            "2024-05-01T14:00:02.000+02:00,2.000,3,-2,16384,-1.75,16.7576293945313,-1.75,ok\r\n");
}

TEST(CsvHeaderTest, TextsThatNeedQuotingStayOneHeaderLineEach) {
  const std::string header =
      CsvHeader(4, {"port,\"odd\"\nname", "19200 8E1", 3, "seven-byte", kNoonUtc});
  EXPECT_NE(header.find("# port,\"port,\"\"odd\"\" name\"\r\n"), std::string::npos) << header;
  std::istringstream lines(header);
  int headerLines = 0;
  for (std::string line; std::getline(lines, line);) {
    if (line.starts_with("time,")) break;
    EXPECT_TRUE(line.starts_with("# ")) << line;
    ++headerLines;
  }
  EXPECT_EQ(headerLines, 7);
}

std::string RowOfMixedNumbers() {
  RunFeed feed(kNoonUtc);
  // 1234.5: above the starting lowest of 1000, which it therefore leaves.
  Sample s = feed.Ok(1234, 32768);
  s.elapsedSeconds = 1234.5678;
  s.number = 1234;
  return CsvRow(s, true);
}

TEST(CsvLocaleTest, CommaLocaleInCKeepsDots) {
  const std::string expected = RowOfMixedNumbers();
  pelk::testing::CommaCLocale comma;
  PELK_NEED_COMMA_LOCALE(comma);
  const std::string row = RowOfMixedNumbers();
  EXPECT_EQ(row, expected) << comma.name();
}

// The window's application object sets the C locale from the session's
// environment when it starts (setlocale(LC_ALL, "")); a desktop with English
// texts and German numbers has only LC_NUMERIC say so. The run file written
// in that process keeps its dots and groups no thousands.
TEST(CsvLocaleTest, SessionNumbersLocaleAsTheWindowTakesItKeepsDotsAndNoGrouping) {
  const std::string expected = RowOfMixedNumbers();
  EXPECT_NE(expected.find(",1234.568,1234,1234,32768,1234.5,1234.5,1000,ok"), std::string::npos)
      << expected;
  pelk::testing::CommaCLocale comma;
  PELK_NEED_COMMA_LOCALE(comma);

  struct Saved {
    const char* name;
    std::optional<std::string> value;
  } saved[] = {{"LC_ALL", {}}, {"LC_NUMERIC", {}}, {"LANG", {}}};
  for (Saved& v : saved) {
    if (const char* old = std::getenv(v.name)) v.value = old;
  }
  unsetenv("LC_ALL");
  setenv("LANG", "C.UTF-8", 1);
  setenv("LC_NUMERIC", comma.name(), 1);
  const bool set = std::setlocale(LC_ALL, "") != nullptr;
  const char point = *std::localeconv()->decimal_point;
  const std::string row = RowOfMixedNumbers();
  for (const Saved& v : saved) {
    if (v.value) {
      setenv(v.name, v.value->c_str(), 1);
    } else {
      unsetenv(v.name);
    }
  }
  ASSERT_TRUE(set);
  ASSERT_EQ(point, ',');  // the locale did take: printf would write a comma
  EXPECT_EQ(row, expected) << comma.name();
}

}  // namespace
}  // namespace pelk::trend
