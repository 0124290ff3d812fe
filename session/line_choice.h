// SPDX-License-Identifier: GPL-3.0-or-later
// The line settings an operator chooses: by the item indices of the
// edition's baud and line-format lists (the window), or by values (the
// command line); and the whole choice of what to open and talk to. Pure.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "editions/edition.h"
#include "link/serial_port.h"
#include "protocol/names.h"

namespace pelk::session {

// The line-format list: the letter is the parity, 8 the data bits, the last
// digit the stop bits.
inline constexpr std::array<std::string_view, 6> kLineFormats = {"O_81", "O_82", "E_81",
                                                                 "E_82", "N_81", "N_82"};

// Rate from the edition's baud table at baudIndex (0, which no driver takes,
// for an index with no entry); parity by formatIndex / 2 (odd, even, none),
// two stop bits for an odd formatIndex, 8 data bits. A formatIndex outside
// the list is taken as the nearest item.
link::LineState LineFromItems(const editions::Edition& edition, int baudIndex, int formatIndex);

// The same rule by values: formatName is one of kLineFormats.
std::optional<link::LineState> LineFromValues(std::uint32_t baudRate, std::string_view formatName);

// The item index of the rate in the edition's baud list; nullopt for a rate
// the list lacks.
std::optional<int> BaudItem(const editions::Edition& edition, std::uint32_t baudRate);

// The item index in kLineFormats of a line state's format (8 data bits
// assumed, as every item has them).
int FormatItem(const link::LineState& line);

// "O_81": the name in kLineFormats of a line state's format.
std::string_view FormatName(const link::LineState& line);

// "9600 O_81": the rate and the format name of a line state.
std::string LineText(const link::LineState& line);

// What the operator chose: the port as typed, its line, and the station and
// protocol the commands address.
struct LineChoice {
  std::string port;
  link::LineState line;
  std::uint8_t id = 1;
  protocol::Protocol protocol = protocol::Protocol::kSevenByte;
  bool operator==(const LineChoice&) const = default;
};

}  // namespace pelk::session
