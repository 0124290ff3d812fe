// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/options.h"

#include <algorithm>
#include <cctype>
#include <string_view>

#include "protocol/frames.h"
#include "session/line_choice.h"

namespace pelk::sim {
namespace {

// Upper bound on the bytes --stray may give; ParseStray rejects more than this, and the --stray
// error message quotes the same number.
constexpr std::size_t kMaxStray = 64;
// Upper bound shared by --delay and --pause, in milliseconds.
constexpr unsigned long kMaxMs = 600000;  // ten minutes: beyond any master's time-out
// A latency timer of a second already joins every exchange of a slow poll.
constexpr unsigned long kMaxChunkMs = 1000;

// "ff00", "ff 00" or "ff:00": byte by byte, two digits each.
bool ParseStray(const std::string& text, std::vector<std::uint8_t>& out) {
  // An empty result fails as well as one longer than kMaxStray, so at least one byte is needed; on
  // either failure out keeps what it held.
  std::vector<std::uint8_t> bytes = protocol::HexToBytes(text);
  if (bytes.empty() || bytes.size() > kMaxStray) return false;
  out = std::move(bytes);
  return true;
}

// "2,5,17": one station ID or more, each once.
bool ParseStations(const std::string& text, std::vector<std::uint8_t>& out, std::string& why) {
  // IDs are gathered here and moved into out only at the end, so out is untouched when any item
  // fails.
  std::vector<std::uint8_t> ids;
  std::size_t from = 0;
  for (;;) {
    const std::size_t comma = text.find(',', from);
    // When no comma is left, the count passed is npos and substr takes the rest; "2,5,17" yields
    // "2" (from 0, comma 1), "5" (from 2, comma 3), then "17". An empty item, as in "2,,5" or a
    // trailing comma, reaches ParseUnsigned as "" and fails there.
    const std::string item = text.substr(from, comma == std::string::npos ? comma : comma - from);
    unsigned long id = 0;
    // Each item may be decimal or 0x hexadecimal, as ParseUnsigned allows, and must be at most
    // 255.
    if (!ParseUnsigned(item, 255, id)) {
      why = "'" + item + "' is not a station ID 0..255";
      return false;
    }
    // The duplicate check is linear over what was already taken; the list can hold at most 256
    // distinct IDs.
    if (std::find(ids.begin(), ids.end(), id) != ids.end()) {
      why = "station " + item + " is named twice";
      return false;
    }
    ids.push_back(static_cast<std::uint8_t>(id));
    // The item just taken was the last one when no comma followed it.
    if (comma == std::string::npos) break;
    from = comma + 1;
  }
  out = std::move(ids);
  return true;
}

// The settable rates joined with ", ", for the --baud error message.
std::string RateList() {
  std::string list;
  for (std::uint32_t rate : link::kSettableRates)
    list += (list.empty() ? "" : ", ") + std::to_string(rate);
  return list;
}

// The line format names joined with ", ", for the --format error message.
std::string FormatList() {
  std::string list;
  for (std::string_view name : session::kLineFormats) {
    list += (list.empty() ? "" : ", ") + std::string(name);
  }
  return list;
}

}  // namespace

// Parsing stops as soon as the value passes max, so "256" with max 255 fails on its last digit,
// while leading zeros are accepted ("0005" is 5).
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
  std::size_t i = 0;
  int base = 10;
  // The 0x prefix counts only when a digit follows it; "0x" alone stays base 10 and then fails on
  // the 'x'.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  // Reached only for empty text, which fails rather than reading as 0.
  if (i == text.size()) return false;
  unsigned long v = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
      // Letters are folded to lower case first, so 'F' and 'f' both give 15; "0x1F" parses to 31.
      digit = static_cast<unsigned>(std::tolower(c) - 'a' + 10);
    } else {
      return false;
    }
    v = v * base + digit;
    if (v > max) return false;
  }
  value = v;
  return true;
}

