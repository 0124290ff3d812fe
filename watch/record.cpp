// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/record.h"

#include <charconv>

#include "text/csv.h"
#include "text/text_rules.h"

namespace pelk::watch {
namespace {

// Builds the text of a watch record. RecordHeader writes the '#' lines for the session and for
// each row, then the column line, and RecordLine writes the line for one cycle. Both only return
// strings, which the caller appends. RecordLine writes one field per state in span order, so its
// states must follow the rows given to RecordHeader for values to land under their names.
constexpr std::string_view kEol = "\r\n";

// Each CR and each LF becomes a blank, so "a\r\nb" turns into "a  b" with two blanks and a header
// field cannot span lines.
std::string Flat(std::string_view text) {
  std::string flat(text);
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  return flat;
}

// Writes the comma before the field, so each caller writes the first word of the line itself.
void AppendField(std::string& out, std::string_view text) {
  out += ',';
  text::AppendCsvField(out, Flat(text));
}

// A text value is always quoted, so that a reader never takes "12" for a number.
void AppendQuoted(std::string& out, std::string_view text) {
  out += '"';
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  out += "# ";
  out += name;
  AppendField(out, value);
  out += kEol;
}

}  // namespace

std::string RecordHeader(const RecordInfo& info, std::span<const Row> rows) {
  std::string out;
  AppendHeaderLine(out, "port", info.port);
  AppendHeaderLine(out, "line settings", info.lineSettings);
  AppendHeaderLine(out, "period_ms", std::to_string(info.periodMs));
  AppendHeaderLine(out, "start", text::LocalIsoTime(info.start));
  out += "# row fields,";
  out += kRecordRowFields;
  out += kEol;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& r = rows[i];
    out += "# row";
    AppendField(out, RowLabel(r, i));
    AppendField(out, std::to_string(r.station));
    AppendField(out, protocol::MachineLabel(r.protocol));
    AppendField(out, FunctionText(r.protocol, r.function));
    AppendField(out, std::to_string(r.address));
    // Only fixed rows write this field, and FractionAddress supplies address - 1 when the row
    // gives none.
    AppendField(out, r.type == Type::kFixed ? std::to_string(FractionAddress(r)) : "");
    AppendField(out, TypeName(r.type));
    AppendField(out, OrderName(r.order));
    AppendField(out, text::ShortestNumber(r.scale));
    AppendField(out, text::ShortestNumber(r.offset));
    AppendField(out, r.decimals ? std::to_string(*r.decimals) : "");
    AppendField(out, r.unit);
    out += kEol;
  }
  // A row that Validate refuses gets a line listing its problems, and it still gets a column in
  // the column line.
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const auto problems = Validate(rows[i]);
    if (problems.empty()) continue;
    out += "# not polled";
    AppendField(out, RowLabel(rows[i], i));
    AppendField(out, ProblemsText(problems));
    out += kEol;
  }
  out += "time,elapsed_s";
  for (std::size_t i = 0; i < rows.size(); ++i) AppendField(out, RowLabel(rows[i], i));
  out += kEol;
  return out;
}

std::string RecordLine(std::chrono::system_clock::time_point time, double elapsedSeconds,
                       std::span<const RowState> states) {
  std::string out = text::LocalIsoTime(time);
  out += ',';
  char buf[64];
  // Writes three fixed decimals, so 1.5 s becomes "1.500". If to_chars fails, the field stays
  // empty, but its comma is already written and the columns stay aligned.
  const auto [end, ec] =
      std::to_chars(buf, buf + sizeof buf, elapsedSeconds, std::chars_format::fixed, 3);
  if (ec == std::errc()) out.append(buf, end);
  for (const RowState& s : states) {
    out += ',';
    // Anything but a successful read in this cycle leaves the field empty after its comma. When
    // reading.rounded is set, the full text is written instead of the number.
    if (s.readThisCycle && s.ok) {
      if (s.reading.isText) {
        AppendQuoted(out, s.reading.full);
      } else {
        text::AppendCsvField(out, s.reading.rounded ? s.reading.full : s.reading.number);
      }
    }
  }
  out += kEol;
  return out;
}

}  // namespace pelk::watch
