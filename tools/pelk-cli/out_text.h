// SPDX-License-Identifier: GPL-3.0-or-later
// Texts the output formats share. Numbers use '.' and times are local
// ISO-8601 with milliseconds and the UTC offset, whatever the locale.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace pelk::cli {

// "2026-12-15T10:00:00.123+01:00": unixMs in the local time zone.
std::string LocalIsoTime(std::int64_t unixMs);

// A register value as shown (signed 16-bit, or 0 to 65535 for a register
// read unsigned): decimal, or with hex "0x%04X" of its 16 bits, which reads
// back as the same register value ("-200" and "65336" are both 0xFF38).
std::string RegisterText(std::int32_t value, bool hex);

// A sample as the window writes it, with '.' for the separator.
std::string SampleNumber(float value);

// "true" or "false", as JSON and the CSV lines write a flag.
const char* BoolText(bool b);

// A word of the command line as the error messages quote it: 'word'.
std::string Quoted(std::string_view s);

}  // namespace pelk::cli