// Every option named here has a branch in ParseOptions, which also takes -h for --help.
std::string UsageText() {
  return "usage: pelk-sim [options]\n"
         "A simulated controller on a pseudo-terminal: it prints the device to type\n"
         "into pelk's port box and answers seven-byte and MODBUS RTU requests\n"
         "(functions 1 to 6, 15, 16, 17) as one or more stations. On each, holding\n"
         "register 128 and registers 156/155 (a fixed-point value, 156 the signed\n"
         "integer part, 155 the fraction in 1/65536) move.\n"
         "\n"
         "  --id N            station ID, 0..255 (default 2)\n"
         "  --stations LIST   several stations, e.g. 2,5,17 (instead of --id)\n"
         "  --map FILE        what the stations hold at start, as JSON, e.g.\n"
         "                    {\"2\": {\"holding\": {\"128\": 250}, \"coils\": {\"0\": 1}}}\n"
         "                    (tables holding, input, coils, discrete); a station\n"
         "                    named there is added\n"
         "  --strict          answer exception 2 for every address the map does\n"
         "                    not name (needs --map)\n"
         "  --echo            send every request back before the reply, as a\n"
         "                    2-wire adapter without echo suppression does\n"
         "  --pace            take as long as the line would at the rate and\n"
         "                    format set on the pseudo-terminal\n"
         "  --baud RATE       answer only when the line is set to RATE (with --port:\n"
         "                    set the device to RATE)\n"
         "  --format F        answer only when the line is set to format F:\n"
         "                    N_81, O_81, E_81, N_82, O_82, E_82 (N and E look\n"
         "                    alike on a pseudo-terminal; with --port: set the\n"
         "                    device to F)\n"
         "  --garble          at other settings than these, send a few bytes of\n"
         "                    noise for each request instead of nothing\n"
         "  --delay MS        wait MS milliseconds before each reply\n"
         "  --pause-after K   pause after the first K bytes of each reply\n"
         "                    (stray bytes counted)\n"
         "  --pause MS        length of that pause (default 0)\n"
         "  --bad-check       corrupt the checksum or CRC of every reply\n"
         "  --silent          never answer (writes still take effect)\n"
         "  --stray HEX       send these bytes before every reply, e.g. ff00\n"
         "                    (1..64 bytes, two hex digits each)\n"
         "  --exception CODE  answer every MODBUS request with exception CODE, 1..255\n"
         "  --ack-writes      answer seven-byte writes like a read\n"
         "  --link PATH       also make PATH a symbolic link to the device\n"
         "                    (an existing symbolic link there is replaced)\n"
         "  --port DEVICE     answer on the serial device DEVICE instead of a\n"
         "                    pseudo-terminal, opened exclusively and set to --baud\n"
         "                    and --format (default 9600 N_81); its settings are set\n"
         "                    back at the end. A hang-up of the device ends pelk-sim\n"
         "                    with status 1\n"
         "  --rs485           on --port, switch on the driver's RS-485 mode (the\n"
         "                    driver raises RTS while it sends); a driver without one\n"
         "                    is named, and pelk-sim serves without it\n"
         "  --bus             make a second pseudo-terminal that listens to the line:\n"
         "                    it hears every request and answer, in order and (with\n"
         "                    --pace) when the line carried them, and noise where it\n"
         "                    is set to another rate or format than the master's;\n"
         "                    what is written to it is dropped\n"
         "  --chunk MS        hand the listener its bytes together every MS\n"
         "                    milliseconds, as a USB adapter's latency timer does\n"
         "                    (1..1000; needs --bus)\n"
         "  --noise           now and then a burst of 1 to 6 random bytes between\n"
         "                    frames, for the listener only (needs --bus)\n"
         "  --seed N          the noise's seed, 0..4294967295: the same seed, the\n"
         "                    same noise (default: from the clock; needs --noise)\n"
         "  --tcp PORT        also serve MODBUS TCP on PORT (0: a free port, printed):\n"
         "                    every station as a unit ID, several clients at once\n"
         "  --rtu-tcp PORT    also serve both protocols over TCP on PORT, their bytes\n"
         "                    as on the line, as a transparent serial server does\n"
         "  --listen ADDRESS  the address where --tcp and --rtu-tcp listen (default\n"
         "                    127.0.0.1; ::1 for IPv6; no names)\n"
         "  --gateway         over MODBUS TCP, answer exception 11 for a unit ID that\n"
         "                    is no station, as a gateway whose target is silent\n"
         "  --wrong-tid       over MODBUS TCP, answer with the previous transaction\n"
         "                    ID (one less for the first request of a connection)\n"
         "  --quiet           do not print the traffic\n"
         "  --help            print this text\n"
         "\n"
         "Numbers are decimal or 0x-prefixed hexadecimal. Each request and answer is\n"
         "printed in hex after the seconds since start, with the client's address\n"
         "over TCP. The faults act over TCP too; over MODBUS TCP --bad-check writes a\n"
         "length one short into the header, which has no check, and --stray bytes\n"
         "go before the header. --pace, --echo's timing, --baud, --format and\n"
         "--garble are the pseudo-terminal's; --echo also echoes over --rtu-tcp.\n"
         "After the device, one line names each network port served, e.g.\n"
         "  pelk-sim: MODBUS TCP on tcp://127.0.0.1:5020\n"
         "With --port the first line names the device and its settings instead:\n"
         "  pelk-sim: stations on /dev/ttyUSB0 at 19200 E_81\n"
         "With --bus the first two lines name the master's device and the listener's:\n"
         "  pelk-sim: master /dev/pts/3\n"
         "  pelk-sim: listener /dev/pts/4\n"
         "and each burst of --noise is printed after noise.\n"
         "Ctrl-C or SIGTERM ends it.\n"
         "Exit status: 0 when ended so, 2 for a bad command line, 64 for a bad\n"
         "map file, 1 when the pseudo-terminal, the link or a listening socket\n"
         "cannot be made, or the device of --port cannot be opened or set, or\n"
         "hangs up.\n";
}

