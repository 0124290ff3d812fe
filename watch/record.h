// SPDX-License-Identifier: GPL-3.0-or-later
// The record of a watch: a CSV file with a line per cycle. '#' header lines
// name the port, the line, the period, the start and every row's definition;
// then the column line (time, elapsed_s, a column per row named by the row)
// and the cycles. Lines end in CRLF and fields are quoted as RFC 4180 asks;
// numbers are written with '.' whatever the locale, times as local ISO-8601
// with milliseconds and the UTC offset. A value that was not read in its
// cycle (a failed read, a row that is not polled, a cycle cut short) is
// empty. Pure: the window and pelk-cli append the lines with
// files::LineAppender.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "watch/poller.h"
#include "watch/row.h"

namespace pelk::watch {

struct RecordInfo {
  std::string port;
  std::string lineSettings;  // session::LineText: "9600 O_81"
  std::uint32_t periodMs = 1000;
  std::chrono::system_clock::time_point start{};
};

// The fields of each "# row" line, after the word "row".
inline constexpr std::string_view kRecordRowFields =
    "name,station,protocol,function,address,fraction_address,type,order,scale,offset,decimals,unit";

// The header lines and the column line:
//   # port,/dev/ttyUSB0
//   # line settings,9600 O_81
//   # period_ms,1000
//   # start,2026-12-15T10:00:00.123+01:00
//   # row fields,name,station,protocol,function,address,fraction_address,...
//   # row,setpoint,2,modbus,3,128,,s16,ABCD,0.1,0,1,degC
//   # not polled,row 4,address 70000 is not within 0..65535
//   time,elapsed_s,setpoint,...
// fraction_address is given for fixed rows only, decimals where the row
// gives them (empty: as many as the value needs). Columns are named by
// RowLabel. A header line stays one line: line breaks in its texts become
// blanks, and so they do in the column names.
std::string RecordHeader(const RecordInfo& info, std::span<const Row> rows);

// One cycle: its time, the seconds since the record started, and each row's
// value where it was read ok in that cycle, without the unit and never
// rounded: with the row's decimals where they show the whole value (21.50),
// in full where they would cut digits off it (62.5 with decimals 0). A u64
// or s64 is written with every digit, an f64 with as many as read back the
// same double, a string as a quoted field, always, its quotes doubled.
std::string RecordLine(std::chrono::system_clock::time_point time, double elapsedSeconds,
                       std::span<const RowState> states);

}  // namespace pelk::watch
