// SPDX-License-Identifier: GPL-3.0-or-later
// The record's entries as text: local times, byte runs, CSV rows and the
// lines of the text log. Numbers with a decimal point are written digit by
// digit, never through the C or C++ locale, so '.' is the point everywhere.
#pragma once

#include <chrono>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "traffic/entry.h"

namespace pelk::traffic {

enum class FileFormat { kCsv, kText };

// The local time of day: "10:00:00.123".
std::string LocalClockText(std::chrono::system_clock::time_point t);
// Milliseconds as seconds with three decimals: 1234 is "1.234".
std::string SecondsText(std::int64_t ms);
// The text with every control character turned into a blank, for one-line formats.
std::string OneLine(std::string_view text);

// "time,elapsed_s,protocol,request,reply,outcome,response_ms,meaning" and CRLF.
std::string_view CsvHeader();
// One RFC 4180 row and CRLF. An event's word stands in outcome, its request is empty.
// An entry heard, not sent, has " heard" after its protocol: "MODBUS heard".
void AppendCsvRow(std::string& out, const Entry& entry);
// One line of the text log and LF:
// "2026-12-15 10:00:00.123  +1.234 s  seven-byte  tx 52 02 ...  rx 00 52 ...  ok  32 ms  R id 2 reg
// 128 → 250"
// An entry heard, not sent: "...  heard MODBUS  request 02 03 ...  reply 02 03 ...  ok  4 ms  ...",
// noise as "bytes ...".
void AppendTextLine(std::string& out, const Entry& entry);

// The header a new file of this format starts with (empty for text).
std::string_view FileHeader(FileFormat format);
void AppendEntry(std::string& out, const Entry& entry, FileFormat format);

}  // namespace pelk::traffic
