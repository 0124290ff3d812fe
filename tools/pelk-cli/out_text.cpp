#include "tools/pelk-cli/out_text.h"

#include <time.h>

#include <cstdio>
#include <cstdlib>

#include "protocol/frames.h"
#include "text/text_rules.h"

namespace pelk::cli {

std::string HexText(std::span<const std::uint8_t> bytes) {
  std::string s;
  s.reserve(bytes.size() * 3);
  for (std::uint8_t b : bytes) {
    if (!s.empty()) s += ' ';
    s += protocol::Hex2(b);
  }
  return s;
}

std::string LocalIsoTime(std::int64_t unixMs) {
  std::int64_t seconds = unixMs / 1000;
  std::int64_t ms = unixMs % 1000;
  if (ms < 0) {
    ms += 1000;
    --seconds;
  }
  const time_t t = static_cast<time_t>(seconds);
  tm local{};
  localtime_r(&t, &local);
  const long offset = local.tm_gmtoff;  // seconds east of UTC
  const long absOffset = std::labs(offset);
  char buf[64];
  std::snprintf(buf, sizeof buf, "%04d-%02d-%02dT%02d:%02d:%02d.%03d%c%02ld:%02ld",
                local.tm_year + 1900, local.tm_mon + 1, local.tm_mday, local.tm_hour, local.tm_min,
                local.tm_sec, static_cast<int>(ms), offset < 0 ? '-' : '+', absOffset / 3600,
                absOffset % 3600 / 60);
  return buf;
}

std::string RegisterText(std::int16_t value, bool hex) {
  if (!hex) return std::to_string(value);
  char buf[8];
  std::snprintf(buf, sizeof buf, "0x%04X",
                static_cast<unsigned>(static_cast<std::uint16_t>(value)));
  return buf;
}

std::string SampleNumber(float value) {
  return text::SampleText(static_cast<double>(value), ".");
}

}  // namespace pelk::cli
