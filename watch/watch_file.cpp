// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/watch_file.h"

#include <algorithm>
#include <climits>
#include <cmath>
#include <nlohmann/json.hpp>

#include "files/read_file.h"
#include "files/save_file.h"
#include "session/line_choice.h"

namespace pelk::watch {
namespace {

// In the file's order, so that warnings follow the text.
using Json = nlohmann::ordered_json;

// Thrown with the message of the first fault; caught in ParseWatchFile.
struct Fault {
  std::string text;
};
// A fault of one key's value, which a reader of other forms of a row points at.
struct FieldFault : Fault {
  std::string field;
};

// A value as the message shows it: a text in single quotes, anything else as
// JSON writes it, on one line, cut short when long.
std::string Shown(const Json& v) {
  // Strings are quoted so that an empty or space-padded text stays visible in the message; other
  // kinds come from dump, so an object or list shows as its JSON.
  std::string text = v.is_string() ? "'" + v.get<std::string>() + "'" : v.dump();
  for (char& c : text) {
    if (c == '\n' || c == '\r') c = ' ';
  }
  // A long value is kept to 40 characters: the first 37 plus "...".
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string WithoutTag(const std::string& what) {
  // rfind with position 0 only tests whether the message starts with the tag; the tag is removed
  // only when that holds and a "] " follows, else the message is returned whole.
  const auto end = what.find("] ");
  return what.rfind("[json.exception.", 0) == 0 && end != std::string::npos ? what.substr(end + 2)
                                                                            : what;
}

// Reads the keys of one object, names what is wrong with where it is, and
// warns of the keys nobody asked for.
class Fields {
 public:
  // Only a reference to the object is kept, so the Json must outlive these Fields.
  Fields(const Json& object, std::string where) : object_(object), where_(std::move(where)) {}

  // The key at fault is the last one asked for: each is checked as it is found.
  [[noreturn]] void Fail(const std::string& text) const {
    // The message already carries where_, so ParseWatchFile can show it as it is; the field is
    // empty when no key has been asked for yet.
    throw FieldFault{{where_ + text}, asked_.empty() ? std::string() : asked_.back()};
  }

  const Json* Find(const char* key) {
    // The key is recorded even when absent, so a Fail after a missing Need names that key, and
    // WarnUnknown never counts a key that was looked for.
    asked_.push_back(key);
    const auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const Json& Need(const char* key) {
    const Json* v = Find(key);
    if (v == nullptr) Fail(std::string(key) + " is missing");
    return *v;
  }

  std::int64_t Integer(const char* key, const Json& v) const {
    // Whole numbers from 0 up are held as unsigned, so the check against INT64_MAX must come
    // before the signed read; 18446744073709551615, for example, is reported as too large instead
    // of wrapping.
    if (v.is_number_unsigned()) {
      if (v.get<std::uint64_t>() > static_cast<std::uint64_t>(INT64_MAX)) {
        Fail(std::string(key) + " " + Shown(v) + " is too large");
      }
      return static_cast<std::int64_t>(v.get<std::uint64_t>());
    }
    if (v.is_number_integer()) return v.get<std::int64_t>();
    // A value nlohmann holds as a floating number lands here, so 3.5 gets "is not a whole number"
    // and a text or null gets "is not a number".
    if (v.is_number()) Fail(std::string(key) + " " + Shown(v) + " is not a whole number");
    Fail(std::string(key) + " " + Shown(v) + " is not a number");
  }
  // A whole number that must lie within lo..hi to be read at all.
  std::int64_t Within(const char* key, const Json& v, std::int64_t lo, std::int64_t hi) const {
    // Ranges only decide what can be read at all; the function and decimals pass INT_MIN..INT_MAX
    // here so that the int fits, and their real limits are left to Validate.
    const std::int64_t n = Integer(key, v);
    if (n < lo || n > hi) {
      Fail(std::string(key) + " " + std::to_string(n) + " is not within " + std::to_string(lo) +
           ".." + std::to_string(hi));
    }
    return n;
  }
  double Number(const char* key, const Json& v) const {
    if (!v.is_number()) Fail(std::string(key) + " " + Shown(v) + " is not a number");
    return v.get<double>();
  }
  std::string Text(const char* key, const Json& v) const {
    if (!v.is_string()) Fail(std::string(key) + " " + Shown(v) + " is not a text");
    return v.get<std::string>();
  }

  // This must run after every Find of the object. Keys come in the file's order because Json is
  // ordered_json.
  void WarnUnknown(std::vector<std::string>& warnings) const {
    for (const auto& [key, value] : object_.items()) {
      if (std::find(asked_.begin(), asked_.end(), key) == asked_.end()) {
        warnings.push_back(where_ + "unknown key " + Shown(Json(key)) + " ignored");
      }
    }
  }

 private:
  const Json& object_;
  std::string where_;
  std::vector<std::string> asked_;
};

std::string Choices(std::span<const std::string_view> names) {
  std::string text;
  for (std::string_view n : names) {
    if (!text.empty()) text += ", ";
    text += n;
  }
  return text;
}

// "row 3 (flow): ", which starts the messages of the row at index.
std::string RowWhere(const Json& v, std::size_t index) {
  // For example, index 2 with name "flow" gives "row 3 (flow): ". A name that is no text or is
  // empty is left out, since ReadRow reports it later.
  std::string where = "row " + std::to_string(index + 1);
  const auto name = v.is_object() ? v.find("name") : v.end();
  if (name != v.end() && name->is_string() && !name->get<std::string>().empty()) {
    where += " (" + name->get<std::string>() + ")";
  }
  return where + ": ";
}

Row ReadRow(const Json& v, const std::string& where, std::vector<std::string>& warnings) {
  // Kinds of values are checked here and the read stops at the first fault; values of the right
  // kind but out of range (station 300, address 70000) load and are left for Validate to name.
  if (!v.is_object()) throw Fault{where + Shown(v) + " is not an object"};
  Fields f(v, where);
  Row row;
  if (const Json* n = f.Find("name")) row.name = f.Text("name", *n);
  row.station = f.Integer("station", f.Need("station"));

  const std::string protocol = f.Text("protocol", f.Need("protocol"));
  if (protocol == protocol::MachineLabel(Protocol::kModbus)) {
    row.protocol = Protocol::kModbus;
  } else if (protocol == protocol::MachineLabel(Protocol::kSevenByte)) {
    row.protocol = Protocol::kSevenByte;
  } else {
    // Only the two machine labels are accepted, spelled exactly as MachineLabel gives them.
    f.Fail("protocol " + Shown(Json(protocol)) + " is not one of seven-byte, modbus");
  }

  // The protocol's default is set before the function key is looked at, so an absent key gives 3
  // for MODBUS and 'R' for seven-byte.
  row.function = DefaultFunction(row.protocol);
  if (const Json* fn = f.Find("function")) {
    if (row.protocol == Protocol::kModbus) {
      if (fn->is_string()) {
        // A text is refused before Within so that "R" under MODBUS gets this message instead of
        // "is not a number".
        f.Fail("function " + Shown(*fn) + " is a seven-byte letter; MODBUS functions are numbers");
      }
      row.function = static_cast<int>(f.Within("function", *fn, INT_MIN, INT_MAX));
    } else {
      if (!fn->is_string() || fn->get<std::string>().size() != 1) {
        f.Fail("function " + Shown(*fn) + " is not a letter, as seven-byte functions are");
      }
      // The byte is taken as unsigned char so that it becomes a positive int. A character of more
      // than one UTF-8 byte fails the size check above.
      row.function = static_cast<unsigned char>(fn->get<std::string>()[0]);
    }
  }

  row.address = f.Integer("address", f.Need("address"));
  if (const Json* a = f.Find("fraction_address")) {
    row.fractionAddress = f.Integer("fraction_address", *a);
  }
  if (const Json* t = f.Find("type")) {
    const auto type = TypeFromName(f.Text("type", *t));
    if (!type) f.Fail("type " + Shown(*t) + " is not one of " + TypeNames());
    row.type = *type;
  }
  if (const Json* o = f.Find("order")) {
    // The order is read on its own; whether it fits the type is left to TakesOrder in Validate.
    const auto order = OrderFromName(f.Text("order", *o));
    if (!order) f.Fail("order " + Shown(*o) + " is not one of ABCD, CDAB, BADC, DCBA");
    row.order = *order;
  }
  if (const Json* s = f.Find("scale")) row.scale = f.Number("scale", *s);
  if (const Json* o = f.Find("offset")) row.offset = f.Number("offset", *o);
  if (const Json* d = f.Find("decimals")) {
    row.decimals = static_cast<int>(f.Within("decimals", *d, INT_MIN, INT_MAX));
  }
  if (const Json* u = f.Find("unit")) row.unit = f.Text("unit", *u);
  // Unknown keys are warned of only after every key has been asked for, and only when the row read
  // without a fault.
  f.WarnUnknown(warnings);
  return row;
}

WatchFile Read(const Json& root, std::vector<std::string>& warnings) {
  if (!root.is_object()) throw Fault{"not a watch file: the text is no JSON object"};
  Fields f(root, "");
  // The version first: a newer file may hold anything after it.
  const Json* version = f.Find("pelk_watch");
  if (version == nullptr) throw Fault{"not a watch file: pelk_watch is missing"};
  // Whole numbers from 0 up parse as unsigned.
  if (!version->is_number_unsigned() || version->get<std::uint64_t>() < 1) {
    f.Fail("pelk_watch " + Shown(*version) + " is not a watch file version");
  }
  // A newer version is refused before anything else is read, so keys it may have added never reach
  // the checks below.
  if (version->get<std::uint64_t>() > static_cast<std::uint64_t>(kWatchFileVersion)) {
    f.Fail("this is a watch file of version " + version->dump() +
           ", written by a newer pelk; this pelk reads version " +
           std::to_string(kWatchFileVersion) + " and older");
  }

  WatchFile file;
  if (const Json* p = f.Find("port")) file.port = f.Text("port", *p);
  if (const Json* b = f.Find("baud")) {
    const std::int64_t baud = f.Integer("baud", *b);
    // Only the rates in link::kSettableRates are accepted; the message lists them all.
    if (std::find(std::begin(link::kSettableRates), std::end(link::kSettableRates), baud) ==
        std::end(link::kSettableRates)) {
      std::string rates;
      for (std::uint32_t r : link::kSettableRates) {
        rates += (rates.empty() ? "" : ", ") + std::to_string(r);
      }
      f.Fail("baud " + std::to_string(baud) + " is not one of " + rates);
    }
    file.baud = static_cast<std::uint32_t>(baud);
  }
  if (const Json* fm = f.Find("format")) {
    file.format = f.Text("format", *fm);
    // The format is checked together with the baud, so baud must be read first. When the file
    // gives no baud, the default 9600 is used.
    if (!session::LineFromValues(file.baud, file.format)) {
      f.Fail("format " + Shown(*fm) + " is not one of " + Choices(session::kLineFormats));
    }
  }
  if (const Json* p = f.Find("period_ms")) {
    // For example, 50 fails with "is not within 100..3600000". Within also makes the uint32 cast
    // lossless.
    file.periodMs =
        static_cast<std::uint32_t>(f.Within("period_ms", *p, kMinPeriodMs, kMaxPeriodMs));
  }
  if (const Json* t = f.Find("timeout_ms")) {
    file.timeoutMs =
        static_cast<std::uint32_t>(f.Within("timeout_ms", *t, kMinTimeoutMs, kMaxTimeoutMs));
  }
  const Json& rows = f.Need("rows");
  // An empty list passes and gives a file of no rows.
  if (!rows.is_array()) f.Fail("rows " + Shown(rows) + " is not a list");
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // The first row with a fault throws, so no part of the file loads.
    file.rows.push_back(ReadRow(rows[i], RowWhere(rows[i], i), warnings));
  }
  // The file's own unknown keys before those of its rows would read oddly
  // after them; they go first.
  std::vector<std::string> own;
  // The file's own warnings are gathered apart and put in front of the rows' warnings, which were
  // added while the rows were read.
  f.WarnUnknown(own);
  warnings.insert(warnings.begin(), own.begin(), own.end());
  return file;
}

// On one line; a text that is no UTF-8 gets U+FFFD where it fails.
std::string Dump(const Json& v) {
  // An indent of -1 gives one line, and ensure_ascii false keeps UTF-8 as it is; replace keeps
  // dump from throwing on bad bytes.
  return v.dump(-1, ' ', false, Json::error_handler_t::replace);
}

// A double as the file writes it: whole numbers without ".0".
Json NumberJson(double v) {
  // The 1e15 bound keeps the cast within int64 and the value exact; 10.0 is written as 10, while
  // 0.1 and 1e20 stay doubles.
  if (std::isfinite(v) && v == std::floor(v) && std::abs(v) < 1e15) {
    return Json(static_cast<std::int64_t>(v));
  }
  return Json(v);
}

void Field(std::string& out, const char* key, const Json& value) {
  // A size above 1 means something follows the opening "{", so only the first field goes without a
  // comma.
  if (out.size() > 1) out += ", ";
  out += Dump(Json(key));
  out += ": ";
  out += Dump(value);
}

std::string RowText(const Row& row) {
  std::string out = "{";
  Field(out, "name", row.name);
  Field(out, "station", row.station);
  Field(out, "protocol", std::string(protocol::MachineLabel(row.protocol)));
  if (row.protocol == Protocol::kSevenByte) {
    // The letter is written back as the one-character text that ReadRow takes; a MODBUS function
    // stays a number.
    Field(out, "function", std::string(1, static_cast<char>(row.function)));
  } else {
    Field(out, "function", row.function);
  }
  Field(out, "address", row.address);
  if (row.fractionAddress) Field(out, "fraction_address", *row.fractionAddress);
  Field(out, "type", std::string(TypeName(row.type)));
  // A 32-bit row gets its order even at ABCD. Any other type gets it only when it is not ABCD, so
  // a 64-bit or string row always gets one.
  if (Is32Bit(row.type) || row.order != Order::kABCD) {
    Field(out, "order", std::string(OrderName(row.order)));
  }
  Field(out, "scale", NumberJson(row.scale));
  Field(out, "offset", NumberJson(row.offset));
  // None where the file gave none: the value then shows as many as it needs.
  if (row.decimals) Field(out, "decimals", *row.decimals);
  if (!row.unit.empty()) Field(out, "unit", row.unit);
  out += "}";
  return out;
}

}  // namespace

WatchFileRead ParseWatchFile(std::string_view text) {
  WatchFileRead result;
  Json root;
  try {
    // A text that is no JSON at all ends here, with nlohmann's message stripped of its tag.
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    result.error = WithoutTag(e.what());
    return result;
  }
  std::vector<std::string> warnings;
  try {
    result.file = Read(root, warnings);
  } catch (const Fault& fault) {
    result.error = fault.text;
    return result;
  } catch (const Json::exception& e) {
    result.error = WithoutTag(e.what());
    return result;
  }
  // Warnings are handed over only on success, so a file that fails to load reports just its error.
  result.warnings = std::move(warnings);
  return result;
}

RowRead ParseWatchRow(std::string_view object) {
  RowRead result;
  try {
    result.row = ReadRow(Json::parse(object), "", result.warnings);
  } catch (const FieldFault& fault) {
    result.error = fault.text;
    result.field = fault.field;
  } catch (const Fault& fault) {
    result.error = fault.text;
  } catch (const Json::exception& e) {
    result.error = WithoutTag(e.what());
  }
  // A row that failed gives no warnings, matching ParseWatchFile.
  if (!result.row) result.warnings.clear();
  return result;
}

std::string WatchRowText(const Row& row) {
  return RowText(row);
}

WatchFileRead ReadWatchFile(const std::string& path, WatchFileRead (*parse)(std::string_view)) {
  WatchFileRead result;
  std::string text;
  // A failure to read the file gives no parse at all, only the path and the reason.
  if (const files::Error e = files::ReadFile(path, text)) {
    result.error = path + ": " + e.reason();
    return result;
  }
  result = parse(text);
  // The prefix is added only when there is an error, so an empty error stays empty.
  if (!result.error.empty()) result.error = path + ": " + result.error;
  for (std::string& w : result.warnings) w = path + ": " + w;
  return result;
}

WatchFileRead ReadWatchFile(const std::string& path) {
  return ReadWatchFile(path, ParseWatchFile);
}

std::string WatchFileText(const WatchFile& file) {
  // The layout is built by hand so that each row gets a line of its own, with values still dumped
  // as JSON. Every top-level key is written, defaults included.
  std::string out = "{\n";
  out += "  \"pelk_watch\": " + std::to_string(kWatchFileVersion) + ",\n";
  out += "  \"port\": " + Dump(file.port) + ",\n";
  out += "  \"baud\": " + std::to_string(file.baud) + ", \"format\": " + Dump(file.format) + ",\n";
  out += "  \"period_ms\": " + std::to_string(file.periodMs) +
         ", \"timeout_ms\": " + std::to_string(file.timeoutMs) + ",\n";
  out += "  \"rows\": [";
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    out += i == 0 ? "\n    " : ",\n    ";
    out += RowText(file.rows[i]);
  }
  // No rows give "[]" on the same line; otherwise the bracket closes on a line of its own.
  out += file.rows.empty() ? "]\n" : "\n  ]\n";
  out += "}\n";
  return out;
}

files::Error SaveWatchFile(const std::string& path, const WatchFile& file) {
  return files::SaveFile(path, WatchFileText(file));
}

std::optional<link::LineState> LineOf(const WatchFile& file) {
  return session::LineFromValues(file.baud, file.format);
}

link::FastTiming TimingOf(const WatchFile& file) {
  // Only the response time-out comes from the file; every other field keeps link::FastTiming's own
  // value.
  link::FastTiming timing;
  timing.responseTimeoutMs = file.timeoutMs;
  return timing;
}

}  // namespace pelk::watch
