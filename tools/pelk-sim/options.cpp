// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/options.h"

#include <cctype>

#include "protocol/frames.h"

namespace pelk::sim {
namespace {

constexpr std::size_t kMaxStray = 64;
constexpr unsigned long kMaxMs = 600000;  // ten minutes: beyond any master's time-out

// Decimal, or hexadecimal with 0x. No sign, no trailing text.
bool ParseUnsigned(const std::string& text, unsigned long max, unsigned long& value) {
  std::size_t i = 0;
  int base = 10;
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  if (i == text.size()) return false;
  unsigned long v = 0;
  for (; i < text.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    unsigned digit;
    if (std::isdigit(c)) {
      digit = c - '0';
    } else if (base == 16 && std::isxdigit(c)) {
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

// "ff00", "ff 00" or "ff:00": byte by byte, two digits each.
bool ParseStray(const std::string& text, std::vector<std::uint8_t>& out) {
  std::vector<std::uint8_t> bytes = protocol::HexToBytes(text);
  if (bytes.empty() || bytes.size() > kMaxStray) return false;
  out = std::move(bytes);
  return true;
}

}  // namespace

std::string UsageText() {
  return "usage: pelk-sim [options]\n"
         "A simulated controller on a pseudo-terminal: it prints the device to type\n"
         "into pelk's port box and answers seven-byte and MODBUS RTU requests\n"
         "(functions 3, 6, 16). Register 128 and registers 156/155 (a fixed-point\n"
         "value, 156 the signed integer part, 155 the fraction in 1/65536) move.\n"
         "\n"
         "  --id N            station ID, 0..255 (default 2)\n"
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
         "  --quiet           do not print the traffic\n"
         "  --help            print this text\n"
         "\n"
         "Numbers are decimal or 0x-prefixed hexadecimal. Each request and answer is\n"
         "printed in hex after the seconds since start. Ctrl-C or SIGTERM ends it.\n"
         "Exit status: 0 when ended so, 2 for a bad command line, 1 when the\n"
         "pseudo-terminal or the link cannot be made.\n";
}

bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error) {
  Options o;
  for (std::size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    std::string value;
    bool inlineValue = false;
    if (const auto eq = name.find('='); name.rfind("--", 0) == 0 && eq != std::string::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
      inlineValue = true;
    }
    auto takeValue = [&]() {
      if (inlineValue) return true;
      if (i + 1 >= args.size()) {
        error = name + " needs a value";
        return false;
      }
      value = args[++i];
      return true;
    };
    auto number = [&](unsigned long min, unsigned long max, unsigned long& v) {
      if (!takeValue()) return false;
      if (!ParseUnsigned(value, max, v) || v < min) {
        error = name + ": '" + value + "' is not a number in " + std::to_string(min) + ".." +
                std::to_string(max);
        return false;
      }
      return true;
    };
    auto flag = [&]() {
      if (!inlineValue) return true;
      error = name + " takes no value";
      return false;
    };

    unsigned long v = 0;
    if (name == "--help" || name == "-h") {
      if (!flag()) return false;
      o.help = true;
    } else if (name == "--id") {
      if (!number(0, 255, v)) return false;
      o.id = static_cast<std::uint8_t>(v);
    } else if (name == "--delay") {
      if (!number(0, kMaxMs, v)) return false;
      o.faults.replyDelayMs = static_cast<std::uint32_t>(v);
    } else if (name == "--pause-after") {
      if (!number(0, 255, v)) return false;
      o.faults.pauseAfterByte = static_cast<int>(v);
    } else if (name == "--pause") {
      if (!number(0, kMaxMs, v)) return false;
      o.faults.pauseMs = static_cast<std::uint32_t>(v);
    } else if (name == "--exception") {
      if (!number(1, 255, v)) return false;
      o.faults.forcedException = static_cast<std::uint8_t>(v);
    } else if (name == "--stray") {
      if (!takeValue()) return false;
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
    } else if (name == "--bad-check") {
      if (!flag()) return false;
      o.faults.badCheck = true;
    } else if (name == "--silent") {
      if (!flag()) return false;
      o.faults.silent = true;
    } else if (name == "--ack-writes") {
      if (!flag()) return false;
      o.faults.ackWrites = true;
    } else if (name == "--quiet") {
      if (!flag()) return false;
      o.quiet = true;
    } else {
      error = "unknown " + std::string(name.rfind("-", 0) == 0 ? "option " : "argument ") + name +
              " (see --help)";
      return false;
    }
  }
  options = std::move(o);
  return true;
}

}  // namespace pelk::sim
