// SPDX-License-Identifier: GPL-3.0-or-later
#include "text/csv.h"

#include <time.h>

#include <cstdio>

namespace pelk::text {

void AppendCsvField(std::string& out, std::string_view text) {
  // Text with no comma, quote, CR or LF goes out unchanged; any one of them makes the whole field
  // quoted, so a,b becomes "a,b".
  if (text.find_first_of(",\"\r\n") == std::string_view::npos) {
    out += text;
    return;
  }
  out += '"';
  for (char c : text) {
    // Inside the quotes each quote is doubled, so say"hi becomes "say""hi".
    if (c == '"') out += '"';
    out += c;
  }
  out += '"';
}

std::string CsvField(std::string_view text) {
  std::string out;
  AppendCsvField(out, text);
  return out;
}

std::string LocalIsoTime(std::chrono::system_clock::time_point time) {
  using namespace std::chrono;
  const auto ms = floor<milliseconds>(time);
  // floor rounds toward negative infinity, so even before the epoch ms - secs stays 0 to 999 and
  // the printed seconds stay right.
  const auto secs = floor<seconds>(ms);
  const time_t t = static_cast<time_t>(secs.time_since_epoch().count());
  tm local{};
  localtime_r(&t, &local);
  const long offset = local.tm_gmtoff;  // seconds east of UTC
  // The sign is printed separately from the magnitude, so -19800 seconds comes out as "-05:30".
  const long abs = offset < 0 ? -offset : offset;
  // Integers only: printf's integer conversions do not look at the locale.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour,
                local.tm_min, local.tm_sec, static_cast<int>((ms - secs).count()),
                offset < 0 ? '-' : '+', abs / 3600, abs / 60 % 60);
  return buf;
}

}  // namespace pelk::text
