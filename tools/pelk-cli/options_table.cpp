// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/options_table.h"

#include <cstdint>
#include <iterator>
#include <limits>
#include <vector>

#include "link/serial_port.h"
#include "session/line_choice.h"

namespace pelk::cli {

namespace {

using C = Command;
using O = OptionId;
using V = ValueKind;
using S = HelpSection;

// Each synopsis array lists options in the order given. CommandInfo::synopsis is a span pointing
// into one of these arrays, so they are named arrays with static storage rather than temporaries.
constexpr OptionId kFindSynopsis[] = {O::kIds,   O::kBauds,   O::kFormats, O::kProtocols,
                                      O::kProbe, O::kTimeout, O::kFirst};
// Only find, watch, monitor and scan have a synopsis; read, write and the other rows set none.
constexpr OptionId kWatchSynopsis[] = {O::kCycles};
constexpr OptionId kScanSynopsis[] = {O::kOpenTest};
constexpr OptionId kMonitorSynopsis[] = {O::kDuration, O::kPcap};

// In the order --help and the messages list them.
constexpr CommandInfo kCommands[] = {
    {.id = C::kRead,
     .name = "read",
     .operands = "ADDRESS [COUNT]",
     .help = "read COUNT registers, 1..4 (default 1; 2..4 need -m); with -m --fast up to 125, "
             "and with --function 1 (coils) or 2 (discrete inputs) up to 2000 bits"},
    {.id = C::kWrite,
     .name = "write",
     .operands = "ADDRESS VALUE [VALUE...]",
     .help = "write 1..4 values: the seven-byte \"W\" frame (one value), MODBUS function 6 "
             "(one) or 16 (2..4); with -m --fast up to 123 values; with -m -i 0 a broadcast to "
             "every station, which awaits no reply (status 0)"},
    {.id = C::kWriteCoils,
     .name = "write-coils",
     .operands = "ADDRESS 0|1 [0|1...]",
     .whyModbus = "coils are MODBUS",
     .needsFast = true,
     .help = "switch coils off (0) or on (1): MODBUS function 5 for one, 15 for up to 1968; "
             "needs -m and --fast"},
    {.id = C::kModify,
     .name = "modify",
     .operands = "ADDRESS VALUE",
     .help = "send the seven-byte \"M\" frame"},
    {.id = C::kSample,
     .name = "sample",
     .operands = "[SAMPLES]",
     .help = "read the fixed-point value of registers 156 (integer part) and 155 (fraction) "
             "SAMPLES times (default 200); a sample takes its reads (3, or 4 where the integer "
             "part moved meanwhile) and then waits 500 ms"},
    {.id = C::kFind,
     .name = "find",
     .synopsis = kFindSynopsis,
     .alwaysFast = true,
     .help = "search PORT for controllers: each station ID of --ids probed in each protocol at "
             "each rate and format; one line per device that answers (a value, or the "
             "exception it replies)"},
    {.id = C::kWatch,
     .name = "watch",
     .operands = "FILE",
     .synopsis = kWatchSynopsis,
     .help = "poll the rows of the watch file FILE once per its period and print a line per "
             "cycle (name=value pairs, name=? where a read failed); PORT '-' takes the file's "
             "port; the file's baud and format apply unless -b or -f is given; a FILE ending "
             "in .csv is a register map (rows only: 9600 O_81 and a period of 1000 ms)"},
    {.id = C::kMonitor,
     .name = "monitor",
     .synopsis = kMonitorSynopsis,
     .alwaysFast = true,
     .help = "listen to the line on PORT while another master drives it, sending nothing "
             "(RTS dropped at open): one line per frame heard, each request paired with its "
             "reply and judged, with the turnaround; bytes that form no frame as noise"},
    {.id = C::kScan,
     .name = "scan",
     .onPort = false,
     .synopsis = kScanSynopsis,
     .help = "list the serial devices with their descriptions, without opening them, and say "
             "which ones this user may not open; --open-test tries COM1..COM10, ttyUSB0..9 and "
             "ttyACM0..9 first and lists those that open"},
    {.id = C::kCrc,
     .name = "crc",
     .onPort = false,
     .operands = "BYTE [BYTE...]",
     .help = "the CRC-16 (MODBUS) of the bytes, each 0..255"},
};

// Collects every row of kCommands at compile time, so a command added to that table joins kEvery
// with no other edit. CommandSet::Bit shifts 1u by the command's value, so each Command has to
// stay below 32; a larger one makes this constant expression fail to compile.
constexpr CommandSet Every() {
  CommandSet set;
  for (const CommandInfo& c : kCommands) set.Add(c.id);
  return set;
}
// Picks the rows whose onPort equals the argument. True gives read through monitor; false gives
// scan and crc, the only two rows that clear it.
constexpr CommandSet WhereOnPort(bool onPort) {
  CommandSet set;
  for (const CommandInfo& c : kCommands) {
    if (c.onPort == onPort) set.Add(c.id);
  }
  return set;
}
// kEvery and kOnPort are computed once, at compile time, from the command table. kSending and
// several option rows derive their sets from them with Without.
constexpr CommandSet kEvery = Every();
constexpr CommandSet kOnPort = WhereOnPort(true);
// The commands a run repeats: the watch counts its own cycles.
constexpr CommandSet kRepeated = {C::kRead, C::kWrite, C::kWriteCoils, C::kModify, C::kSample};
// MODBUS or not is the watch file's, row by row, and modify is a frame of
// the seven-byte protocol alone.
constexpr CommandSet kEitherProtocol = {C::kRead, C::kWrite, C::kWriteCoils, C::kSample,
                                        C::kFind, C::kScan,  C::kCrc,        C::kMonitor};
// The commands that send: a listening port takes no wait after the open, no
// fast way, no RS-485 mode, no request gap and no echo.
constexpr CommandSet kSending = kOnPort.Without(C::kMonitor);

// Caps --repeat and --cycles at 2147483647, the largest signed 32-bit value, even though
// OptionInfo's min and max are 64-bit.
constexpr std::int64_t kMaxCount = std::numeric_limits<std::int32_t>::max();
// One minute. Because several rows share it as their upper bound, changing it moves all of those
// ranges and the {range} their help text shows.
constexpr std::int64_t kMaxWaitMs = 60000;  // --timeout, --request-gap, --settle, --connect-timeout

// In the order --help shows them, each section's together.
constexpr OptionInfo kOptions[] = {
    // Line and exchange.
    {.id = O::kBaud,
     .name = "baud",
     .shortName = 'b',
     .kind = V::kRate,
     .valueName = "RATE",
     .commands = kEvery,
     .section = S::kLine,
     .help = "{values} (default 9600)"},
    {.id = O::kFormat,
     .name = "format",
     .shortName = 'f',
     .kind = V::kFormat,
     .valueName = "FORMAT",
     .commands = kEvery,
     .section = S::kLine,
     .help = "{values}: parity (odd, even, none), 8 data bits, stop bits (default O_81)"},
    {.id = O::kId,
     .name = "id",
     .shortName = 'i',
     .kind = V::kNumber,
     .valueName = "N",
     .min = 0,
     .max = 255,
     .what = "a station ID",
     .commands = kEvery,
     .section = S::kLine,
     .help = "station ID, {range} (default 2)"},
    {.id = O::kModbus,
     .name = "modbus",
     .shortName = 'm',
     .commands = kEitherProtocol,
     .section = S::kLine,
     .help = "MODBUS RTU instead of the seven-byte protocol"},
    {.id = O::kLower,
     .name = "lower",
     .commands = {C::kRead, C::kWrite},
     .section = S::kLine,
     .help = "read and write with the letters \"r\" and \"w\" (seven-byte only)"},
    {.id = O::kPasses,
     .name = "passes",
     .shortName = 'p',
     .kind = V::kNumber,
     .valueName = "N",
     .min = 1,
     .max = 500,
     .what = "a number of receive passes",
     .commands = kEvery,
     .section = S::kLine,
     .help = "receive passes of 10 ms, {range} (default 20)"},
    {.id = O::kRepeat,
     .name = "repeat",
     .kind = V::kNumber,
     .valueName = "N",
     .min = 0,
     .max = kMaxCount,
     .what = "a repeat count",
     .commands = kRepeated,
     .section = S::kLine,
     .help = "run the command N times, 0 until Ctrl-C (default 1)"},
    {.id = O::kInterval,
     .name = "interval",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 0,
     .max = 86400000,  // a day
     .what = "an interval in ms",
     .commands = kRepeated,
     .section = S::kLine,
     .help = "wait between two runs, {range} (default 1000)"},
    {.id = O::kFunction,
     .name = "function",
     .kind = V::kNumber,
     .valueName = "N",
     .min = 1,
     .max = 16,
     .what = "a function",
     .commands = {C::kRead, C::kWrite},
     .section = S::kLine,
     .help = "the MODBUS function: read 1 (coils), 2 (discrete inputs), 3 (holding registers, "
             "the default) or 4 (input registers); write 6 (one value) or 16 (some controllers "
             "take only 16, for one value too); all but read 3 and write 6 need --fast"},
    {.id = O::kSettle,
     .name = "settle",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 0,
     .max = kMaxWaitMs,
     .what = "a wait in ms",
     .commands = kSending,
     .section = S::kLine,
     .help = "wait after opening the port, {range} (default 0 with --fast, else 50 as the "
             "window waits)"},
    {.id = O::kConnectTimeout,
     .name = "connect-timeout",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 1,
     .max = kMaxWaitMs,
     .what = "a connect time-out in ms",
     .commands = kOnPort,
     .section = S::kLine,
     .help = "how long a port behind a network (tcp://, rtu+tcp://, rfc2217://) may take to "
             "connect, {range} (default 3000)"},
    {.id = O::kRs485,
     .name = "rs485",
     .commands = kEvery.Without(C::kMonitor),
     .section = S::kLine,
     .help = "switch the driver's RS-485 mode on at open"},
    {.id = O::kLog,
     .name = "log",
     .kind = V::kFile,
     .valueName = "FILE",
     .commands = kEvery,
     .section = S::kLine,
     .help = "append the traffic record to FILE as CSV"},
    {.id = O::kOpenTest,
     .name = "open-test",
     .commands = {C::kScan},
     .section = S::kLine,
     .help = "scan: try to open the scan's candidates"},
    {.id = O::kCycles,
     .name = "cycles",
     .kind = V::kNumber,
     .valueName = "N",
     .min = 0,
     .max = kMaxCount,
     .what = "a number of cycles",
     .commands = {C::kWatch},
     .section = S::kLine,
     .help = "watch: poll N cycles, 0 until Ctrl-C (default 1)"},

    // The fast way.
    {.id = O::kFast,
     .name = "fast",
     .commands = kSending,
     .section = S::kFast,
     .help = "every exchange of the run the fast way"},
    {.id = O::kTimeout,
     .name = "timeout",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 1,
     .max = kMaxWaitMs,
     .what = "a time-out in ms",
     .commands = kSending,
     .alsoWith = {C::kMonitor},
     .needsFast = true,
     .section = S::kFast,
     .help = "how long the first byte of a reply may take, {range} (default 1000): long enough "
             "for a slow controller, short enough to find a silent one soon",
     .alsoIn = S::kFind,
     .alsoHelp = "how long a probe waits for the first byte of its reply (find always goes the "
                 "fast way; default 100)"},
    {.id = O::kByteGap,
     .name = "byte-gap",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 1,
     .max = 1000,
     .what = "a byte gap in ms",
     .commands = kSending,
     .alsoWith = {C::kMonitor},
     .needsFast = true,
     .section = S::kFast,
     .help = "the longest silence inside a reply, after which it is judged as it stands, "
             "{range} (default 20): USB adapters hand bytes over in chunks up to their "
             "latency timer (16 ms by default) apart"},
    {.id = O::kRequestGap,
     .name = "request-gap",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 0,
     .max = kMaxWaitMs,
     .what = "a request gap in ms",
     .commands = kSending,
     .needsFast = true,
     .section = S::kFast,
     .help = "the least silence between a reply and the next request, {range} (default 0), "
             "for controllers that need a pause before they listen again"},
    {.id = O::kEcho,
     .name = "echo",
     .commands = kSending,
     .needsFast = true,
     .section = S::kFast,
     .help = "the adapter hears its own request (a 2-wire adapter without echo suppression): "
             "the echo is checked and taken off; one missing or different is \"echo missing\" "
             "or \"echo differs\" (status 2)"},

    // The monitor's own.
    {.id = O::kGap,
     .name = "gap",
     .kind = V::kNumber,
     .valueName = "MS",
     .min = 1,
     .max = 1000,
     .what = "a gap in ms",
     .commands = {C::kMonitor},
     .section = S::kMonitor,
     .help = "the silence that ends a frame, {range} (default 3.5 characters at the line's "
             "rate); it never ends a frame still short of its length, which waits for the "
             "byte gap"},
    {.id = O::kDuration,
     .name = "duration",
     .kind = V::kNumber,
     .valueName = "S",
     .min = 1,
     .max = 604800,  // a week
     .what = "a duration in seconds",
     .commands = {C::kMonitor},
     .section = S::kMonitor,
     .help = "listen S seconds, {range} (default until Ctrl-C)"},
    {.id = O::kPcap,
     .name = "pcap",
     .kind = V::kFile,
     .valueName = "FILE",
     .commands = {C::kMonitor},
     .section = S::kMonitor,
     .help = "save every frame heard to FILE as a pcap capture, which Wireshark decodes as "
             "MODBUS RTU with no option set (link type 252, dissector mbrtu; seven-byte frames "
             "and noise as data); written when listening ends"},
    {.id = O::kAuto,
     .name = "auto",
     .commands = {C::kMonitor},
     .section = S::kMonitor,
     .help = "both protocols at once: each frame as the protocol it checks in (default the "
             "seven-byte protocol, with -m MODBUS RTU)"},

    // The search's own.
    {.id = O::kIds,
     .name = "ids",
     .kind = V::kFind,
     .valueName = "A-B",
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "station IDs A to B (default 0-255 seven-byte, 1-247 MODBUS)"},
    {.id = O::kBauds,
     .name = "bauds",
     .kind = V::kFind,
     .valueName = "LIST|all",
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "rates, comma-separated (default the --baud rate)"},
    {.id = O::kFormats,
     .name = "formats",
     .kind = V::kFind,
     .valueName = "LIST|all",
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "line formats (default the --format)"},
    {.id = O::kProtocols,
     .name = "protocols",
     .kind = V::kFind,
     .valueName = "LIST",
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "seven-byte,modbus (default both, in that order)"},
    {.id = O::kProbe,
     .name = "probe",
     .kind = V::kFind,
     .valueName = "LIST",
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "R:REG, 3:ADDR, 4:ADDR or 17 (default R:128,3:0)"},
    {.id = O::kFirst,
     .name = "first",
     .kind = V::kFind,
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "end at the first device found"},
    {.id = O::kListen,
     .name = "listen",
     .kind = V::kFind,
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "send nothing: listen at each rate and format of --bauds and --formats for "
             "--dwell, and report the settings at which the frames heard check, with the "
             "stations heard (another master must be polling)"},
    {.id = O::kDwell,
     .name = "dwell",
     .kind = V::kFind,
     .valueName = "MS",
     .commands = {C::kFind},
     .section = S::kFind,
     .help = "how long --listen listens at each setting, 100..60000 (default 2000)"},

    // Output.
    {.id = O::kHex,
     .name = "hex",
     .commands = kEvery,
     .section = S::kOutput,
     .help = "register values as 0x%04X"},
    {.id = O::kType,
     .name = "type",
     .kind = V::kType,
     .valueName = "TYPE",
     .commands = {C::kRead},
     .section = S::kOutput,
     .help = "read: the registers decoded as the watch list decodes them, each value with its "
             "registers in hex beside it (128: 12.5 (0x4148 0x0000) for f32): u16, s16, hex16, "
             "bits16; u32, s32, f32 from each pair of registers (COUNT even, default 2; needs "
             "-m); fixed, the integer part at ADDRESS and the fraction (in 1/65536) at ADDRESS "
             "- 1, as a sample reads them; bit, with --function 1 or 2. --json and --csv give "
             "each value its own line, with \"value\" (null for NaN and the infinities), "
             "\"text\" and \"raw\""},
    {.id = O::kOrder,
     .name = "order",
     .kind = V::kOrder,
     .valueName = "ORDER",
     .commands = {C::kRead},
     .section = S::kOutput,
     .help = "the word order of u32, s32 and f32 over their two registers: ABCD (the high word "
             "first, the default), CDAB (the words swapped), BADC (the bytes of each word "
             "swapped), DCBA (both)"},
    {.id = O::kJson,
     .name = "json",
     .commands = kEvery,
     .section = S::kOutput,
     .help = "one JSON object per line: per exchange, sample, device or CRC; an exchange's "
             "\"response_ms\" is the time from the request sent to the reply's last byte, null "
             "without a reply"},
    {.id = O::kCsv,
     .name = "csv",
     .commands = kEvery,
     .section = S::kOutput,
     .help = "CSV (RFC 4180) with a header"},
    {.id = O::kQuiet,
     .name = "quiet",
     .shortName = 'q',
     .commands = kEvery,
     .section = S::kOutput,
     .help = "print nothing but errors"},
    {.id = O::kHelp,
     .name = "help",
     .shortName = 'h',
     .commands = kEvery,
     .section = S::kOutput,
     .help = "print this text"},
    {.id = O::kVersion,
     .name = "version",
     .commands = kEvery,
     .section = S::kOutput,
     .help = "print the version"},
};
// kOptionCount is the last OptionId plus one. This fails to compile when an enum value has no row,
// or when a row is added without an enum value; together with InIdOrder it pins exactly one row
// per id.
static_assert(std::size(kOptions) == kOptionCount);

// Why an option does not go with a command, where "only with ..." would not
// say it.
struct Refusal {
  // RefusalText matches both the option and the command exactly against these two fields.
  OptionId option;
  Command command;
  // Returned as the whole refusal text, in place of the generated "only with" list.
  std::string_view reason;
};

// Checked before the generic text. --modbus is left out of kEitherProtocol for modify and watch,
// and --repeat and --interval are left out of kRepeated for watch. Without these rows each of
// those pairs would only be told "only with ..." and not why.
constexpr Refusal kRefusals[] = {
    {O::kModbus, C::kModify, "modify is the seven-byte \"M\" frame; with MODBUS use write"},
    {O::kModbus, C::kWatch, "not with watch; the watch file sets the rows and the period"},
    {O::kRepeat, C::kWatch,
     "not with watch; the watch file sets the rows and the period (--cycles counts them)"},
    {O::kInterval, C::kWatch,
     "not with watch; the watch file sets the rows and the period (--cycles counts them)"},
};

// Every row where its id says, so that OptionOf is an index.
constexpr bool InIdOrder() {
  // Compares each row's position with its id. A row out of place, such as --hex listed before
  // --dwell, returns false and the static_assert below stops the build. The enum's order and the
  // table's order therefore have to be changed together.
  for (std::size_t k = 0; k < std::size(kOptions); ++k) {
    // OptionId gives no explicit values, so the cast yields the declared position: kBaud is 0 and
    // kVersion is 39.
    if (static_cast<std::size_t>(kOptions[k].id) != k) return false;
  }
  return true;
}
static_assert(InIdOrder());

}  // namespace

// A span over the static array, valid for the whole run, with its rows in OptionId order.
std::span<const OptionInfo> OptionTable() {
  return kOptions;
}

// A span over the static command rows, in the order the table lists them.
std::span<const CommandInfo> CommandTable() {
  return kCommands;
}

// A direct index, which the two static_asserts make correct for every named OptionId; id has to be
// one of the enum's named values.
const OptionInfo& OptionOf(OptionId id) {
  return kOptions[static_cast<std::size_t>(id)];
}

// A linear search over the command rows. When no row has the id, the read row is returned instead
// of failing, so a caller cannot tell a miss from read.
const CommandInfo& CommandOf(Command id) {
  for (const CommandInfo& c : kCommands) {
    if (c.id == id) return c;
  }
  return kCommands[0];  // kNone: only ever asked after a command was found
}

// An exact, case-sensitive comparison with each row's name. "read" finds the read row, while
// "Read" and "rea" give nullptr. A found pointer points into the static table and stays valid.
const CommandInfo* CommandNamed(std::string_view name) {
  for (const CommandInfo& c : kCommands) {
    if (c.name == name) return &c;
  }
  return nullptr;
}

// Prefers the short name: --modbus gives "-m", and --fast (shortName 0) gives "--fast". The braces
// select std::string's initializer_list constructor, which makes the two characters '-' and the
// short name.
std::string Spelling(OptionId id) {
  const OptionInfo& o = OptionOf(id);
  return o.shortName != 0 ? std::string{'-', o.shortName} : "--" + std::string(o.name);
}

// Names come out in kCommands order, whatever order the set was built in. Each name after the
// first is preceded by ", ", except the last, which gets last. For example, {read, write, sample}
// with " and " gives ", " at k=1 (2 != 3) and " and " at k=2, so "read, write and sample". Two
// names give "read and write", one gives just its name, and an empty set gives "".
std::string CommandList(CommandSet set, std::string_view last) {
  std::vector<std::string_view> names;
  for (const CommandInfo& c : kCommands) {
    if (set.Has(c.id)) names.push_back(c.name);
  }
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k > 0) list += k + 1 == names.size() ? last : ", ";
    list += names[k];
  }
  return list;
}

