// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/out_text.h"

#include <chrono>
#include <cstdio>

#include "text/csv.h"
#include "text/text_rules.h"

namespace pelk::cli {

// Builds a system_clock time point from milliseconds since the Unix epoch, which system_clock
// counts from, and leaves the formatting to text::LocalIsoTime.
std::string LocalIsoTime(std::int64_t unixMs) {
  return text::LocalIsoTime(
      std::chrono::system_clock::time_point(std::chrono::milliseconds(unixMs)));
}

std::string RegisterText(std::int32_t value, bool hex) {
  if (!hex) return std::to_string(value);
  // Eight bytes hold "0x", four hex digits and the terminator. The cast to uint16_t keeps only the
  // low 16 bits, so -200 prints as 0xFF38.
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X",
                static_cast<unsigned>(static_cast<std::uint16_t>(value)));
  return buf;
}

std::string SampleNumber(float value) {
  return text::SampleText(static_cast<double>(value), ".");
}

const char* BoolText(bool b) {
  return b ? "true" : "false";
}

std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

}  // namespace pelk::cli
