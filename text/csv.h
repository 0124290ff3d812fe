// SPDX-License-Identifier: GPL-3.0-or-later
// Text for files that spreadsheets and scripts read: RFC 4180 fields and
// local ISO-8601 times. Pure, and blind to the locale.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace pelk::text {

// A field as it stands, or quoted with its quotes doubled when it holds a
// comma, a quote or a line break.
std::string CsvField(std::string_view text);
void AppendCsvField(std::string& out, std::string_view text);

// Local time with milliseconds and the UTC offset: "2026-12-15T10:00:00.123+01:00".
std::string LocalIsoTime(std::chrono::system_clock::time_point time);

}  // namespace pelk::text
