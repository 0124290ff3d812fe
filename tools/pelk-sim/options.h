// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pelk-sim, parsed into the stations and their faults
// plus what the program itself does.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/controller.h"
#include "tools/pelk-sim/line.h"

namespace pelk::sim {

struct Options {
  std::uint8_t id = 2;                       // the first of stations
  std::vector<std::uint8_t> stations = {2};  // --stations, or --id alone
  Faults faults;
  std::string mapPath;   // --map; empty: no map
  bool strict = false;   // only what the map holds answers
  bool echo = false;     // every request comes back before the reply
  bool pace = false;     // as slow as the line
  Listening listening;   // --baud and --format; any() when neither
  bool garble = false;   // noise instead of silence at other settings
  std::string linkPath;  // empty: no link
  std::string portPath;  // --port: a serial device instead of a pseudo-terminal
  bool rs485 = false;    // --rs485: the driver's RS-485 mode on --port
  // --bus: a second pseudo-terminal that hears the line.
  bool bus = false;
  std::uint32_t chunkMs = 0;          // --chunk: the listener's bytes MS apart; 0 as they come
  bool noise = false;                 // --noise: bursts between frames for the listener
  std::optional<std::uint32_t> seed;  // --seed: the noise's; none: from the clock
  // The network: nothing listens unless a port is given; 0 picks a free one.
  std::optional<std::uint16_t> tcpPort;     // --tcp: MODBUS TCP
  std::optional<std::uint16_t> rtuTcpPort;  // --rtu-tcp: the line's bytes over TCP
  std::string listenAddress = "127.0.0.1";  // --listen
  bool gateway = false;                     // exception 11 over MODBUS TCP for unit IDs not served
  bool wrongTid = false;                    // MODBUS TCP answers carry the previous transaction ID
  bool quiet = false;
  bool help = false;
};

// Parses argv[1..argc). On failure returns false and sets error to one line
// without a trailing newline.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The text --help prints.
std::string UsageText();

// Decimal, or hexadecimal with 0x; no sign, no trailing text, at most max.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value);

}  // namespace pelk::sim
