// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/register_map.h"

#include <algorithm>
#include <array>
#include <charconv>
#include <nlohmann/json.hpp>
#include <set>

#include "files/csv_reader.h"
#include "files/save_file.h"
#include "text/csv.h"

namespace pelk::watch {
namespace {

using Json = nlohmann::ordered_json;

// The columns that are fields of a row, in the order an export writes them.
enum class Cell : std::uint8_t { kText, kNumber };
// Reads a CSV register map into watch rows and writes rows back as one. ReadCsv splits the text,
// ReadHeader maps each header cell to a row field or to the register column, and ReadLine turns
// each non-blank record into a JSON object. ReadLine resolves a register number into function and
// address, then hands the object to ParseWatchRow, so the watch file's own rules judge it. A fault
// is thrown as MapFault and caught only in ParseRegisterMap, which turns it into one message and
// loads no rows. Export runs the other way, from WatchRowText's JSON into the columns of kColumns.
struct Column {
  std::string_view name;
  Cell cell;
};
// Gives both the header names accepted on reading and the column order of an export. The Cell kind
// decides whether NumberOf is tried on a cell. "protocol" must come before "function", because
// ReadLine reads the protocol already stored to judge the function cell.
constexpr std::array<Column, 13> kColumns{{
    {"name", Cell::kText},
    {"station", Cell::kNumber},
    {"protocol", Cell::kText},
    {"function", Cell::kNumber},  // a seven-byte letter stays a text
    {"address", Cell::kNumber},
    {"fraction_address", Cell::kNumber},
    {"type", Cell::kText},
    {"order", Cell::kText},
    {"length", Cell::kNumber},
    {"scale", Cell::kNumber},
    {"offset", Cell::kNumber},
    {"decimals", Cell::kNumber},
    {"unit", Cell::kText},
}};
// This header name is no row field: ReadHeader puts it in Layout::reg, not in a slot of kColumns.
constexpr std::string_view kRegister = "register";
// Marks "no column", both for a field the header lacks and for a fault that belongs to a whole
// line.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A linear, case-sensitive match, so callers pass names already lowered.
std::size_t ColumnIndex(std::string_view name) {
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    if (kColumns[i].name == name) return i;
  }
  return kNone;
}

// Trims spaces and tabs only.
std::string_view CellTrimmed(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// Lowers ASCII letters only, whatever the locale.
std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// An empty text is not digits.
bool Digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// The number a cell holds as JSON would hold it, or none. Besides JSON's
// own numbers: a leading '+', leading zeros, whole numbers in hex ("0x1F"),
// and a decimal comma in a table that has one.
std::optional<Json> NumberOf(std::string_view cell, bool decimalComma) {
  // Needs at least one hex digit after "0x", and the whole cell must parse as an unsigned 64-bit
  // value. A sign before "0x" falls through to the decimal path, where JSON refuses it, so "+0x1F"
  // stays text.
  if (cell.size() > 2 && cell[0] == '0' && (cell[1] == 'x' || cell[1] == 'X')) {
    std::uint64_t v = 0;
    const char* end = cell.data() + cell.size();
    const auto [at, ec] = std::from_chars(cell.data() + 2, end, v, 16);
    if (ec != std::errc() || at != end) return std::nullopt;
    return Json(v);
  }
  std::string s(cell);
  // Turns "3,5" into "3.5". A comma-separated table never sets decimalComma.
  if (decimalComma) std::replace(s.begin(), s.end(), ',', '.');
  std::size_t i = 0;
  if (i < s.size() && s[i] == '+') s.erase(i, 1);
  if (i < s.size() && s[i] == '-') ++i;
  std::size_t zeros = 0;
  // Strips each zero that another digit follows: "007" becomes "7", "-00.5" becomes "-0.5", and
  // "0" stays.
  while (i + zeros + 1 < s.size() && s[i + zeros] == '0' && s[i + zeros + 1] >= '0' &&
         s[i + zeros + 1] <= '9') {
    ++zeros;
  }
  s.erase(i, zeros);
  // The text must begin with a digit after any '-' and be all JSON, so ".5", "-" and "12abc" are
  // refused. Json::parse then yields an integer or a float as JSON would.
  if (i >= s.size() || s[i] < '0' || s[i] > '9' || !Json::accept(s)) return std::nullopt;
  return Json::parse(s);
}

// "column 3 (type)": the column as the header wrote it.
std::string ColumnText(const files::CsvTable& table, std::size_t column) {
  // Columns are counted from 1 here, while MapFault counts from 0.
  std::string out = "column " + std::to_string(column + 1);
  const std::string_view name = CellTrimmed(table.header[column]);
  if (!name.empty()) out += " (" + std::string(name) + ")";
  return out;
}

// Thrown as an exception. Its line is 1 for the header and the CSV record's line otherwise.
struct MapFault {
  std::size_t line;
  std::size_t column;  // from 0; kNone where the fault is the line's
  std::string text;
};

// The header's columns: which field each is, where register is, and the
// warning for the rest.
struct Layout {
  // Indexed by position in kColumns.
  std::array<std::size_t, kColumns.size()> of{};  // the table's column of each field, or kNone
  std::size_t reg = kNone;
  std::string warning;
};

// Matches each trimmed, lowered header cell. An empty cell is skipped, and a name seen twice
// throws at once.
Layout ReadHeader(const files::CsvTable& table) {
  Layout layout;
  layout.of.fill(kNone);
  std::vector<std::string> unknown;
  for (std::size_t c = 0; c < table.header.size(); ++c) {
    const std::string name = Lower(CellTrimmed(table.header[c]));
    if (name.empty()) continue;  // a trailing separator
    std::size_t* slot = nullptr;
    if (name == kRegister) {
      slot = &layout.reg;
    } else if (const std::size_t i = ColumnIndex(name); i != kNone) {
      slot = &layout.of[i];
    }
    if (slot == nullptr) {
      unknown.push_back("'" + std::string(CellTrimmed(table.header[c])) + "'");
      continue;
    }
    if (*slot != kNone) {
      // With "name,Name", the fault falls on column 2 and names "column 1 (name)".
      throw MapFault{1, c, "the column repeats " + ColumnText(table, *slot)};
    }
    *slot = c;
  }
  // Only address or register is required, because station and protocol get defaults in ReadLine.
  if (layout.reg == kNone && layout.of[ColumnIndex("address")] == kNone) {
    throw MapFault{1, kNone, "the header names neither an address nor a register column"};
  }
  if (!unknown.empty()) {
    std::string names;
    // Joins the names as "'a', 'b'".
    for (const std::string& n : unknown) names += (names.empty() ? "" : ", ") + n;
    layout.warning = (unknown.size() == 1 ? "unknown column " : "unknown columns ") + names +
                     " ignored: they are no fields of a watch row";
  }
  return layout;
}

// "register 30001, which is input register 0 (function 4)"
std::string RegisterMeaning(const VendorRegister& r, std::string_view regText) {
  return "register " + std::string(regText) + ", which is " +
         std::string(VendorTableName(r.function)) + " " + std::to_string(r.address) +
         " (function " + std::to_string(r.function) + ")";
}

// Builds the row's JSON object in kColumns order, then applies the register rules. It throws
// MapFault with the record's line on any fault and adds each new warning to warnings.
Row ReadLine(const files::CsvTable& table, const files::CsvRecord& record, const Layout& layout,
             std::vector<std::string>& warnings, std::set<std::string>& warned) {
  // A missing column reads as an empty cell, so a table without a register column takes the
  // address path.
  const auto cell = [&](std::size_t column) -> std::string_view {
    return column == kNone ? std::string_view() : std::string_view(record.fields[column]);
  };
  const auto fail = [&](std::size_t column, std::string text) -> MapFault {
    return MapFault{record.line, column, std::move(text)};
  };
  Json object = Json::object();
  for (std::size_t i = 0; i < kColumns.size(); ++i) {
    const std::size_t column = layout.of[i];
    if (column == kNone) continue;
    const Column& field = kColumns[i];
    // Names and units keep their spaces; a space is never part of the rest.
    const std::string_view text =
        field.name == "name" || field.name == "unit" ? cell(column) : CellTrimmed(cell(column));
    // An empty cell is a field not given, which ParseWatchRow then defaults.
    if (text.empty()) continue;
    // A seven-byte function is a letter, whatever it looks like.
    const bool sevenByteFunction =
        field.name == "function" && object.contains("protocol") && object["protocol"] != "modbus";
    std::optional<Json> number;
    if (field.cell == Cell::kNumber && !sevenByteFunction) {
      number = NumberOf(text, table.decimalComma());
    }
    // A number cell that does not parse stays a string, so ParseWatchRow reports it in the watch
    // file's words.
    object[std::string(field.name)] = number ? std::move(*number) : Json(std::string(text));
  }
  // These defaults are set before the register check, so a row without a protocol passes the
  // MODBUS test below.
  if (!object.contains("station")) object["station"] = kMapDefaultStation;
  if (!object.contains("protocol")) object["protocol"] = "modbus";

  const std::size_t addressColumn = layout.of[ColumnIndex("address")];
  const std::string_view regText = CellTrimmed(cell(layout.reg));
  if (!regText.empty()) {
    std::string why;
    const std::optional<VendorRegister> r = ParseVendorRegister(regText, &why);
    if (!r) throw fail(layout.reg, why);
    const Json& protocol = object["protocol"];
    if (protocol != Json("modbus")) {
      throw fail(layout.reg,
                 "register " + std::string(regText) +
                     " numbers a MODBUS register; the row's protocol is " +
                     (protocol.is_string() ? protocol.get<std::string>() : protocol.dump()));
    }
    if (const auto a = object.find("address"); a != object.end()) {
      // Only an integer address is compared. For register 40129, address 128 agrees and address
      // 127 throws. Any other value is left to ParseWatchRow.
      if (a->is_number_integer() && a->get<std::int64_t>() != r->address) {
        throw fail(addressColumn,
                   "address " + a->dump() + " disagrees with " + RegisterMeaning(*r, regText));
      }
    } else {
      object["address"] = r->address;
    }
    if (const auto f = object.find("function"); f != object.end()) {
      // Compared as JSON values, so with register 40001 (function 3) a function of 4 or any text
      // is refused.
      if (*f != Json(r->function)) {
        throw fail(layout.of[ColumnIndex("function")],
                   "function " + (f->is_string() ? "'" + f->get<std::string>() + "'" : f->dump()) +
                       " disagrees with " + RegisterMeaning(*r, regText));
      }
    } else {
      object["function"] = r->function;
    }
  } else if (!object.contains("address")) {
    // Blames the address column if there is one, else the register column. If there is neither,
    // the fault belongs to the line.
    throw fail(addressColumn != kNone ? addressColumn : layout.reg,
               "the row gives neither an address nor a register");
  }

  // The replace handler swaps bytes that are not UTF-8 instead of letting dump throw.
  RowRead read = ParseWatchRow(object.dump(-1, ' ', false, Json::error_handler_t::replace));
  if (!read.row) {
    // Maps the field that ParseWatchRow names back to the table's column. A field with no column
    // leaves the fault to the line.
    std::size_t column = read.field.empty() ? kNone : ColumnIndex(read.field);
    if (column != kNone) column = layout.of[column];
    // An address that came from the register column is that column's.
    if (column == kNone && read.field == "address") column = layout.reg;
    throw fail(column, read.error);
  }
  for (std::string& w : read.warnings) {
    // Each warning text is kept once per map, prefixed with the line where it first appeared.
    if (warned.insert(w).second) {
      warnings.push_back("line " + std::to_string(record.line) + ": " + w);
    }
  }
  return std::move(*read.row);
}

// Strings are written without JSON quotes. Other values are written as their JSON text.
std::string CellText(const Json& v) {
  if (v.is_string()) return v.get<std::string>();
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

// Turns a vendor register number into a function and a 0-based address. On refusal it fills why
// when given.
std::optional<VendorRegister> ParseVendorRegister(std::string_view text, std::string* why) {
  const auto refuse = [&]() -> std::optional<VendorRegister> {
    if (why != nullptr) {
      *why = "register " + std::string(text) +
             " is no register number: coils are 1..9999 or 00001..09999, discrete inputs "
             "10001..19999, input registers 30001..39999, holding registers 40001..49999; "
             "with six digits up to 065536, 165536, 365536 and 465536";
    }
    return std::nullopt;
  };
  // At most six digits fit in uint32, so from_chars cannot fail here.
  if (!Digits(text) || text.size() > 6) return refuse();
  std::uint32_t n = 0;
  std::from_chars(text.data(), text.data() + text.size(), n);
  // Up to four digits are coils counted from 1, so "1" is coil 0 and "0000" is refused.
  if (text.size() <= 4) {
    if (n == 0) return refuse();
    return VendorRegister{1, static_cast<std::int64_t>(n) - 1};
  }
  // Five digits: the first names the table, four count from 1; six digits: five.
  const std::uint32_t scale = text.size() == 5 ? 10000 : 100000;
  const std::uint32_t highest = text.size() == 5 ? 9999 : 65536;
  const std::uint32_t within = n % scale;
  int function = 0;
  switch (n / scale) {
    case 0:
      function = 1;
      break;
    case 1:
      function = 2;
      break;
    case 3:
      function = 4;
      break;
    case 4:
      function = 3;
      break;
    default:
      return refuse();
  }
  // Refuses a count of 0, such as 40000, and any count past the top of the table.
  if (within < 1 || within > highest) return refuse();
  return VendorRegister{function, static_cast<std::int64_t>(within) - 1};
}

std::string_view VendorTableName(int function) {
  switch (function) {
    case 1:
      return "coil";
    case 2:
      return "discrete input";
    case 4:
      return "input register";
    // Any function other than 1, 2 or 4 is named a holding register.
    default:
      return "holding register";
  }
}

// A CSV fault returns only its error. Otherwise the rows fill a default WatchFile.
WatchFileRead ParseRegisterMap(std::string_view text) {
  WatchFileRead result;
  const files::CsvRead csv = files::ReadCsv(text);
  if (!csv.table) {
    result.error = csv.error.Text();
    return result;
  }
  const files::CsvTable& table = *csv.table;
  WatchFile file;
  std::vector<std::string> warnings;
  try {
    const Layout layout = ReadHeader(table);
    if (!layout.warning.empty()) warnings.push_back("line 1: " + layout.warning);
    std::set<std::string> warned;
    file.rows.reserve(table.records.size());
    for (const files::CsvRecord& record : table.records) {
      // A line of empty cells, as spreadsheets leave below a table.
      if (std::all_of(record.fields.begin(), record.fields.end(),
                      [](const std::string& f) { return CellTrimmed(f).empty(); })) {
        continue;
      }
      file.rows.push_back(ReadLine(table, record, layout, warnings, warned));
    }
  } catch (const MapFault& fault) {
    result.error = "line " + std::to_string(fault.line) +
                   (fault.column == kNone ? "" : ", " + ColumnText(table, fault.column)) + ": " +
                   fault.text;
    return result;
  }
  result.file = std::move(file);
  result.warnings = std::move(warnings);
  return result;
}

WatchFileRead ReadRegisterMap(const std::string& path) {
  return ReadWatchFile(path, ParseRegisterMap);
}

// Writes all thirteen column names first. A field left out of the row's JSON text gives an empty
// cell, which reading takes as not given.
std::string RegisterMapText(std::span<const Row> rows) {
  constexpr std::string_view kEol = "\r\n";
  std::string out;
  for (const Column& c : kColumns) {
    if (!out.empty()) out += ',';
    out += c.name;
  }
  out += kEol;
  for (const Row& row : rows) {
    // The watch file's own writing of the row, so that every field it
    // writes is a column here too.
    const Json object = Json::parse(WatchRowText(row));
    for (std::size_t i = 0; i < kColumns.size(); ++i) {
      if (i > 0) out += ',';
      const auto v = object.find(std::string(kColumns[i].name));
      if (v != object.end()) text::AppendCsvField(out, CellText(*v));
    }
    out += kEol;
  }
  return out;
}

files::Error SaveRegisterMap(const std::string& path, std::span<const Row> rows) {
  return files::SaveFile(path, RegisterMapText(rows));
}

// Compares the last four characters after lowering, so "MAP.CSV" counts.
bool IsRegisterMapPath(std::string_view path) {
  return path.size() >= 4 && Lower(path.substr(path.size() - 4)) == ".csv";
}

}  // namespace pelk::watch
