// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/writers.h"

#include <time.h>

#include <cstdlib>

#include "protocol/frames.h"
#include "text/csv.h"

namespace pelk::traffic {
namespace {

using std::chrono::system_clock;

// Writes v in decimal, padded with zeros on the left to width. Digits are gathered least
// significant first and then copied out in reverse, so Digits(out, 7, 3) appends "007". A value
// wider than width is never cut. The 24 bytes hold the 20 digits of any uint64 as well as the
// widths used here.
void Digits(std::string& out, std::uint64_t v, int width) {
  char buf[24];
  int n = 0;
  do {
    buf[n++] = static_cast<char>('0' + v % 10);
    v /= 10;
  } while (v != 0);
  while (n < width) buf[n++] = '0';
  while (n > 0) out += buf[--n];
}

struct LocalTime {
  tm fields{};
  int millis = 0;
};

LocalTime Local(system_clock::time_point t) {
  using namespace std::chrono;
  // Both parts are floored, so a time before the epoch still gets its millis in 0..999.
  // localtime_r then fills the fields for the local time zone.
  const auto ms = floor<milliseconds>(t);
  const auto secs = floor<seconds>(ms);
  LocalTime lt;
  lt.millis = static_cast<int>((ms - secs).count());
  const time_t tt = static_cast<time_t>(secs.time_since_epoch().count());
  localtime_r(&tt, &lt.fields);
  return lt;
}

void Date(std::string& out, const tm& f) {
  // tm counts years from 1900 and months from 0, hence the + 1900 and the + 1.
  Digits(out, static_cast<std::uint64_t>(f.tm_year + 1900), 4);
  out += '-';
  Digits(out, static_cast<std::uint64_t>(f.tm_mon + 1), 2);
  out += '-';
  Digits(out, static_cast<std::uint64_t>(f.tm_mday), 2);
}

void Clock(std::string& out, const LocalTime& lt) {
  Digits(out, static_cast<std::uint64_t>(lt.fields.tm_hour), 2);
  out += ':';
  Digits(out, static_cast<std::uint64_t>(lt.fields.tm_min), 2);
  out += ':';
  Digits(out, static_cast<std::uint64_t>(lt.fields.tm_sec), 2);
  out += '.';
  Digits(out, static_cast<std::uint64_t>(lt.millis), 3);
}

std::uint64_t Magnitude(std::int64_t v) {
  // The negation is done in unsigned arithmetic, so the most negative int64 gives
  // 9223372036854775808 instead of overflowing.
  return v < 0 ? 0 - static_cast<std::uint64_t>(v) : static_cast<std::uint64_t>(v);
}

std::string Integer(std::int64_t v) {
  // The sign goes first, then the magnitude with no padding: -42 becomes "-42" and 0 becomes "0".
  std::string out(v < 0 ? "-" : "");
  Digits(out, Magnitude(v), 1);
  return out;
}

}  // namespace

std::string LocalClockText(system_clock::time_point t) {
  std::string out;
  Clock(out, Local(t));
  return out;
}

std::string SecondsText(std::int64_t ms) {
  std::string out;
  // Sign and magnitude are split so the remainder stays positive. -1234 gives "-1.234", and -5
  // gives "-0.005" even though its whole part is 0.
  if (ms < 0) out += '-';
  const std::uint64_t magnitude = Magnitude(ms);
  Digits(out, magnitude / 1000, 1);
  out += '.';
  Digits(out, magnitude % 1000, 3);
  return out;
}

std::string OneLine(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Bytes 0x00-0x1F and DEL become blanks. Bytes 0x80 and above are compared as unsigned, so
    // they pass unchanged.
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) c = ' ';
  }
  return out;
}

std::string_view CsvHeader() {
  return "time,elapsed_s,protocol,request,reply,outcome,response_ms,meaning\r\n";
}

void AppendCsvRow(std::string& out, const Entry& e) {
  text::AppendCsvField(out, text::LocalIsoTime(e.wall));
  out += ',';
  // Empty cells keep their commas, so a row lacking elapsed or response time still has eight
  // columns.
  if (e.elapsedMs) out += SecondsText(*e.elapsedMs);
  out += ',';
  // The label and the hex bytes are appended as they are; only the time, outcome and meaning go
  // through AppendCsvField.
  if (!e.isEvent) out += protocol::RecordLabel(e.protocol);
  // Heard on a line another master drives, not sent by this program.
  if (e.heard) out += " heard";
  out += ',';
  out += protocol::BytesToHex(e.request());
  out += ',';
  out += protocol::BytesToHex(e.reply());
  out += ',';
  text::AppendCsvField(out, OutcomeText(e));
  out += ',';
  if (e.responseMs) out += Integer(*e.responseMs);
  out += ',';
  text::AppendCsvField(out, e.meaning);
  out += "\r\n";
}

void AppendTextLine(std::string& out, const Entry& e) {
  const LocalTime lt = Local(e.wall);
  Date(out, lt.fields);
  out += ' ';
  Clock(out, lt);
  // Each part is preceded by two blanks, and an empty part adds nothing, so a missing field leaves
  // no extra gap.
  const auto part = [&out](std::string_view text) {
    if (text.empty()) return;
    out += "  ";
    out += text;
  };
  // A plus is added only to non-negative times, because SecondsText already writes the minus: 1234
  // becomes "+1.234 s".
  if (e.elapsedMs) part((*e.elapsedMs < 0 ? "" : "+") + SecondsText(*e.elapsedMs) + " s");
  if (e.heard) {
    // Nothing of it was sent: the bytes are named by what they were heard as.
    part("heard " + std::string(protocol::RecordLabel(e.protocol)));
    if (!e.request().empty()) part("request " + protocol::BytesToHex(e.request()));
    if (!e.reply().empty()) {
      part((e.outcome == Outcome::kNoise ? "bytes " : "reply ") + protocol::BytesToHex(e.reply()));
    }
  } else {
    if (!e.isEvent) {
      part(protocol::RecordLabel(e.protocol));
      part("tx " + protocol::BytesToHex(e.request()));
    }
    if (!e.reply().empty()) part("rx " + protocol::BytesToHex(e.reply()));
  }
  part(OutcomeText(e));
  if (e.responseMs) part(Integer(*e.responseMs) + " ms");
  // The meaning may hold line breaks; OneLine keeps the whole entry on one line of the log.
  part(OneLine(e.meaning));
  out += '\n';
}

std::string_view FileHeader(FileFormat format) {
  // Text has no header, so callers skip writing it when this is empty.
  return format == FileFormat::kCsv ? CsvHeader() : std::string_view();
}

void AppendEntry(std::string& out, const Entry& entry, FileFormat format) {
  if (format == FileFormat::kCsv) {
    AppendCsvRow(out, entry);
  } else {
    AppendTextLine(out, entry);
  }
}

}  // namespace pelk::traffic