// Returns the precomputed set: every command but scan and crc.
CommandSet PortCommands() {
  return kOnPort;
}

// Recomputes the complement at each call instead of keeping a constant; with this table it holds
// scan and crc.
CommandSet PortlessCommands() {
  return WhereOnPort(false);
}

// A matching kRefusals row wins; otherwise the text lists option.commands. For example, --timeout
// with scan finds no row, and its commands are kSending, so the text reads "only with read, write,
// write-coils, modify, sample, find and watch". Commands in alsoWith, such as monitor for
// --timeout, are not named in that list.
std::string RefusalText(const OptionInfo& option, Command command) {
  for (const Refusal& r : kRefusals) {
    if (r.option == option.id && r.command == command) return std::string(r.reason);
  }
  return "only with " + CommandList(option.commands, " and ");
}

// Plain decimals of min and max: --id gives "0..255" and --repeat gives "0..2147483647". Rows that
// set neither get "0..0", so only kNumber rows have a meaningful range; --dwell, a kFind option,
// writes its 100..60000 into its help by hand.
std::string RangeText(const OptionInfo& option) {
  return std::to_string(option.min) + ".." + std::to_string(option.max);
}

// Joins the settable rates or the line formats with single spaces, giving the first entry none
// because list is still empty. link::kSettableRates and session::kLineFormats supply the values
// and their order; any other kind gives an empty string.
std::string ValueList(const OptionInfo& option) {
  std::string list;
  if (option.kind == V::kRate) {
    for (const std::uint32_t r : link::kSettableRates) {
      list += (list.empty() ? "" : " ") + std::to_string(r);
    }
  } else if (option.kind == V::kFormat) {
    for (const std::string_view f : session::kLineFormats) {
      list += (list.empty() ? "" : " ") + std::string(f);
    }
  }
  return list;
}

// Adds the space only when there are operands: find gives "find", and read gives "read ADDRESS
// [COUNT]".
std::string CommandForm(const CommandInfo& command) {
  return std::string(command.name) + (command.operands.empty() ? "" : " ") +
         std::string(command.operands);
}

}  // namespace pelk::cli
