// SPDX-License-Identifier: GPL-3.0-or-later
// The three output formats of pelk-cli on fixed records: the JSON line of
// the documented example byte for byte, RFC 4180 rows, the human lines and
// the problem lines for stderr.

#include <gtest/gtest.h>
#include <time.h>

#include <cmath>
#include <cstdlib>
#include <optional>
#include <string>

#include "tools/pelk-cli/csv_format.h"
#include "tools/pelk-cli/human_format.h"
#include "tools/pelk-cli/json_format.h"
#include "tools/pelk-cli/out_text.h"
#include "tools/pelk-cli/record.h"
#include "tools/pelk-cli/typed_read.h"

namespace pelk::cli {
namespace {

using protocol::Protocol;

// The local zone for the duration of a test.
class Zone {
 public:
  // hadOld_ distinguishes an unset TZ from an empty one, so the destructor can restore exactly
  // what was there. tzset makes the time functions read the new zone.
  explicit Zone(const char* tz) {
    const char* old = std::getenv("TZ");
    if (old != nullptr) old_ = old;
    hadOld_ = old != nullptr;
    setenv("TZ", tz, 1);
    tzset();
  }
  // The previous TZ is put back, or removed if there was none, and tzset is called again so later
  // tests see the original zone.
  ~Zone() {
    if (hadOld_) {
      setenv("TZ", old_.c_str(), 1);
    } else {
      unsetenv("TZ");
    }
    tzset();
  }

