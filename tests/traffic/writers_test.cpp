// SPDX-License-Identifier: GPL-3.0-or-later
// The record as text: local times, CSV rows with their quoting and decimal
// points whatever the locale, the text log, and saving the whole record.
#include "traffic/writers.h"
#include "text/csv.h"

#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/support/comma_locale.h"
#include "tests/support/test_folder.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/record.h"
#include "traffic/save.h"

namespace pelk::traffic {
namespace {

using testing::Awaited;
using testing::Bytes;
using testing::LocalZone;
using testing::Wall;

// The same request and reply as the other traffic tests.
const Bytes kRead = protocol::HexToBytes("52 02 00 80 00 00 d4");
const Bytes kReply = protocol::HexToBytes("00 52 02 00 80 00 fa ce");

// POSIX TZ signs run opposite to the offset: "CET-1" is one hour ahead and "NST+3:30" three and a
// half behind, while "XYZ-14" plus one hour carries the time past midnight into the next day.
TEST(WritersTest, LocalTimes) {
  struct Row {
    const char* tz;
    std::int64_t ms;  // after 2026-12-15 09:00:00 UTC
    const char* iso;
    const char* clock;
  } rows[] = {
      {"CET-1", 123, "2026-12-15T10:00:00.123+01:00", "10:00:00.123"},
      {"UTC0", 0, "2026-12-15T09:00:00.000+00:00", "09:00:00.000"},
      {"NST+3:30", 999, "2026-12-15T05:30:00.999-03:30", "05:30:00.999"},
      {"XYZ-14", 3600 * 1000, "2026-12-16T00:00:00.000+14:00", "00:00:00.000"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tz);
    LocalZone zone(r.tz);
    EXPECT_EQ(text::LocalIsoTime(Wall(r.ms)), r.iso);
    EXPECT_EQ(LocalClockText(Wall(r.ms)), r.clock);
  }
  // Milliseconds round down, also before 1970.
  LocalZone zone("UTC0");
  // -1 ms floors to .999 of the second before, not towards zero; 1999 µs rounds down to .001.
  EXPECT_EQ(text::LocalIsoTime(WallTime(std::chrono::milliseconds(-1))),
            "1969-12-31T23:59:59.999+00:00");
  EXPECT_EQ(text::LocalIsoTime(WallTime(std::chrono::microseconds(1999))),
            "1970-01-01T00:00:00.001+00:00");
}

TEST(WritersTest, SecondsAndBytes) {
  // The argument is in milliseconds, shown with three decimals; a negative value under one second
  // keeps its sign.
  EXPECT_EQ(SecondsText(0), "0.000");
  EXPECT_EQ(SecondsText(5), "0.005");
  EXPECT_EQ(SecondsText(1234), "1.234");
  EXPECT_EQ(SecondsText(86400123), "86400.123");
  EXPECT_EQ(SecondsText(-5), "-0.005");
  EXPECT_EQ(protocol::BytesToHex({}), "");
  // Hex comes out lower case and space-separated.
  EXPECT_EQ(protocol::BytesToHex(protocol::HexToBytes("00 0a ff A0")), "00 0a ff a0");
}

// One record with an exchange and the events, as the CSV and text files hold it.
class WrittenRecord : public ::testing::Test {
 protected:
  // Elapsed counts from the opening's 1000: the exchange written at 2234 shows 1.234, and the late
  // bytes at 3000 show 2.000.
  WrittenRecord() : zone_("CET-1") {
    record.AddOpened(Wall(0), 1000, "/dev/ttyUSB0 9600 O_81");
    record.AddExchange(Awaited(kRead, kReply, false, 1234 + 1000, 1266 + 1000));
    record.AddLateBytes(Wall(2000), 3000, protocol::HexToBytes("00 52"));
    Bytes write = protocol::HexToBytes("02 06 00 66 00 02 e8 27");
    record.AddExchange(Awaited(write, {}, true, 5000, 5000));
    // The quotes, the comma and the CR LF each force CSV quoting.
    record.AddOpenFailed(Wall(6000), 7000, "COM9: \"busy\", try later\r\nor never");
  }

  std::vector<std::string> Csv() const {
    std::vector<std::string> rows;
    // One row per entry kept, from firstSeq up to nextSeq - 1.
    for (std::uint64_t s = record.firstSeq(); s < record.nextSeq(); ++s) {
      std::string row;
      AppendCsvRow(row, *record.Find(s));
      rows.push_back(row);
    }
    return rows;
  }

