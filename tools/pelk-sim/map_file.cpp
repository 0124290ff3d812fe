// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/map_file.h"

#include <nlohmann/json.hpp>

#include "files/read_file.h"
#include "tools/pelk-sim/options.h"

namespace pelk::sim {
namespace {

// In the file's order, so that presets and errors follow the text.
using Json = nlohmann::ordered_json;

struct TableName {
  const char* name;
  Table table;
};
// Looked up by exact, case-sensitive name in ParseMap; "identification" is handled before this
// lookup and is not listed here.
constexpr TableName kTables[] = {
    {"holding", Table::kHolding},
    {"input", Table::kInput},
    {"coils", Table::kCoils},
    {"discrete", Table::kDiscrete},
};

// Coils and discrete inputs hold single bits, so their values are 0 or 1 and may also be written
// as JSON booleans.
bool IsBits(Table table) {
  return table == Table::kCoils || table == Table::kDiscrete;
}

// A key or value as JSON writes it: quoted and escaped, on one line, cut
// short when long.
std::string Shown(const Json& v) {
  // dump quotes strings and escapes control characters, so a key holding a newline still prints on
  // one line.
  std::string text = v.dump();
  // A longer text keeps its first 37 bytes plus "...", 40 in all: a 60-byte dump prints as 40.
  if (text.size() > 40) text = text.substr(0, 37) + "...";
  return text;
}

std::string Quoted(const std::string& key) {
  return Shown(Json(key));
}

// The value of one address, or false.
bool ValueOf(const Json& v, Table table, std::uint16_t& value) {
  // The ceiling on the stored value is 1 for bit tables and 65535 for registers, so a coil given 2
  // or a register given 70000 is rejected.
  const std::uint64_t max = IsBits(table) ? 1 : 65535;
  if (IsBits(table) && v.is_boolean()) {
    value = v.get<bool>() ? 1 : 0;
    return true;
  }
  // Only non-negative JSON integers get past here: -1, 1.5 and "5" all fail, and so does a boolean
  // in a register table.
  if (!v.is_number_unsigned()) return false;
  const auto n = v.get<std::uint64_t>();
  if (n > max) return false;
  value = static_cast<std::uint16_t>(n);
  return true;
}

// nlohmann's messages start with "[json.exception.parse_error.101] ".
std::string WithoutTag(const std::string& what) {
  // Strips the library's tag, so "[json.exception.parse_error.101] parse error at ..." becomes
  // "parse error at ...". Text without that prefix, or without "] ", comes back whole.
  const auto end = what.find("] ");
  return what.rfind("[json.exception.", 0) == 0 && end != std::string::npos ? what.substr(end + 2)
                                                                            : what;
}

constexpr const char* kIdentification = "identification";

// Each key of a table read as a number up to max and given to take with
// its value, in the file's order. False with the error at the first key
// that is no such number ("not an address 0..65535"), or where take says
// what is wrong with the value (returns a non-empty text).
template <typename Take>
bool EachKey(const Json& entries, const std::string& at, const char* what, const char* keyName,
             unsigned long max, std::string& error, Take take) {
  if (!entries.is_object()) {
    error = at + ": not an object of " + what;
    return false;
  }
  for (const auto& [key, v] : entries.items()) {
    // The location grows by one part per level, e.g. station "2", table "holding", key "x", so a
    // single error line names the place.
    const std::string here = at + ", key " + Quoted(key);
    unsigned long n = 0;
    if (!ParseUnsigned(key, max, n)) {
      error = here + ": not " + keyName + " 0.." + std::to_string(max);
      return false;
    }
    // take stores the entry itself. An empty text means the entry is accepted; any other text
    // follows the location and stops the walk, with the earlier entries already stored.
    if (const std::string problem = take(n, v); !problem.empty()) {
      error = here + ": " + problem;
      return false;
    }
  }
  return true;
}

// The objects of an identification table, or false with the error.
bool ObjectsOf(const Json& entries, const std::string& at, Controller::Objects& objects,
               std::string& error) {
  return EachKey(entries, at, "object IDs", "an object ID", 255, error,
                 [&](unsigned long id, const Json& v) -> std::string {
                   // Values must be strings. Their size counts bytes, so 122 two-byte UTF-8
                   // characters reach the 244-byte limit exactly.
                   if (!v.is_string()) return Shown(v) + " is not a string";
                   const std::string& value = v.get_ref<const std::string&>();
                   if (value.size() > kMaxObjectValue) {
                     return "longer than " + std::to_string(kMaxObjectValue) + " bytes";
                   }
                   objects[static_cast<std::uint8_t>(id)].assign(value.begin(), value.end());
                   return {};
                 });
}

}  // namespace

bool ParseMap(std::string_view text, std::vector<Preset>& presets, std::string& error) {
  std::vector<StationObjects> objects;
  return ParseMap(text, presets, objects, error);
}

bool ParseMap(std::string_view text, std::vector<Preset>& presets,
              std::vector<StationObjects>& objects, std::string& error) {
  // Only parse errors are caught here, and their message, stripped of its tag, becomes the whole
  // error.
  Json root;
  try {
    root = Json::parse(text);
  } catch (const Json::parse_error& e) {
    error = WithoutTag(e.what());
    return false;
  }
  if (!root.is_object()) {
    error = "not a JSON object of stations";
    return false;
  }
  // Results are gathered in these locals and moved out only at the end, so on any failure presets
  // and objects keep what the caller passed in.
  std::vector<Preset> out;
  std::vector<StationObjects> identities;
  for (const auto& [stationKey, tables] : root.items()) {
    const std::string where = "station " + Quoted(stationKey);
    unsigned long id = 0;
    // Station keys follow the same 0..255 rule as object IDs. "300" ends parsing with: station
    // "300": not a station ID 0..255.
    if (!ParseUnsigned(stationKey, 255, id)) {
      error = where + ": not a station ID 0..255";
      return false;
    }
    if (!tables.is_object()) {
      error = where + ": not an object of tables";
      return false;
    }
    for (const auto& [tableKey, entries] : tables.items()) {
      const std::string at = where + ", table " + Quoted(tableKey);
      if (tableKey == kIdentification) {
        // Each identification table adds one entry for its station, even an empty table, in the
        // file's order.
        StationObjects station{static_cast<std::uint8_t>(id), {}};
        if (!ObjectsOf(entries, at, station.objects, error)) return false;
        identities.push_back(std::move(station));
        continue;
      }
      const TableName* t = nullptr;
      for (const TableName& n : kTables) {
        if (tableKey == n.name) t = &n;
      }
      if (t == nullptr) {
        error = at + ": not holding, input, coils or discrete, nor " + kIdentification;
        return false;
      }
      const bool addressed =
          EachKey(entries, at, "addresses", "an address", 65535, error,
                  [&](unsigned long address, const Json& v) -> std::string {
                    // value starts at 0 and is set by ValueOf. The preset is appended only once
                    // its value passes.
                    Preset p{static_cast<std::uint8_t>(id), t->table,
                             static_cast<std::uint16_t>(address), 0};
                    if (!ValueOf(v, t->table, p.value)) {
                      return Shown(v) + " is not " +
                             (IsBits(t->table) ? "a bit, 0 or 1" : "a register value 0..65535");
                    }
                    out.push_back(p);
                    return {};
                  });
      if (!addressed) return false;
    }
  }
  presets = std::move(out);
  objects = std::move(identities);
  return true;
}

bool LoadMap(const std::string& path, std::vector<Preset>& presets, std::string& error) {
  std::vector<StationObjects> objects;
  return LoadMap(path, presets, objects, error);
}

bool LoadMap(const std::string& path, std::vector<Preset>& presets,
             std::vector<StationObjects>& objects, std::string& error) {
  std::string text;
  // A read failure reports the path and the reader's reason, and parsing is not attempted.
  if (const files::Error e = files::ReadFile(path, text)) {
    error = path + ": " + e.reason();
    return false;
  }
  if (!ParseMap(text, presets, objects, error)) {
    // The path goes in front of the parse error, e.g. map.json: station "x": not a station ID
    // 0..255.
    error = path + ": " + error;
    return false;
  }
  return true;
}

}  // namespace pelk::sim
