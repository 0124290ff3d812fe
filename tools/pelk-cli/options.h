// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pelk-cli, parsed into what to run. Pure: no port is
// touched and nothing is printed here, so that every refusal can be tested
// on its own.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "link/link.h"
#include "link/serial_port.h"
#include "protocol/identification.h"
#include "tools/pelk-cli/find_command.h"
#include "watch/row.h"

namespace pelk::cli {

enum class Command {
  kNone,
  kRead,
  kWrite,
  kWriteCoils,
  kModify,
  kSample,
  kScan,
  kCrc,
  kFind,
  kWatch,
  kMonitor,
  kIdentify,
};

struct Options {
  Command command = Command::kNone;
  std::string port;
  link::LineState line;  // from --baud and --format
  std::uint8_t id = 2;
  bool modbus = false;
  bool lower = false;  // the "r" and "w" letters
  int passes = 20;
  std::uint32_t repeat = 1;  // 0: until Ctrl-C
  std::uint32_t intervalMs = 1000;
  bool hex = false;
  bool json = false;
  bool csv = false;
  bool quiet = false;
  bool help = false;
  bool version = false;
  std::string logPath;  // --log: empty for none
  bool rs485 = false;
  bool openTest = false;  // scan: try to open the scan's candidates too
  // --fast: every exchange the fast way, with these timings (--timeout,
  // --byte-gap, --request-gap, --echo); without it the window's passes.
  bool fast = false;
  link::FastTiming timing;
  // --settle: the wait after opening; unset: 0 with --fast, else 50 ms.
  std::optional<std::uint32_t> settleMs;
  // --connect-timeout: how long a port behind a network may take to connect.
  std::uint32_t connectTimeoutMs = 3000;
  // --function: the MODBUS function of a read (1 to 4) or a write (6, 16);
  // 0: the command's own (3 for read, 6 or 16 by the number of values).
  std::uint8_t function = 0;

  std::uint16_t address = 0;
  std::uint16_t count = 1;            // read: registers, or bits with functions 1 and 2
  std::vector<std::uint16_t> values;  // write and modify
  std::vector<bool> coils;            // write-coils
  int samples = 200;                  // sample
  std::vector<std::uint8_t> bytes;    // crc
  FindOptions find;                   // find
  // identify: --objects (a stream of the basic, regular or extended
  // objects) and --object (one object, or where the stream starts).
  std::optional<protocol::DeviceIdCode> objects;
  std::optional<std::uint8_t> object;

  // read --type: the registers decoded as the watch list decodes a row's
  // (a 32-bit type from each pair, a 64-bit one from each four, a string
  // from all COUNT registers, fixed from the integer part at address and
  // the fraction at address - 1); absent: each register as the window
  // shows it. --order: the word order of the type (its default where not
  // given).
  std::optional<watch::Type> type;
  watch::Order order = watch::Order::kABCD;

  // watch: the watch file, its cycles (0: until Ctrl-C), and whether --baud
  // and --format were given (else the file's baud and format apply).
  std::string watchFile;
  std::uint32_t cycles = 1;
  bool baudGiven = false;
  bool formatGiven = false;

  // monitor: the silence between frames (--gap; unset: 3.5 characters), how
  // long to listen (--duration; unset: until Ctrl-C), the pcap file, and
  // both protocols at once (--auto). --timeout and --byte-gap are timing's.
  std::optional<std::uint32_t> gapMs;
  std::optional<std::uint32_t> durationS;
  std::string pcapPath;
  bool autoProtocol = false;
};

// What is wrong with the command line: the argument as typed (an option, a
// value, or the name of a missing operand) and the line that says what is
// wrong with it, which names that argument.
struct UsageError {
  std::string argument;
  std::string text;
};

struct ParseResult {
  Options options;
  std::optional<UsageError> error;
};

// Parses the arguments after the program name, getopt_long style: options
// before, between or after the operands; "--name=value" and "--name value";
// "-b9600" and "-b 9600"; bundled flags ("-mq"); unique prefixes of long
// names; "--" ends the options. An operand that starts with '-' and a digit
// is a number, not an option ("write 128 -5"). --help and --version end the
// parse where they stand.
ParseResult ParseCommandLine(const std::vector<std::string>& args);

// The MODBUS function a read or write of these options sends (3, 1, 2, 4;
// 6 or 16; 5 or 15 for write-coils), 0 for the other commands and for the
// seven-byte protocol.
std::uint8_t FunctionOf(const Options& options);

// The registers a read asks for: COUNT from ADDRESS, except that a fixed
// read on MODBUS starts at the fraction, ADDRESS - 1 (both in one request).
struct ReadRange {
  std::uint16_t address = 0;
  std::uint16_t count = 1;
};
ReadRange ReadRangeOf(const Options& options);

// Whether the command is one the window has no button for (more than 4
// registers, a function other than the window's, coils): it goes out as one
// request of the fast kind (session::Session::Transact), and needs --fast.
bool BeyondTheWindow(const Options& options);

// The text --help prints, and the line --version prints.
std::string UsageText();
std::string VersionText();

}  // namespace pelk::cli