 private:
  std::string old_;
  bool hadOld_ = false;
};

// timegm reads the fields as UTC regardless of TZ, so the result does not depend on the Zone in
// force. For example, UtcMs(2026, 12, 15, 9, 0, 0, 123) sets tm_year to 126 and tm_mon to 11, then
// adds the 123 ms after scaling the seconds.
std::int64_t UtcMs(int year, int month, int day, int hour, int minute, int second, int ms) {
  tm t{};
  t.tm_year = year - 1900;
  t.tm_mon = month - 1;
  t.tm_mday = day;
  t.tm_hour = hour;
  t.tm_min = minute;
  t.tm_sec = second;
  return static_cast<std::int64_t>(timegm(&t)) * 1000 + ms;
}

// Tests copy this fixed good record and change single fields. It is a seven-byte read of 250 at
// address 128 from ID 2 at 09:00:00.123 UTC, with its request and reply frames.
ExchangeRecord ReadOf250() {
  ExchangeRecord r;
  r.command = "read";
  r.protocol = Protocol::kSevenByte;
  r.id = 2;
  r.address = 128;
  r.outcome = Outcome::kOk;
  r.values = {250};
  r.request = {0x52, 0x02, 0x00, 0x80, 0x00, 0x00, 0xd4};
  r.reply = {0x00, 0x52, 0x02, 0x00, 0x80, 0x00, 0xfa, 0xce};
  r.unixMs = UtcMs(2026, 12, 15, 9, 0, 0, 123);
  return r;
}

TEST(CliJson, ExchangeIsTheDocumentedLine) {
  // In POSIX TZ the sign is inverted, so CET-1 is one hour east of UTC: 09:00 UTC prints as
  // 10:00+01:00.
  const Zone zone("CET-1");
  JsonFormat json(false);
  ExchangeRecord read = ReadOf250();
  // Only this test sets a response time; the records elsewhere print response_ms as null.
  read.responseMs = 14;
  EXPECT_EQ(json.Exchange(read),
            "{\"time\":\"2026-12-15T10:00:00.123+01:00\",\"command\":\"read\",\"protocol\":"
            "\"seven-byte\",\"id\":2,\"address\":128,\"outcome\":\"ok\",\"values\":[250],"
            "\"request\":\"52 02 00 80 00 00 d4\",\"reply\":\"00 52 02 00 80 00 fa ce\","
            "\"response_ms\":14}\n");
}

TEST(CliJson, OutcomesValuesAndLowerLetters) {
  const Zone zone("UTC0");
  ExchangeRecord r = ReadOf250();
  r.protocol = Protocol::kModbus;
  r.outcome = Outcome::kException;
  // The exception key appears only with the exception outcome, right after outcome.
  r.exceptionCode = 2;
  r.values.clear();
  r.reply = {0x02, 0x83, 0x02, 0xc0, 0xf1};
  JsonFormat json(false);
  EXPECT_NE(json.Exchange(r).find("\"protocol\":\"modbus\",\"id\":2,\"address\":128,"
                                  "\"outcome\":\"exception\",\"exception\":2,\"values\":[],"),
            std::string::npos)
      << json.Exchange(r);

  r.outcome = Outcome::kNoReply;
  r.reply.clear();
  // With no reply, the reply text is empty, response_ms is null and there is no exception key at
  // all.
  const std::string none = json.Exchange(r);
  EXPECT_NE(none.find("\"outcome\":\"no reply\",\"values\":[],"), std::string::npos) << none;
  EXPECT_NE(none.find("\"reply\":\"\",\"response_ms\":null}"), std::string::npos) << none;
  EXPECT_EQ(none.find("exception"), std::string::npos) << none;

  // The record is rebuilt so that the exception changes above do not carry into this case.
  r = ReadOf250();
  r.command = "write";
  r.lower = true;
  r.outcome = Outcome::kNotAwaited;
  r.values = {-200, 250};
  r.reply.clear();
  // JsonFormat(true) is the --hex form: -200 as 16 bits is 65536 - 200 = 65336, which is 0xFF38,
  // and 250 is 0x00FA.
  const std::string sent = JsonFormat(true).Exchange(r);
  EXPECT_NE(sent.find("\"command\":\"write\",\"protocol\":\"seven-byte\",\"lower\":true,"),
            std::string::npos)
      << sent;
  // With --hex the values are the 16 bits as text, which write takes back.
  EXPECT_NE(sent.find("\"outcome\":\"sent\",\"values\":[\"0xFF38\",\"0x00FA\"]"), std::string::npos)
      << sent;
}

TEST(CliJson, TimesCarryTheLocalOffset) {
  const std::int64_t t = UtcMs(2026, 7, 1, 12, 0, 0, 5);
  {
    // 12:00:00.005 UTC is printed with a zero offset.
    const Zone zone("UTC0");
    EXPECT_EQ(LocalIsoTime(t), "2026-07-01T12:00:00.005+00:00");
  }
  {
    // A POSIX offset of 3:30 west gives 12:00 - 3:30 = 08:30, printed as -03:30.
    const Zone zone("<-0330>3:30");
    EXPECT_EQ(LocalIsoTime(t), "2026-07-01T08:30:00.005-03:30");
  }
  {
    const Zone zone("<+0545>-5:45");
    // 5:45 east gives 17:45. Adding 999 ms to the 5 ms makes 1004 ms, so the seconds carry to
    // 01.004.
    EXPECT_EQ(LocalIsoTime(t + 999), "2026-07-01T17:45:01.004+05:45");
  }
}

// The sample reads address 156 then 155, using the frames of ReadOf250. A missing value makes the
// outcome no reply; highest and lowest are left unset for the test to fill.
SampleRecord SampleOf(int counter, std::optional<float> value) {
  SampleRecord s;
  s.protocol = Protocol::kModbus;
  s.id = 2;
  s.counter = counter;
  s.outcome = value ? Outcome::kOk : Outcome::kNoReply;
  s.value = value;
  ExchangeRecord integer = ReadOf250();
  integer.address = 156;
  ExchangeRecord fraction = ReadOf250();
  fraction.address = 155;
  s.reads = {integer, fraction};
  s.unixMs = integer.unixMs;
  return s;
}

// Sample values are JSON numbers in the window's 15-digit text; the extremes
// are null until a sample of the run was good, as the window leaves them
// empty until then.
TEST(CliJson, SamplesCarryValueAndExtremes) {
  const Zone zone("UTC0");
  JsonFormat json(false);
  SampleRecord first = SampleOf(0, std::nullopt);
  const std::string none = json.Sample(first);
  EXPECT_NE(none.find("\"command\":\"sample\",\"protocol\":\"modbus\",\"id\":2,\"sample\":0,"
                      "\"outcome\":\"no reply\",\"value\":null,\"highest\":null,\"lowest\":null,"),
            std::string::npos)
      << none;

  // 1.52587890625E-5 is exactly 1/65536 and prints in exponent form, with the capital E of the
  // window's text.
  SampleRecord good = SampleOf(1, 1.52587890625E-5f);
  good.highest = 20.25f;
  good.lowest = -1.75f;
  const std::string line = json.Sample(good);
  EXPECT_NE(line.find("\"value\":1.52587890625E-5,\"highest\":20.25,\"lowest\":-1.75,"),
            std::string::npos)
      << line;
  EXPECT_NE(line.find("\"reads\":[{\"address\":156,\"outcome\":\"ok\",\"values\":[250],"
                      "\"request\":\"52 02 00 80 00 00 d4\",\"reply\":\"00 52 02 00 80 00 fa ce\","
                      "\"response_ms\":null},{\"address\":155,"),
            std::string::npos)
      << line;
  // The line ends by closing the second read, the reads array and the object. That suffix is 22
  // characters long, newline included.
  EXPECT_EQ(line.substr(line.size() - 22), "\"response_ms\":null}]}\n");
}

TEST(CliJson, PortsAndCrc) {
  JsonFormat json(false);
  // The fields are the name, the path, the description, the by-id link, whether the port was
  // tested, and a reason. Here permitted shows true when the reason is empty and false when it is
  // not.
  PortRecord usb{"ttyUSB0",
                 "/dev/ttyUSB0",
                 "FTDI FT232R USB UART (0403:6001)",
                 "/dev/serial/by-id/usb-FTDI-if00-port0",
                 true,
                 ""};
  EXPECT_EQ(
      json.Port(usb),
      "{\"port\":\"ttyUSB0\",\"path\":\"/dev/ttyUSB0\",\"description\":\"FTDI FT232R USB "
      "UART (0403:6001)\",\"by_id\":\"/dev/serial/by-id/usb-FTDI-if00-port0\",\"tested\":true,"
      "\"permitted\":true}\n");
  // A reason only where the user may not open the device; every text escaped.
  const PortRecord odd{"a\"b\\c\n", "/dev/x", "", "", false, "Permission denied: \"x\""};
  EXPECT_EQ(
      json.Port(odd),
      "{\"port\":\"a\\\"b\\\\c\\u000a\",\"path\":\"/dev/x\",\"description\":\"\",\"by_id\":"
      "\"\",\"tested\":false,\"permitted\":false,\"reason\":\"Permission denied: \\\"x\\\"\"}\n");
  // The CRC prints as four uppercase hex digits after 0x.
  EXPECT_EQ(json.Crc(0x4B37), "{\"crc\":\"0x4B37\"}\n");
}

TEST(CliCsv, HeaderOnceThenRowsWithCrlf) {
  const Zone zone("CET-1");
  CsvFormat csv(false);
  ExchangeRecord r = ReadOf250();
  r.protocol = Protocol::kModbus;
  r.values = {250, -3};
  // The first record written by a CsvFormat brings the header. Values are joined by spaces, the
  // exception column stays empty unless there is an exception, and each row ends in CRLF.
  EXPECT_EQ(csv.Exchange(r),
            "time,command,lower,protocol,id,address,outcome,exception,values,request,reply\r\n"
            "2026-12-15T10:00:00.123+01:00,read,false,modbus,2,128,ok,,250 -3,"
            "52 02 00 80 00 00 d4,00 52 02 00 80 00 fa ce\r\n");
  r.outcome = Outcome::kException;
  r.exceptionCode = 4;
  r.values.clear();
  // The same object does not write the header again.
  EXPECT_EQ(csv.Exchange(r),
            "2026-12-15T10:00:00.123+01:00,read,false,modbus,2,128,exception,4,,"
            "52 02 00 80 00 00 d4,00 52 02 00 80 00 fa ce\r\n");
}

TEST(CliCsv, SamplesPortsAndQuoting) {
  const Zone zone("UTC0");
  CsvFormat samples(false);
  SampleRecord s = SampleOf(3, 2.5f);
  s.highest = 2.5f;
  s.lowest = 2.5f;
  std::string rows = samples.Sample(s);
  rows += samples.Sample(SampleOf(4, std::nullopt));
  // The request and reply columns are named after each read's address, in the order of reads. The
  // no-reply row leaves value, highest and lowest empty.
  EXPECT_EQ(rows,
            "time,command,protocol,id,sample,outcome,exception,value,highest,lowest,"
            "request_156,reply_156,request_155,reply_155\r\n"
            "2026-12-15T09:00:00.123+00:00,sample,modbus,2,3,ok,,2.5,2.5,2.5,"
            "52 02 00 80 00 00 d4,00 52 02 00 80 00 fa ce,52 02 00 80 00 00 d4,"
            "00 52 02 00 80 00 fa ce\r\n"
            "2026-12-15T09:00:00.123+00:00,sample,modbus,2,4,no reply,,,,,"
            "52 02 00 80 00 00 d4,00 52 02 00 80 00 fa ce,52 02 00 80 00 00 d4,"
            "00 52 02 00 80 00 fa ce\r\n");

  // A fresh CsvFormat is used so that the port header is written.
  CsvFormat ports(false);
  std::string found = ports.Port({"ttyS0", "/dev/ttyS0", "driver serial on pnp", "", false, ""});
  // A field holding a comma or a quote is wrapped in quotes, and each inner quote is doubled:
  // odd,"name" becomes "odd,""name""".
  found += ports.Port({"odd,\"name\"", "/dev/odd", "Uno (2341:0043), serial 7", "", true, ""});
  found += ports.Port({"ttyS4", "/dev/ttyS4", "", "", false, "Permission denied: /dev/ttyS4"});
  EXPECT_EQ(found,
            "port,path,description,by_id,tested,permitted,reason\r\n"
            "ttyS0,/dev/ttyS0,driver serial on pnp,,false,true,\r\n"
            "\"odd,\"\"name\"\"\",/dev/odd,\"Uno (2341:0043), serial 7\",,true,true,\r\n"
            "ttyS4,/dev/ttyS4,,,false,false,Permission denied: /dev/ttyS4\r\n");
  // A fresh object gives the header line followed by the value, each ending in CRLF.
  EXPECT_EQ(CsvFormat(false).Crc(0xFFFF), "crc\r\n0xFFFF\r\n");
}

TEST(CliHuman, OneLinePerValueAndProblemsForStderr) {
  HumanFormat human(false);
  ExchangeRecord r = ReadOf250();
  r.address = 65535;  // the next register is 0, as the controller counts
  r.values = {250, -200};
  // Each value gets its own line with its address, so 250 and -200 make two lines.
  EXPECT_EQ(human.Exchange(r), "65535: 250\n0: -200\n");
  EXPECT_EQ(HumanFormat(true).Exchange(r), "65535: 0x00FA\n0: 0xFF38\n");
  // A good outcome leaves nothing for stderr.
  EXPECT_EQ(ProblemLine(r), "");

  r = ReadOf250();
  r.command = "write";
  // A confirmed write says "written", and one whose reply is not awaited says "sent".
  EXPECT_EQ(human.Exchange(r), "128: 250 written\n");
  r.outcome = Outcome::kNotAwaited;
  EXPECT_EQ(human.Exchange(r), "128: 250 sent\n");

  r.command = "read";
  r.outcome = Outcome::kBadCheck;
  // A bad check prints nothing on stdout. The problem line names the command and address and ends
  // with the reply bytes.
  EXPECT_EQ(human.Exchange(r), "");
  EXPECT_EQ(ProblemLine(r), "read 128: bad check 00 52 02 00 80 00 fa ce");
  r.outcome = Outcome::kAnswersAnother;
  EXPECT_EQ(ProblemLine(r), "read 128: answers another request 00 52 02 00 80 00 fa ce");
  r.outcome = Outcome::kException;
  r.exceptionCode = 2;
  // Exception 2 is given the MODBUS standard name.
  EXPECT_EQ(ProblemLine(r), "read 128: exception 2 (illegal data address)");
  r.outcome = Outcome::kNoReply;
  EXPECT_EQ(ProblemLine(r), "read 128: no reply");

  SampleRecord s = SampleOf(7, 28.25f);
  s.highest = 30.5f;
  s.lowest = 1.0f;
  // Values take their shortest text, so a lowest of 1.0 prints as 1.
  EXPECT_EQ(human.Sample(s), "sample 7: 28.25 (highest 30.5, lowest 1)\n");
  s = SampleOf(8, std::nullopt);
  s.reads[1].outcome = Outcome::kNoReply;
  EXPECT_EQ(human.Sample(s), "");
  // When the fraction read at 155 gets no reply, the sample prints nothing and the problem line
  // names that register.
  EXPECT_EQ(ProblemLine(s), "sample 8: register 155: no reply");

  EXPECT_EQ(human.Crc(0x4B37), "0x4B37\n");
  // A tested port prints "opens". The name is printed, not the path.
  EXPECT_EQ(human.Port({"COM1", "/dev/ttyS0", "", "", true, ""}), "COM1: opens\n");
  EXPECT_EQ(human.Port({"ttyUSB0", "/dev/ttyUSB0", "FTDI FT232R USB UART (0403:6001)",
                        "/dev/serial/by-id/usb-FTDI-if00-port0", false, ""}),
            "ttyUSB0: FTDI FT232R USB UART (0403:6001); /dev/serial/by-id/usb-FTDI-if00-port0\n");
  // A reason replaces the description, and a port with neither description nor reason prints its
  // name alone.
  EXPECT_EQ(human.Port({"ttyS4", "/dev/ttyS4", "", "", false, "Permission denied: /dev/ttyS4"}),
            "ttyS4: Permission denied: /dev/ttyS4\n");
  EXPECT_EQ(human.Port({"ttyAMA0", "/dev/ttyAMA0", "", "", false, ""}), "ttyAMA0\n");
}

TEST(CliOutcome, WorstOfSeveralAndExitStatus) {
  // Every verdict of the record: its word in the output, and its status.
  const struct {
    Outcome outcome;
    const char* word;
    int status;
  } rows[] = {
      {Outcome::kOk, "ok", 0},
      {Outcome::kNotAwaited, "sent", 0},
      {Outcome::kNoReply, "no reply", 1},
      {Outcome::kBadCheck, "bad check", 2},
      {Outcome::kTooShort, "too short", 2},
      {Outcome::kAnswersAnother, "answers another request", 2},
      {Outcome::kEchoMissing, "echo missing", 2},
      {Outcome::kEchoDiffers, "echo differs", 2},
      {Outcome::kException, "exception", 3},
  };
  // Good is true exactly for the outcomes whose status is 0.
  for (const auto& row : rows) {
    EXPECT_EQ(OutcomeName(row.outcome), row.word);
    EXPECT_EQ(ExitStatus(row.outcome), row.status) << row.word;
    EXPECT_EQ(Good(row.outcome), row.status == 0) << row.word;
  }
  // Ranked by how far the line is from working.
  const Outcome order[] = {Outcome::kOk, Outcome::kException, Outcome::kBadCheck,
                           Outcome::kNoReply};
  for (std::size_t a = 0; a < 4; ++a) {
    for (std::size_t b = 0; b < 4; ++b) {
      // Worse returns whichever of the two comes later in order, for example kBadCheck from
      // kException and kBadCheck, since its index 2 is larger than 1.
      EXPECT_EQ(Worse(order[a], order[b]), order[std::max(a, b)]) << a << " " << b;
    }
  }
  EXPECT_EQ(Worse(Outcome::kNotAwaited, Outcome::kException), Outcome::kException);
  // Of two replies that are no good answer, the first stays.
  EXPECT_EQ(Worse(Outcome::kAnswersAnother, Outcome::kBadCheck), Outcome::kAnswersAnother);
  // Too short and echo differs share status 2, so the first argument stays here as well.
  EXPECT_EQ(Worse(Outcome::kTooShort, Outcome::kEchoDiffers), Outcome::kTooShort);
}

// How a typed value is written: the shortest text that is the same value,
// never in exponent form for the integer types and fixed (a u32 of a
// million is "1000000"), f32 as the float it is, no "-0", and no JSON
// number for what is no number.
TEST(CliTypedFormat, ValueTextsAndJsonNumbers) {
  using watch::Type;
  const double nan = std::nan("");
  // HUGE_VAL is positive infinity where doubles follow IEC 559.
  const double inf = HUGE_VAL;
  const struct {
    Type type;
    double raw;
    const char* text;
    // Each row gives the type, the raw double, the expected text, and the JSON number or nullptr
    // when none is expected.
    const char* number;  // nullptr: null
  } rows[] = {
      {Type::kU32, 1000000, "1000000", "1000000"},
      {Type::kU32, 4294967295.0, "4294967295", "4294967295"},
      {Type::kS32, -2147483648.0, "-2147483648", "-2147483648"},
      {Type::kS16, -200, "-200", "-200"},
      {Type::kFixed, 1 / 65536.0, "0.0000152587890625", "0.0000152587890625"},
      {Type::kFixed, -1.75, "-1.75", "-1.75"},
      {Type::kF32, static_cast<double>(0.1f), "0.1", "0.1"},
      {Type::kF32, static_cast<double>(1e20f), "1e+20", "1e+20"},
      {Type::kF32, -0.0, "0", "0"},
      {Type::kF32, nan, "nan", nullptr},
      {Type::kF32, inf, "inf", nullptr},
      {Type::kF32, -inf, "-inf", nullptr},
      {Type::kHex16, 0x4148, "0x4148", "16712"},
      {Type::kBits16, 0x4148, "0100 0001 0100 1000", "16712"},
      {Type::kBit, 1, "1", "1"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(watch::TypeName(row.type)) + " " + row.text);
    // 0.1f widened to double is not exactly 0.1, yet its f32 text is "0.1". 0x4148 is 16384 + 256
    // + 64 + 8 = 16712. Bits16 prints the 16 bits in groups of four.
    EXPECT_EQ(ValueText(row.type, row.raw), row.text);
    const std::optional<std::string> number = ValueNumber(row.type, row.raw);
    if (row.number == nullptr) {
      EXPECT_FALSE(number);
    } else {
      // value_or gives the failure message a readable "null" if no number came back.
      EXPECT_EQ(number.value_or("null"), row.number);
    }
  }
}

// A value of a seven-byte fixed read in every format: its frames in the
// JSON's reads and the CSV's columns, and the frame that failed named.
TEST(CliTypedFormat, AFixedValueOfSeveralFramesInEveryFormat) {
  // Only the fields the value record needs are set.
  Options o;
  o.id = 2;
  o.address = 156;
  o.type = watch::Type::kFixed;
  ExchangeRecord integer = ReadOf250();
  integer.address = 156;
  integer.values = {25};
  ExchangeRecord fraction = integer;
  fraction.address = 155;
  fraction.values = {0x8000};
  // Register 156 holds 25 and register 155 holds 0x8000, so the value is 25 + 32768 / 65536 =
  // 25.5, with raw words 0x0019 0x8000. All three frames passed in are kept in their given order.
  const ValueRecord good = FixedValueOf(o, {integer, fraction, integer}, true, 25, 0x8000);
  EXPECT_EQ(HumanFormat(false).Value(good), "156: 25.5 (0x0019 0x8000)\n");
  EXPECT_EQ(ProblemLine(good), "");
  const std::string json = JsonFormat(false).Value(good);
  EXPECT_NE(json.find(",\"id\":2,\"address\":156,\"type\":\"fixed\",\"outcome\":\"ok\","
                      "\"value\":25.5,\"text\":\"25.5\",\"raw\":\"0x0019 0x8000\",\"reads\":["
                      "{\"address\":156,"),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("\"order\""), std::string::npos) << "no word order for fixed";
  EXPECT_NE(json.find("{\"address\":155,\"outcome\":\"ok\",\"values\":[32768]"), std::string::npos);
  CsvFormat csv(false);
  const std::string rows = csv.Value(good);
  const std::string frames =
      "52 02 00 80 00 00 d4; 52 02 00 80 00 00 d4; 52 02 00 80 00 00 d4,"
      "00 52 02 00 80 00 fa ce; 00 52 02 00 80 00 fa ce; "
      "00 52 02 00 80 00 fa ce\r\n";
  // All the requests share one CSV column and all the replies the next, each list joined with ";
  // ".
  EXPECT_NE(rows.find(",read,false,seven-byte,2,156,fixed,,ok,,25.5,25.5,0x0019 0x8000," + frames),
            std::string::npos)
      << rows;

  fraction.outcome = Outcome::kNoReply;
  fraction.values.clear();
  fraction.reply.clear();
  // With the fraction read failing and no reply kept, its reply column entry is empty, which
  // leaves the trailing "; " before CRLF.
  const ValueRecord failed = FixedValueOf(o, {integer, fraction}, false, 25, 0);
  EXPECT_EQ(HumanFormat(false).Value(failed), "");
  // The problem line names the value's address first, then the register that failed.
  EXPECT_EQ(ProblemLine(failed), "read 156: register 155: no reply");
  EXPECT_NE(JsonFormat(false).Value(failed).find(
                "\"outcome\":\"no reply\",\"value\":null,\"text\":null,\"raw\":null,"),
            std::string::npos);
  EXPECT_NE(CsvFormat(false).Value(failed).find(
                ",156,fixed,,no reply,,,,,52 02 00 80 00 00 d4; 52 02 00 80 00 00 d4,"
                "00 52 02 00 80 00 fa ce; \r\n"),
            std::string::npos)
      << CsvFormat(false).Value(failed);
}

}  // namespace
}  // namespace pelk::cli
