// SPDX-License-Identifier: GPL-3.0-or-later
// The watch file: a watch list with its port and line, as one JSON object.
//
//   {
//     "pelk_watch": 1,
//     "port": "/dev/ttyUSB0",
//     "baud": 9600, "format": "O_81",
//     "period_ms": 1000, "timeout_ms": 1000,
//     "rows": [
//       {"name": "setpoint", "station": 2, "protocol": "modbus", "function": 3,
//        "address": 128, "type": "s16", "scale": 0.1, "offset": 0, "decimals": 1,
//        "unit": "degC"},
//       {"name": "temperature", "station": 2, "protocol": "seven-byte", "function": "R",
//        "address": 156, "fraction_address": 155, "type": "fixed"},
//       {"name": "flow", "station": 5, "protocol": "modbus", "function": 4,
//        "address": 10, "type": "f32", "order": "CDAB"}
//     ]
//   }
//
// Only pelk_watch, rows and each row's station, protocol and address must be
// there. The rest defaults: no port, 9600, O_81, a period of 1000 ms, a
// time-out of 1000 ms; function 3 (MODBUS) or "R" (seven-byte), type u16,
// order ABCD, scale 1, offset 0, no unit, no name, for fixed rows the
// fraction at address - 1, and no decimals: as many places as the value
// needs (watch::NumberText), which a file that gives "decimals": 0 does not
// mean. A MODBUS function is a number, a seven-byte one a letter.
//
// What the file says that a row cannot hold (a type that does not exist, a
// text where a number belongs) is an error, and nothing is loaded; a row
// that holds values it cannot be polled with (an address beyond 65535, scale
// 0) loads, and Validate says why it is not polled. Keys this version does
// not know are named in a warning and ignored. A file of a newer version is
// refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "files/error.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "watch/row.h"

namespace pelk::watch {

// The version this program writes and the newest it reads.
inline constexpr int kWatchFileVersion = 1;
inline constexpr std::uint32_t kMinPeriodMs = 100;
inline constexpr std::uint32_t kMaxPeriodMs = 3600000;  // an hour
inline constexpr std::uint32_t kMinTimeoutMs = 10;
inline constexpr std::uint32_t kMaxTimeoutMs = 60000;

struct WatchFile {
  std::string port;  // as typed into the port box; empty when the file names none
  std::uint32_t baud = 9600;
  std::string format = "O_81";  // one of session::kLineFormats
  std::uint32_t periodMs = 1000;
  std::uint32_t timeoutMs = 1000;
  std::vector<Row> rows;
  bool operator==(const WatchFile&) const = default;
};

struct WatchFileRead {
  std::optional<WatchFile> file;      // absent when the file could not be read
  std::string error;                  // one line: "row 3 (flow): type 'float' is not one of ..."
  std::vector<std::string> warnings;  // "row 2 (temperature): unknown key 'colour' ignored"
};

// Reads the text of a watch file.
WatchFileRead ParseWatchFile(std::string_view text);

// One row by the watch file's rules, for tables of rows in other forms (a
// register map): object is the JSON object of the row's fields. The error
// and the warnings say what is wrong without saying where.
struct RowRead {
  std::optional<Row> row;             // absent on an error
  std::string error;                  // "type 'float' is not one of ..."
  std::string field;                  // the key the error is about; empty when none
  std::vector<std::string> warnings;  // "unknown key 'colour' ignored"
};
RowRead ParseWatchRow(std::string_view object);
// The row's object as the watch file writes it, on one line.
std::string WatchRowText(const Row& row);
// Reads the file at path; the error and the warnings start with the path.
WatchFileRead ReadWatchFile(const std::string& path);
// The same with another reader of the text (ParseRegisterMap).
WatchFileRead ReadWatchFile(const std::string& path, WatchFileRead (*parse)(std::string_view));

// The file's text: each row on a line of its own, the fields a row leaves at
// their defaults written too (fraction_address and decimals only where
// given, order for the 32-bit types and where it is not ABCD, unit where
// there is one).
std::string WatchFileText(const WatchFile& file);
// Saves the text with files::SaveFile (a synced temporary file renamed over
// the target).
files::Error SaveWatchFile(const std::string& path, const WatchFile& file);

// The line the file names (baud and format), for Session::Open.
std::optional<link::LineState> LineOf(const WatchFile& file);
// The fast exchange of the file: its time-out as the response time-out, the
// rest as link::FastTiming has it.
link::FastTiming TimingOf(const WatchFile& file);

}  // namespace pelk::watch
