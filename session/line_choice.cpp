// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/line_choice.h"

#include <algorithm>

namespace pelk::session {

namespace {
// By the item index of the line-format list divided by two.
constexpr link::Parity kParity[] = {link::Parity::kOdd, link::Parity::kEven, link::Parity::kNone};

// Worked example: formatIndex 3 gives kParity[1] (even) and 3 % 2 = 1 (two stop bits), which is
// "E_82". A formatIndex of 9 is clamped to 5, no parity with two stop bits. This order must match
// both kLineFormats and FormatItem, which inverts it.
link::LineState Line(std::uint32_t baudRate, int formatIndex) {
  formatIndex = std::clamp(formatIndex, 0, static_cast<int>(kLineFormats.size()) - 1);
  link::LineState line;
  line.baudRate = baudRate;
  line.byteSize = 8;
  line.parity = kParity[formatIndex / 2];
  line.stopBits = (formatIndex % 2) != 0 ? link::StopBits::kTwo : link::StopBits::kOne;
  return line;
}

}  // namespace

link::LineState LineFromItems(const editions::Edition& edition, int baudIndex, int formatIndex) {
  // A negative or too large baudIndex gives rate 0 rather than reading past the table.
  const bool listed = baudIndex >= 0 && static_cast<std::size_t>(baudIndex) < edition.baudRates.size();
  return Line(listed ? edition.baudRates[static_cast<std::size_t>(baudIndex)] : 0, formatIndex);
}

std::optional<link::LineState> LineFromValues(std::uint32_t baudRate, std::string_view formatName) {
  // The name must match an entry exactly, case included: "o_81" gives nullopt.
  const auto it = std::find(kLineFormats.begin(), kLineFormats.end(), formatName);
  if (it == kLineFormats.end()) return std::nullopt;
  return Line(baudRate, static_cast<int>(it - kLineFormats.begin()));
}

std::optional<int> BaudItem(const editions::Edition& edition, std::uint32_t baudRate) {
  const auto it = std::find(edition.baudRates.begin(), edition.baudRates.end(), baudRate);
  if (it == edition.baudRates.end()) return std::nullopt;
  return static_cast<int>(it - edition.baudRates.begin());
}

// The inverse of Line: even parity with one stop bit gives 1 * 2 + 0 = 2, which is "E_81". Any
// parity other than odd or even counts as none, and byteSize is not looked at. The result
// therefore always lies in 0 to 5, which keeps FormatName's index in range.
int FormatItem(const link::LineState& line) {
  const int parity = line.parity == link::Parity::kOdd    ? 0
                     : line.parity == link::Parity::kEven ? 1
                                                          : 2;
  return parity * 2 + (line.stopBits == link::StopBits::kTwo ? 1 : 0);
}

std::string_view FormatName(const link::LineState& line) {
  return kLineFormats[static_cast<std::size_t>(FormatItem(line))];
}

std::string LineText(const link::LineState& line) {
  return std::to_string(line.baudRate) + " " + std::string(FormatName(line));
}

}  // namespace pelk::session
