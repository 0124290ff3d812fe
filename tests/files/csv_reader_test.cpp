// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV reader: quoting, line ends, the byte order mark, the separator
// recognised from the header, and the line and column of each fault. Every
// case with LF line ends is read again with CRLF, and must come out the same.
#include "files/csv_reader.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk::files {

// Found by the test's messages next to CsvRecord.
void PrintTo(const CsvRecord& r, std::ostream* os) {
  *os << "line " << r.line << ":";
  // Brackets mark where each field begins and ends, so an empty field, or one with spaces at its
  // edges, is visible in a failure message.
  for (const std::string& f : r.fields) *os << " [" << f << "]";
}

namespace {

using Fields = std::vector<std::string>;

// A text that must read: the separator the header should select, the header's fields, and each
// record as its line number followed by its fields. Line numbers count the text's lines, including
// empty lines and lines inside quotes.
struct Good {
  const char* what;
  std::string text;
  char separator;
  Fields header;
  std::vector<CsvRecord> records;
};

// Puts a '\r' before each '\n' and leaves every other byte as it is, so "a\nb" becomes "a\r\nb".
std::string WithCrLf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

// Line breaks inside quoted fields change with the file's line ends.
std::vector<CsvRecord> WithCrLf(std::vector<CsvRecord> records) {
  // Only the fields change; the line numbers stay, because CRLF must count as one line end. A
  // quoted break such as "two\nlines" is expected back as "two\r\nlines", since the reader keeps a
  // quoted break's bytes.
  for (CsvRecord& r : records) {
    for (std::string& f : r.fields) f = WithCrLf(f);
  }
  return records;
}

TEST(CsvReader, ReadsTables) {
  const Good cases[] = {
      {"plain",
       "name,address\nflow,10\nlevel,11\n",
       ',',
       {"name", "address"},
       {{2, {"flow", "10"}}, {3, {"level", "11"}}}},
      {"no line end after the last line", "a,b\n1,2", ',', {"a", "b"}, {{2, {"1", "2"}}}},
      {"header alone", "a,b\n", ',', {"a", "b"}, {}},
      {"quoted comma, doubled quote, empty quoted field",
       "name,unit\n\"a, b\",\"say \"\"hi\"\"\"\n\"\",x\n",
       ',',
       {"name", "unit"},
       {{2, {"a, b", "say \"hi\""}}, {3, {"", "x"}}}},
      {"a quoted line break counts as a line",
       "name,address\n\"two\nlines\",1\nnext,2\n",
       ',',
       {"name", "address"},
       {{2, {"two\nlines", "1"}}, {4, {"next", "2"}}}},
      {"byte order mark",
       "\xEF\xBB\xBFregister;type\n40001;u16\n",
       ';',
       {"register", "type"},
       {{2, {"40001", "u16"}}}},
      {"semicolons with decimal commas",
       "address;scale;name\n5;0,1;\"a;b\"\n",
       ';',
       {"address", "scale", "name"},
       {{2, {"5", "0,1", "a;b"}}}},
      {"commas outnumber semicolons in the header",
       "a;b,c,d\n1;2,3,4\n",
       ',',
       {"a;b", "c", "d"},
       {{2, {"1;2", "3", "4"}}}},
      {"a separator quoted in the header does not count",
       "\"a;b;c\",d\n1,2\n",
       ',',
       {"a;b;c", "d"},
       {{2, {"1", "2"}}}},
      {"empty lines skipped, their numbers kept",
       "\n\na,b\n\n1,2\n\n",
       ',',
       {"a", "b"},
       {{5, {"1", "2"}}}},
      {"a short line is filled with empty fields",
       "a,b,c\n1\n1,,\n",
       ',',
       {"a", "b", "c"},
       {{2, {"1", "", ""}}, {3, {"1", "", ""}}}},
      {"spaces are part of a field", "a,b\n 1 , x\n", ',', {"a", "b"}, {{2, {" 1 ", " x"}}}},
      {"bytes that are no UTF-8 pass", "a\n\xFF\xFE\n", ',', {"a"}, {{2, {"\xFF\xFE"}}}},
  };
  // Each case is read twice, with LF and then with CRLF, and both readings must give the same
  // separator, header and line numbers.
  for (const Good& c : cases) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (crlf ? " (CRLF)" : " (LF)"));
      const CsvRead r = ReadCsv(crlf ? WithCrLf(c.text) : c.text);
      ASSERT_TRUE(r.table) << r.error.Text();
      EXPECT_EQ(r.table->separator, c.separator);
      // A semicolon separator implies decimal commas, so decimalComma() must match it in every
      // case.
      EXPECT_EQ(r.table->decimalComma(), c.separator == ';');
      EXPECT_EQ(r.table->header, c.header);
      EXPECT_EQ(r.table->records, crlf ? WithCrLf(c.records) : c.records);
    }
  }
}

TEST(CsvReader, OldMacLineEndsEndLinesToo) {
  const CsvRead r = ReadCsv("a,b\r1,\"x\ry\"\r2,3");
  ASSERT_TRUE(r.table) << r.error.Text();
  EXPECT_EQ(r.table->records, (std::vector<CsvRecord>{{2, {"1", "x\ry"}}, {4, {"2", "3"}}}));
}

TEST(CsvReader, NamesTheLineAndColumnOfAFault) {
  struct Bad {
    const char* what;
    std::string text;
    std::string error;
  };
  const Bad cases[] = {
      {"empty file", "", "line 1: the file is empty: a header line is missing"},
      {"only a byte order mark", "\xEF\xBB\xBF",
       "line 1: the file is empty: a header line is missing"},
      {"only empty lines", "\n\n", "line 1: the file is empty: a header line is missing"},
      {"too many fields", "a,b\n1,2\n1,2,3\n", "line 3, column 3: 3 fields where the header has 2"},
      {"too many fields after a quoted line break", "a,b\n\"x\ny\",2,3,4\n",
       "line 2, column 3: 4 fields where the header has 2"},
      {"too many with semicolons", "a;b\n1;2;3\n",
       "line 2, column 3: 3 fields where the header has 2"},
      {"a quoted field never closed", "a,b\n1,\"open\n\n",
       "line 2, column 2: a quoted field is not closed"},
      {"text after the closing quote", "a,b\n1,\"x\"y\n",
       "line 2, column 2: text after the closing quote of a quoted field"},
      {"a quote inside a plain field", "a,b\nx\"y,1\n",
       "line 2, column 1: a quote inside a field that is not quoted"},
      {"a fault in the header", "a,\"b\n", "line 1, column 2: a quoted field is not closed"},
      {"the line of a fault after a quoted line break", "a,b\n\"1\n2\",3\n4,\"5\"6\n",
       "line 4, column 2: text after the closing quote of a quoted field"},
  };
  // A fault leaves no table. The message must be the same with CRLF, so line counting does not
  // depend on how lines end.
  for (const Bad& c : cases) {
    for (const bool crlf : {false, true}) {
      SCOPED_TRACE(std::string(c.what) + (crlf ? " (CRLF)" : " (LF)"));
      const CsvRead r = ReadCsv(crlf ? WithCrLf(c.text) : c.text);
      EXPECT_FALSE(r.table);
      EXPECT_EQ(r.error.Text(), c.error);
    }
  }
}

}  // namespace
}  // namespace pelk::files
