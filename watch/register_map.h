// SPDX-License-Identifier: GPL-3.0-or-later
// Register maps: a vendor's table of registers as CSV (files::ReadCsv), one
// watch row a line under a header line.
//
//   name,register,type,scale,unit
//   flow,30011,f32,0.1,l/min
//   setpoint,40129,s16,0.1,degC
//
// The columns are the watch row's fields as the watch file names them
// (name, station, protocol, function, address, fraction_address, type,
// order, length, scale, offset, decimals, unit), in any order, their names
// in any case; an empty cell is a field not given. Only address or register
// is needed: station defaults to 1 and protocol to modbus, because a
// vendor's table is of one device and numbers MODBUS registers; the rest
// defaults as in the watch file. Each line becomes a row by the watch
// file's own rules (ParseWatchRow), so that a fault reads the same. In a
// table with ';' between its fields, numbers have a decimal comma.
//
// register takes the numbering vendors print, which names the function
// by its first digit and counts from 1:
//   1..9999, 00001..09999, 000001..065536    coils (function 1)
//   10001..19999, 100001..165536             discrete inputs (function 2)
//   30001..39999, 300001..365536             input registers (function 4)
//   40001..49999, 400001..465536             holding registers (function 3)
// so that 40001 is holding register 0, and 30010 input register 9. A row
// with register and address, or register and function, that disagree is
// refused.
//
// A fault anywhere is one message naming the line and the column, and
// nothing is loaded. Columns that are no field of a row are named in one
// warning and ignored.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "files/error.h"
#include "watch/row.h"
#include "watch/watch_file.h"

namespace pelk::watch {

// The station of a row whose table gives none.
inline constexpr int kMapDefaultStation = 1;

// A register as vendors number it: which function reads it, at which address.
struct VendorRegister {
  int function = 3;
  std::int64_t address = 0;
  bool operator==(const VendorRegister&) const = default;
};
// The function and address of a register number, or why it is none.
std::optional<VendorRegister> ParseVendorRegister(std::string_view text,
                                                  std::string* why = nullptr);
// "holding register" for function 3, and so on.
std::string_view VendorTableName(int function);

// The rows of a register map, in a watch file with no port and the default
// line, period and time-out. The error: "line 5, column 2 (register):
// register 50000 is not ..."; the warning: "unknown columns 'colour',
// 'notes' ignored".
WatchFileRead ParseRegisterMap(std::string_view text);
// The file at path; the error and the warnings start with the path.
WatchFileRead ReadRegisterMap(const std::string& path);

// The rows as a register map: every column, with address (never register),
// ',' between fields, '.' in numbers, CRLF line ends.
std::string RegisterMapText(std::span<const Row> rows);
// Saves it with files::SaveFile.
files::Error SaveRegisterMap(const std::string& path, std::span<const Row> rows);

// Whether a path names a register map rather than a watch file: it ends in
// ".csv", in any case.
bool IsRegisterMapPath(std::string_view path);

}  // namespace pelk::watch
