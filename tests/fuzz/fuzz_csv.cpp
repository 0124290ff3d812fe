// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV reader on arbitrary text: a table it reads has as many fields in
// every record as in its header, its records' lines rise, and the table
// written again with every field quoted reads back field for field. A text
// it refuses names a line within the text.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "files/csv_reader.h"

namespace {

void AppendQuoted(std::string& out, const std::string& field) {
  out += '"';
  for (char c : field) {
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

void AppendLine(std::string& out, const std::vector<std::string>& fields) {
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) out += ',';
    AppendQuoted(out, fields[i]);
  }
  out += "\r\n";
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const pelk::files::CsvRead read = pelk::files::ReadCsv(text);
  std::size_t lines = 1;
  for (char c : text) lines += c == '\n' || c == '\r';
  if (!read.table) {
    if (read.error.line < 1 || read.error.line > lines || read.error.text.empty()) std::abort();
    return 0;
  }
  const pelk::files::CsvTable& table = *read.table;
  if (table.separator != ',' && table.separator != ';') std::abort();
  std::size_t last = 0;
  for (const pelk::files::CsvRecord& r : table.records) {
    if (r.fields.size() != table.header.size() || r.line <= last || r.line > lines) std::abort();
    last = r.line;
  }
  std::string again;
  AppendLine(again, table.header);
  for (const pelk::files::CsvRecord& r : table.records) AppendLine(again, r.fields);
  const pelk::files::CsvRead back = pelk::files::ReadCsv(again);
  if (!back.table || back.table->header != table.header ||
      back.table->records.size() != table.records.size()) {
    std::abort();
  }
  for (std::size_t i = 0; i < table.records.size(); ++i) {
    if (back.table->records[i].fields != table.records[i].fields) std::abort();
  }
  return 0;
}
