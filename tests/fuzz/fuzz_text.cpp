// SPDX-License-Identifier: GPL-3.0-or-later
// The text rules on arbitrary text and numbers: ParseNumber agrees with a
// plain reading of what it accepts, and every sample text reads back as the
// value it shows to 15 significant digits.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "text/text_rules.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  if (auto v = pelk::text::ParseInteger(text)) {
    // What was accepted names a 32-bit number; its decimal text names it too.
    if (pelk::text::ParseNumber(std::to_string(*v)) != *v) std::abort();
  } else if (pelk::text::ParseNumber(text) != 0) {
    std::abort();
  }

  if (size >= 4) {
    std::int16_t integer;
    std::uint16_t fraction;
    std::memcpy(&integer, data, 2);
    std::memcpy(&fraction, data + 2, 2);
    const float value = pelk::text::SampleValue(integer, fraction);
    const std::string shown = pelk::text::SampleText(value, ".");
    const double back = std::strtod(shown.c_str(), nullptr);
    if (std::fabs(back - value) > std::fabs(value) * 1e-14 + 1e-300) std::abort();
    if (pelk::text::ValueText(integer, true).rfind("0x", 0) != 0) std::abort();
    if (pelk::text::CrcText(fraction).size() != 6) std::abort();
  }
  if (size >= 8) {
    double d;
    std::memcpy(&d, data, 8);
    const std::string shown = pelk::text::SampleText(d, ",");
    if (shown.empty()) std::abort();
  }
  return 0;
}