// Everything is built in a local Options and copied out only after every check has passed, so on
// failure the caller's options are untouched. Later options win over earlier ones: --id after
// --stations sets the station list back to that one ID.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  Options o;
  bool listenGiven = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    // Only arguments starting with "--" are split at their first '=', so a value may itself
    // contain '='; "-h=1" is not split and ends as an unknown option.
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    // An inline value is used as given, even when empty ("--delay=" then fails as a number).
    // Otherwise the next argument is consumed whatever it looks like, so "--link --quiet" makes
    // the link path "--quiet".
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    // ParseUnsigned enforces max; min is checked here, which is how --exception and --chunk
    // exclude 0.
    auto number = [&](unsigned long min, unsigned long max, unsigned long& v) {
      if (!takeValue()) return false;
      if (!ParseUnsigned(value, max, v) || v < min) {
        error = name + ": '" + value + "' is not a number in " + std::to_string(min) + ".." +
                std::to_string(max);
        return false;
      }
      return true;
    };
    // Flags take no inline value, so "--echo=1" fails instead of being read as true.
    auto flag = [&]() {
      if (!inlineValue) return true;
      error = name + " takes no value";
      return false;
    };

    // Scratch number shared by the branches; each branch narrows it to its field's type after the
    // range check.
    unsigned long v = 0;
    if (name == "--help" || name == "-h") {
      if (!flag()) return false;
      o.help = true;
    } else if (name == "--id") {
      if (!number(0, 255, v)) return false;
      o.id = static_cast<std::uint8_t>(v);
      // --id replaces any earlier station list with this one ID.
      o.stations = {o.id};
    } else if (name == "--stations") {
      if (!takeValue()) return false;
      std::string why;
      if (!ParseStations(value, o.stations, why)) {
        error = name + ": " + why;
        return false;
      }
      // ParseStations succeeds only with at least one ID, so front() always has an element here.
      o.id = o.stations.front();
    } else if (name == "--map") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = name + " needs a file";
        return false;
      }
      o.mapPath = value;
    } else if (name == "--baud") {
      if (!takeValue()) return false;
      const auto* end = std::end(link::kSettableRates);
      // The rate is read as a 32-bit number first and then must be one of the settable rates; 9601
      // parses but is rejected.
      if (!ParseUnsigned(value, 0xFFFFFFFFul, v) ||
          std::find(std::begin(link::kSettableRates), end, v) == end) {
        error = name + ": '" + value + "' is not one of " + RateList();
        return false;
      }
      o.listening.baudRate = static_cast<std::uint32_t>(v);
    } else if (name == "--format") {
      if (!takeValue()) return false;
      // An empty result means the name is not a known format and becomes the error below.
      o.listening.format = session::LineFromValues(9600, value);
      if (!o.listening.format) {
        error = name + ": '" + value + "' is not one of " + FormatList();
        return false;
      }
    } else if (name == "--strict") {
      if (!flag()) return false;
      o.strict = true;
    } else if (name == "--echo") {
      if (!flag()) return false;
      o.echo = true;
    } else if (name == "--pace") {
      if (!flag()) return false;
      o.pace = true;
    } else if (name == "--garble") {
      if (!flag()) return false;
      o.garble = true;
    } else if (name == "--delay") {
      if (!number(0, kMaxMs, v)) return false;
      o.faults.replyDelayMs = static_cast<std::uint32_t>(v);
    } else if (name == "--pause-after") {
      if (!number(0, 255, v)) return false;
      // At most 255 bytes into a reply before the pause.
      o.faults.pauseAfterByte = static_cast<int>(v);
    } else if (name == "--pause") {
      if (!number(0, kMaxMs, v)) return false;
      o.faults.pauseMs = static_cast<std::uint32_t>(v);
    } else if (name == "--exception") {
      if (!number(1, 255, v)) return false;
      o.faults.forcedException = static_cast<std::uint8_t>(v);
    } else if (name == "--stray") {
      if (!takeValue()) return false;
      // On failure o.faults.stray keeps its old value, but the whole parse fails anyway.
      if (!ParseStray(value, o.faults.stray)) {
        error = name + ": '" + value + "' is not 1.." + std::to_string(kMaxStray) +
                " bytes of two hex digits";
        return false;
      }
    } else if (name == "--link") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = name + " needs a path";
        return false;
      }
      o.linkPath = value;
    } else if (name == "--port") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = name + " needs a device";
        return false;
      }
      o.portPath = value;
    } else if (name == "--rs485") {
      if (!flag()) return false;
      o.rs485 = true;
    } else if (name == "--bus") {
      if (!flag()) return false;
      o.bus = true;
    } else if (name == "--chunk") {
      // Zero is kept out because a chunkMs of 0 means --chunk was not given, which the --bus check
      // below relies on.
      if (!number(1, kMaxChunkMs, v)) return false;
      o.chunkMs = static_cast<std::uint32_t>(v);
    } else if (name == "--noise") {
      if (!flag()) return false;
      o.noise = true;
    } else if (name == "--seed") {
      if (!number(0, 0xFFFFFFFFul, v)) return false;
      o.seed = static_cast<std::uint32_t>(v);
    } else if (name == "--bad-check") {
      if (!flag()) return false;
      o.faults.badCheck = true;
    } else if (name == "--silent") {
      if (!flag()) return false;
      o.faults.silent = true;
    } else if (name == "--ack-writes") {
      if (!flag()) return false;
      o.faults.ackWrites = true;
    } else if (name == "--tcp" || name == "--rtu-tcp") {
      // Port 0 is accepted and means a free port is picked when listening.
      if (!number(0, 65535, v)) return false;
      (name == "--tcp" ? o.tcpPort : o.rtuTcpPort) = static_cast<std::uint16_t>(v);
    } else if (name == "--listen") {
      if (!takeValue()) return false;
      if (value.empty()) {
        error = name + " needs an address";
        return false;
      }
      o.listenAddress = value;
      listenGiven = true;
    } else if (name == "--gateway") {
      if (!flag()) return false;
      o.gateway = true;
    } else if (name == "--wrong-tid") {
      if (!flag()) return false;
      o.wrongTid = true;
    } else if (name == "--quiet") {
      if (!flag()) return false;
      o.quiet = true;
    } else {
      // An argument starting with '-' is reported as an unknown option, anything else as an
      // unknown argument: "foo" gives "unknown argument foo (see --help)".
      error = "unknown " + std::string(name.rfind("-", 0) == 0 ? "option " : "argument ") + name +
              " (see --help)";
      return false;
    }
  }
  // The checks that tie options together run after the loop, so the order of options on the
  // command line does not matter to them.
  if (o.strict && o.mapPath.empty()) {
    error = "--strict needs --map: without one no address would answer";
    return false;
  }
  // listening.any() holds when neither --baud nor --format was given, and then there is no other
  // setting to garble at.
  if (o.garble && o.listening.any()) {
    error = "--garble needs --baud or --format: without them every line is heard";
    return false;
  }
  if (o.rs485 && o.portPath.empty()) {
    error = "--rs485 needs --port: a pseudo-terminal has no RS-485 mode";
    return false;
  }
  // When several conflict with --port, only the first of --bus, --garble and --link is named.
  if (!o.portPath.empty() && (o.bus || o.garble || !o.linkPath.empty())) {
    error = std::string(o.bus      ? "--bus"
                        : o.garble ? "--garble"
                                   : "--link") +
            " acts on the pseudo-terminal that --port replaces";
    return false;
  }
  // chunkMs is nonzero only when --chunk was given, since its range starts at 1.
  if ((o.chunkMs != 0 || o.noise) && !o.bus) {
    error = std::string(o.noise ? "--noise" : "--chunk") +
            " needs --bus: it acts on the listener's pseudo-terminal";
    return false;
  }
  // This tests whether a seed is present, not its value, so "--seed 0" without --noise is rejected
  // too.
  if (o.seed && !o.noise) {
    error = "--seed needs --noise: it seeds the noise";
    return false;
  }
  if (listenGiven && !o.tcpPort && !o.rtuTcpPort) {
    error = "--listen needs --tcp or --rtu-tcp: nothing listens unless asked";
    return false;
  }
  if ((o.gateway || o.wrongTid) && !o.tcpPort) {
    error = std::string(o.gateway ? "--gateway" : "--wrong-tid") +
            " needs --tcp: it acts on MODBUS TCP only";
    return false;
  }
  // Two ports of 0 pass, since each listener gets a free port of its own; the same nonzero port
  // twice, as in --tcp 5020 --rtu-tcp 5020, fails.
  if (o.tcpPort && o.rtuTcpPort && *o.tcpPort != 0 && *o.tcpPort == *o.rtuTcpPort) {
    error = "--tcp and --rtu-tcp name the same port " + std::to_string(*o.tcpPort);
    return false;
  }
  options = std::move(o);
  return true;
}

}  // namespace pelk::sim
