// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/csv_reader.h"

namespace pelk::files {
namespace {

constexpr std::string_view kBom = "\xEF\xBB\xBF";

// The separator of the header line: ';' where it outnumbers ',' outside quotes.
char SeparatorOf(std::string_view text) {
  // Only the header line is counted: the loop stops at the first line break outside quotes. A tie
  // goes to ',', so "a;b,c" gives ',' and "a;b;c,d" gives ';'.
  std::size_t commas = 0;
  std::size_t semicolons = 0;
  bool quoted = false;
  for (char c : text) {
    if (c == '"') {
      quoted = !quoted;
    } else if (!quoted && (c == '\n' || c == '\r')) {
      break;
    } else if (!quoted && c == ',') {
      ++commas;
    } else if (!quoted && c == ';') {
      ++semicolons;
    }
  }
  return semicolons > commas ? ';' : ',';
}

// Walks text_ once, keeping pos_ and a 1-based line_ that error reports use.
class Reader {
 public:
  Reader(std::string_view text, char separator) : text_(text), sep_(separator) {}

  bool AtEnd() const { return pos_ >= text_.size(); }
  std::size_t line() const { return line_; }

  // One record from here to the end of its line; false with error_ set.
  bool Record(std::vector<std::string>& fields, CsvError& error) {
    fields.clear();
    for (;;) {
      // The field is added before it is read, so "a," yields a second, empty field; column is
      // 1-based.
      std::string& field = fields.emplace_back();
      const std::size_t column = fields.size();
      if (pos_ < text_.size() && text_[pos_] == '"') {
        // An unclosed quote is reported at the line where it opened, not at the end of the text.
        const std::size_t opened = line_;
        ++pos_;
        for (;;) {
          if (pos_ >= text_.size()) {
            error = {opened, column, "a quoted field is not closed"};
            return false;
          }
          const char c = text_[pos_++];
          if (c == '"') {
            if (pos_ < text_.size() && text_[pos_] == '"') {
              field += '"';
              ++pos_;
              continue;
            }
            break;
          }
          // Line breaks inside quotes stay in the field; a "\r\n" pair counts as one line, on its
          // '\n'.
          if (c == '\n' || (c == '\r' && (pos_ >= text_.size() || text_[pos_] != '\n'))) ++line_;
          field += c;
        }
        // After a closing quote only a separator, a line break or the end of the text may follow.
        if (pos_ < text_.size() && text_[pos_] != sep_ && text_[pos_] != '\r' &&
            text_[pos_] != '\n') {
          error = {line_, column, "text after the closing quote of a quoted field"};
          return false;
        }
      } else {
        while (pos_ < text_.size()) {
          const char c = text_[pos_];
          if (c == sep_ || c == '\r' || c == '\n') break;
          if (c == '"') {
            error = {line_, column, "a quote inside a field that is not quoted"};
            return false;
          }
          field += c;
          ++pos_;
        }
      }
      if (pos_ >= text_.size()) break;
      const char c = text_[pos_++];
      if (c == sep_) continue;
      // A "\r\n" pair is consumed as one line break.
      if (c == '\r' && pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
      ++line_;
      break;
    }
    return true;
  }

  // Skips a line with nothing on it; true when there was one.
  bool SkipEmptyLine() {
    // Only a line with no characters at all is skipped; a line holding spaces is a record.
    if (pos_ >= text_.size()) return false;
    if (text_[pos_] == '\n') {
      ++pos_;
    } else if (text_[pos_] == '\r') {
      ++pos_;
      if (pos_ < text_.size() && text_[pos_] == '\n') ++pos_;
    } else {
      return false;
    }
    ++line_;
    return true;
  }

 private:
  std::string_view text_;
  char sep_;
  std::size_t pos_ = 0;
  std::size_t line_ = 1;
};

}  // namespace

std::string CsvError::Text() const {
  std::string out = "line " + std::to_string(line);
  if (column > 0) out += ", column " + std::to_string(column);
  return out + ": " + text;
}

CsvRead ReadCsv(std::string_view text) {
  CsvRead result;
  if (text.starts_with(kBom)) text.remove_prefix(kBom.size());
  CsvTable table;
  table.separator = SeparatorOf(text);
  Reader reader(text, table.separator);
  // Leading empty lines are skipped; a text holding only them is the empty-file error.
  while (reader.SkipEmptyLine()) {
  }
  if (reader.AtEnd()) {
    result.error = {1, 0, "the file is empty: a header line is missing"};
    return result;
  }
  if (!reader.Record(table.header, result.error)) return result;
  std::vector<std::string> fields;
  for (;;) {
    while (reader.SkipEmptyLine()) {
    }
    if (reader.AtEnd()) break;
    // The line is taken before Record, which moves line_ past the record's end.
    const std::size_t line = reader.line();
    if (!reader.Record(fields, result.error)) return result;
    // Example: a 3-field header and "a,b,c,d" give an error at column 4, "4 fields where the
    // header has 3"; short records are padded with empty fields instead.
    if (fields.size() > table.header.size()) {
      result.error = {line, table.header.size() + 1,
                      std::to_string(fields.size()) + " fields where the header has " +
                          std::to_string(table.header.size())};
      return result;
    }
    fields.resize(table.header.size());
    table.records.push_back({line, std::move(fields)});
    // The moved-from vector is reset so that the next Record starts from a known state.
    fields = {};
  }
  // The table is set only when every record was read; on an error only result.error is filled.
  result.table = std::move(table);
  return result;
}

}  // namespace pelk::files
