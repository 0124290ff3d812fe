// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a CSV table that a user names (a register map): RFC 4180 with a
// header line, as spreadsheets write it.
//
// - Fields may be quoted; a quoted field holds commas, doubled quotes and
//   line breaks. Lines end in CRLF or LF (a lone CR ends one too); a UTF-8
//   byte order mark before the header is dropped.
// - The separator is ',' unless the header line, outside its quotes, holds
//   more ';' than ',': spreadsheets in locales with a decimal comma write
//   ';' between fields, and such a table's numbers have a decimal comma
//   (decimalComma tells the caller).
// - A line without a single character is skipped; a line with fewer fields
//   than the header is filled with empty ones, as spreadsheets leave off
//   trailing empty cells; a line with more is an error.
// - Errors name the line (from 1, of the text, so that a quoted line break
//   counts) and the column (the field, from 1).
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pelk::files {

struct CsvRecord {
  std::size_t line = 0;             // where the record starts
  std::vector<std::string> fields;  // as many as the header has
  bool operator==(const CsvRecord&) const = default;
};

struct CsvTable {
  char separator = ',';
  std::vector<std::string> header;  // as written, unquoted
  std::vector<CsvRecord> records;
  bool decimalComma() const { return separator == ';'; }
};

struct CsvError {
  std::size_t line = 0;
  std::size_t column = 0;  // 0 where the fault is no field's (an empty file)
  std::string text;        // "a quoted field is not closed"
  // "line 4, column 2: a quoted field is not closed"
  std::string Text() const;
};

struct CsvRead {
  std::optional<CsvTable> table;  // absent on an error
  CsvError error;
};

CsvRead ReadCsv(std::string_view text);

}  // namespace pelk::files
