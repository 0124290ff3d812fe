// SPDX-License-Identifier: GPL-3.0-or-later
// The points in which the two editions differ, as one small table. Code
// branches on these fields, never on the edition's name.
#pragma once

#include <cstdint>
#include <span>

namespace pelk::editions {

enum class Layout { kFull, kBasic };  // which window layout is loaded

struct Edition {
  const char* programName;
  Layout layout;
  int left, top;  // where the window first appears
  // Rates by item index of the baud list; an index with no entry fails to
  // set the line state.
  std::span<const std::uint32_t> baudRates;
  int receivePasses;      // 0: the value of the receive-polls box
  bool probeAfterOpen;    // read register 255 after opening, result in Label3
  bool echoModbusWrites;  // function 6 and 16 requests show on the Tx row
  bool readGuardsItself;  // Read is disabled while its command runs
  bool auxiliaryCommands; // Button1 (sampling), Button2 ("r"), Button3 ("w")
  const char* version;    // application version; empty for none
};

inline constexpr std::uint32_t kFullBaudRates[] = {115200, 57600, 38400, 19200, 9600};
// The last two items name 300 and 110 baud and open at those rates.
inline constexpr std::uint32_t kBasicBaudRates[] = {38400, 19200, 9600, 4800, 2400, 1200, 300, 110};

inline constexpr std::uint16_t kProbeRegister = 255;

inline constexpr Edition kFull{
    .programName = "pelk",
    .layout = Layout::kFull,
    .left = 180,
    .top = 143,
    .baudRates = kFullBaudRates,
    .receivePasses = 0,
    .probeAfterOpen = false,
    .echoModbusWrites = true,
    .readGuardsItself = true,
    .auxiliaryCommands = true,
    .version = "1.0.0.0",
};

inline constexpr Edition kBasic{
    .programName = "pelk-basic",
    .layout = Layout::kBasic,
    .left = 192,
    .top = 114,
    .baudRates = kBasicBaudRates,
    .receivePasses = 10,
    .probeAfterOpen = true,
    .echoModbusWrites = false,
    .readGuardsItself = false,
    .auxiliaryCommands = false,
    .version = "",
};

}  // namespace pelk::editions