  LocalZone zone_;
  Record record;
};

TEST_F(WrittenRecord, CsvRows) {
  EXPECT_EQ(CsvHeader(), "time,elapsed_s,protocol,request,reply,outcome,response_ms,meaning\r\n");
  // Rows keep record order even where a later row's time is earlier; the last field is quoted,
  // with its inner quotes doubled and its CR LF kept inside.
  const std::vector<std::string> expected = {
      "2026-12-15T10:00:00.000+01:00,0.000,,,,port opened,,/dev/ttyUSB0 9600 O_81\r\n",
      "2026-12-15T10:00:02.234+01:00,1.234,seven-byte,52 02 00 80 00 00 d4,"
      "00 52 02 00 80 00 fa ce,ok,32,R id 2 reg 128 → 250\r\n",
      "2026-12-15T10:00:02.000+01:00,2.000,,,00 52,late bytes dropped,,2 bytes\r\n",
      "2026-12-15T10:00:05.000+01:00,4.000,MODBUS,02 06 00 66 00 02 e8 27,,no reply,,"
      "fn 6 id 2 reg 102 ← 2\r\n",
      "2026-12-15T10:00:06.000+01:00,6.000,,,,open failed,,"
      "\"COM9: \"\"busy\"\", try later\r\nor never\"\r\n",
  };
  EXPECT_EQ(Csv(), expected);
}

// An RFC 4180 reader: rows of fields, quotes doubled inside quoted fields.
std::vector<std::vector<std::string>> ReadCsv(const std::string& text) {
  // Starts with one row of one empty field, which each comma and row end extends.
  std::vector<std::vector<std::string>> rows(1, std::vector<std::string>(1));
  bool quoted = false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    std::string& field = rows.back().back();
    if (quoted) {
      if (c != '"') {
        field += c;
      } else if (i + 1 < text.size() && text[i + 1] == '"') {
        field += '"';
        ++i;
      } else {
        quoted = false;
      }
    } else if (c == '"') {
      quoted = true;
    } else if (c == ',') {
      rows.back().emplace_back();
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      ++i;
      if (i + 1 < text.size()) rows.emplace_back(1);
    } else {
      field += c;
    }
  }
  return rows;
}

TEST_F(WrittenRecord, CsvReadsBackFieldForField) {
  std::string text(CsvHeader());
  for (const std::string& row : Csv()) text += row;
  const auto rows = ReadCsv(text);
  // A header and five entries, each of eight fields, so the embedded comma and CR LF split
  // nothing.
  ASSERT_EQ(rows.size(), 6u);
  for (const auto& row : rows) EXPECT_EQ(row.size(), 8u);
  EXPECT_EQ(rows[5][7], "COM9: \"busy\", try later\r\nor never");
  EXPECT_EQ(rows[5][5], "open failed");
  EXPECT_EQ(rows[2][6], "32");
}

TEST_F(WrittenRecord, CsvIgnoresTheCLocale) {
  const std::vector<std::string> plain = Csv();
  // Rows made under a comma-decimal C locale must equal those made before it.
  pelk::testing::CommaCLocale comma;
  PELK_NEED_COMMA_LOCALE(comma);
  const std::vector<std::string> underComma = Csv();
  EXPECT_EQ(underComma, plain) << comma.name();
}

TEST_F(WrittenRecord, TextLines) {
  std::string text;
  for (std::uint64_t s = record.firstSeq(); s < record.nextSeq(); ++s) {
    AppendTextLine(text, *record.Find(s));
  }
  // The text log prints Elapsed with "+" and " s", and turns the CR LF in a message into two
  // spaces.
  EXPECT_EQ(
      text,
      "2026-12-15 10:00:00.000  +0.000 s  port opened  /dev/ttyUSB0 9600 O_81\n"
      "2026-12-15 10:00:02.234  +1.234 s  seven-byte  tx 52 02 00 80 00 00 d4  "
      "rx 00 52 02 00 80 00 fa ce  ok  32 ms  R id 2 reg 128 → 250\n"
      "2026-12-15 10:00:02.000  +2.000 s  rx 00 52  late bytes dropped  2 bytes\n"
      "2026-12-15 10:00:05.000  +4.000 s  MODBUS  tx 02 06 00 66 00 02 e8 27  no reply  "
      "fn 6 id 2 reg 102 ← 2\n"
      "2026-12-15 10:00:06.000  +6.000 s  open failed  COM9: \"busy\", try later  or never\n");
}

using pelk::testing::Slurp;

TEST_F(WrittenRecord, SaveWritesEveryEntryOrSaysWhy) {
  const auto dir = std::filesystem::path(::testing::TempDir()) / "pelk-traffic-save";
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);

  std::string csv(CsvHeader());
  for (const std::string& row : Csv()) csv += row;
  // The save must replace this content entirely, not append to it or leave its end.
  std::ofstream(dir / "t.csv") << "older and longer content that must go, and more of it\n";
  EXPECT_EQ(SaveRecord(record, dir / "t.csv", FileFormat::kCsv), "");
  EXPECT_EQ(Slurp(dir / "t.csv"), csv);

  std::string text;
  for (std::uint64_t s = record.firstSeq(); s < record.nextSeq(); ++s) {
    AppendTextLine(text, *record.Find(s));
  }
  EXPECT_EQ(SaveRecord(record, dir / "t.txt", FileFormat::kText), "");
  EXPECT_EQ(Slurp(dir / "t.txt"), text);

  const std::string missing = (dir / "missing" / "t.csv").string();
  EXPECT_EQ(SaveRecord(record, missing, FileFormat::kCsv),
            "cannot open " + missing + ": No such file or directory");
  // /dev/full opens but refuses every write, so the error names the write.
  EXPECT_EQ(SaveRecord(record, "/dev/full", FileFormat::kCsv),
            "cannot write /dev/full: No space left on device");
  std::filesystem::remove_all(dir);
}

TEST(SaveTest, ManyEntriesGoOutInChunks) {
  LocalZone zone("UTC0");
  // The cap keeps the newest 5000 of 6000 entries, and the expected text is built from firstSeq,
  // so the dropped ones are not in it.
  Record record(5000);
  for (int i = 0; i < 6000; ++i) record.AddExchange(Awaited(kRead, kReply, false, i, i + 30));
  const auto path = std::filesystem::path(::testing::TempDir()) / "pelk-traffic-many.csv";
  ASSERT_EQ(SaveRecord(record, path, FileFormat::kCsv), "");
  const std::string text = Slurp(path);
  std::filesystem::remove(path);
  std::string expected(CsvHeader());
  for (std::uint64_t s = record.firstSeq(); s < record.nextSeq(); ++s) {
    AppendCsvRow(expected, *record.Find(s));
  }
  // More than 64 KiB, so a save written in pieces must join them byte for byte.
  EXPECT_GT(expected.size(), 64u * 1024);
  EXPECT_EQ(text, expected);
}

}  // namespace
}  // namespace pelk::traffic
