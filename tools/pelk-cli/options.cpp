// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/options.h"

#include <algorithm>
#include <array>
#include <string_view>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "text/text_rules.h"
#include "tools/pelk-cli/out_text.h"

#ifndef PELK_CLI_VERSION
#error "PELK_CLI_VERSION must come from the build (the project version)"
#endif

namespace pelk::cli {

namespace {

// "110 300 ... 115200": the rates the port can be set to.
std::string RateList() {
  std::string list;
  for (std::uint32_t r : link::kSettableRates)
    list += (list.empty() ? "" : " ") + std::to_string(r);
  return list;
}

// "ABCD, CDAB, BADC, DCBA"
std::string OrderNames() {
  std::string names;
  for (const watch::Order o :
       {watch::Order::kABCD, watch::Order::kCDAB, watch::Order::kBADC, watch::Order::kDCBA}) {
    names += (names.empty() ? "" : ", ") + std::string(watch::OrderName(o));
  }
  return names;
}

constexpr int kMaxPasses = 500;
constexpr int kMaxSamples = 1000000;
constexpr std::int64_t kMaxIntervalMs = 86400000;  // a day
constexpr std::size_t kMaxValues = 4;              // the window's four value boxes
constexpr std::int64_t kMaxWaitMs = 60000;         // --timeout, --request-gap, --settle
constexpr std::int64_t kMaxByteGapMs = 1000;

enum class Opt {
  kBaud,
  kFormat,
  kId,
  kModbus,
  kLower,
  kPasses,
  kRepeat,
  kInterval,
  kHex,
  kJson,
  kCsv,
  kQuiet,
  kHelp,
  kVersion,
  kLog,
  kRs485,
  kOpenTest,
  kFast,
  kTimeout,
  kByteGap,
  kRequestGap,
  kEcho,
  kSettle,
  kFunction,
  kFind,  // the find command's own (find_command.h)
  kCycles,
  kType,
  kOrder,
};

struct OptionSpec {
  std::string_view name;  // long name without "--"
  char shortName;         // 0: none
  const char* valueName;  // nullptr: a flag
  Opt opt;
};

constexpr OptionSpec kOptions[] = {
    {"baud", 'b', "RATE", Opt::kBaud},
    {"format", 'f', "FORMAT", Opt::kFormat},
    {"id", 'i', "N", Opt::kId},
    {"modbus", 'm', nullptr, Opt::kModbus},
    {"lower", 0, nullptr, Opt::kLower},
    {"passes", 'p', "N", Opt::kPasses},
    {"repeat", 0, "N", Opt::kRepeat},
    {"interval", 0, "MS", Opt::kInterval},
    {"hex", 0, nullptr, Opt::kHex},
    {"json", 0, nullptr, Opt::kJson},
    {"csv", 0, nullptr, Opt::kCsv},
    {"quiet", 'q', nullptr, Opt::kQuiet},
    {"help", 'h', nullptr, Opt::kHelp},
    {"version", 0, nullptr, Opt::kVersion},
    {"log", 0, "FILE", Opt::kLog},
    {"rs485", 0, nullptr, Opt::kRs485},
    {"open-test", 0, nullptr, Opt::kOpenTest},
    {"fast", 0, nullptr, Opt::kFast},
    {"timeout", 0, "MS", Opt::kTimeout},
    {"byte-gap", 0, "MS", Opt::kByteGap},
    {"request-gap", 0, "MS", Opt::kRequestGap},
    {"echo", 0, nullptr, Opt::kEcho},
    {"settle", 0, "MS", Opt::kSettle},
    {"function", 0, "N", Opt::kFunction},
    {"ids", 0, "A-B", Opt::kFind},
    {"bauds", 0, "LIST", Opt::kFind},
    {"formats", 0, "LIST", Opt::kFind},
    {"protocols", 0, "LIST", Opt::kFind},
    {"probe", 0, "LIST", Opt::kFind},
    {"first", 0, nullptr, Opt::kFind},
    {"cycles", 0, "N", Opt::kCycles},
    {"type", 0, "TYPE", Opt::kType},
    {"order", 0, "ORDER", Opt::kOrder},
};

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// An operand, not an option: "-" alone, anything without a leading '-', and
// negative numbers.
bool IsOperand(const std::string& a) {
  return a.size() < 2 || a[0] != '-' || IsDigit(a[1]);
}

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  ParseResult Run() {
    ParseResult r;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    for (i_ = 0; i_ < args_.size() && !error_; ++i_) {
      const std::string& a = args_[i_];
      if (optionsEnded || IsOperand(a)) {
        operands.push_back(a);
      } else if (a == "--") {
        optionsEnded = true;
      } else if (a.starts_with("--")) {
        LongOption(a);
      } else {
        ShortOptions(a);
      }
      if (o_.help || o_.version) break;
    }
    if (!error_ && !o_.help && !o_.version) Operands(operands);
    if (!error_ && !o_.help && !o_.version) CrossChecks();
    r.options = std::move(o_);
    r.error = std::move(error_);
    return r;
  }

 private:
  void Fail(std::string argument, std::string text) {
    if (!error_) error_ = UsageError{std::move(argument), std::move(text)};
  }

  // ---- options ----

  void LongOption(const std::string& a) {
    const std::size_t eq = a.find('=');
    const std::string_view name =
        std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const OptionSpec* found = nullptr;
    std::string candidates;
    for (const OptionSpec& entry : kOptions) {
      if (entry.name == name) {
        found = &entry;
        candidates.clear();
        break;
      }
      // A prefix of a general option stays that option ("--form", "--ba").
      if (entry.opt == Opt::kFind && found != nullptr && found->opt != Opt::kFind) continue;
      if (!name.empty() && entry.name.starts_with(name)) {
        candidates += (candidates.empty() ? "--" : ", --") + std::string(entry.name);
        found = found == nullptr ? &entry : found;
      }
    }
    const std::string typed = a.substr(0, eq);
    if (found == nullptr) return Fail(typed, "unknown option " + Quoted(typed) + " (see --help)");
    if (candidates.find(',') != std::string::npos) {
      return Fail(typed, "ambiguous option " + Quoted(typed) + " (" + candidates + ")");
    }
    if (found->valueName == nullptr) {
      if (eq != std::string::npos) return Fail(typed, typed + " takes no value");
      return Apply(*found, typed, "");
    }
    if (eq != std::string::npos) return Apply(*found, typed, a.substr(eq + 1));
    TakeNext(*found, typed);
  }

  void ShortOptions(const std::string& a) {
    for (std::size_t j = 1; j < a.size() && !error_; ++j) {
      const std::string typed = std::string("-") + a[j];
      const OptionSpec* found = nullptr;
      for (const OptionSpec& entry : kOptions) {
        if (entry.shortName != 0 && entry.shortName == a[j]) found = &entry;
      }
      if (found == nullptr) return Fail(typed, "unknown option " + Quoted(typed) + " (see --help)");
      if (found->valueName == nullptr) {
        Apply(*found, typed, "");
        if (o_.help) return;
        continue;
      }
      // The rest of the argument is the value ("-b9600"), else the next one.
      if (j + 1 < a.size()) return Apply(*found, typed, a.substr(j + 1));
      return TakeNext(*found, typed);
    }
  }

  void TakeNext(const OptionSpec& entry, const std::string& typed) {
    if (i_ + 1 >= args_.size())
      return Fail(typed, typed + " needs a value (" + entry.valueName + ")");
    Apply(entry, typed, args_[++i_]);
  }

  // value as a whole number in [min, max], in the window's number forms.
  bool Ranged(const std::string& typed, const std::string& value, std::int64_t min,
              std::int64_t max, const char* what, std::int64_t& out) {
    const std::optional<std::int32_t> n = text::ParseInteger(value);
    if (!n || *n < min || *n > max) {
      Fail(typed, typed + " " + Quoted(value) + ": not " + what + " " + std::to_string(min) + ".." +
                      std::to_string(max));
      return false;
    }
    out = *n;
    return true;
  }

  void Apply(const OptionSpec& entry, const std::string& typed, const std::string& value) {
    std::int64_t n = 0;
    switch (entry.opt) {
      case Opt::kBaud: {
        const std::optional<std::int32_t> rate = text::ParseInteger(value);
        if (!rate ||
            std::find(std::begin(link::kSettableRates), std::end(link::kSettableRates),
                      static_cast<std::uint32_t>(*rate)) == std::end(link::kSettableRates)) {
          return Fail(typed, typed + " " + Quoted(value) + ": not a rate the port can be set to (" +
                                 RateList() + ")");
        }
        baud_ = static_cast<std::uint32_t>(*rate);
        o_.baudGiven = true;
        break;
      }
      case Opt::kFormat: {
        const auto& f = session::kLineFormats;
        if (std::find(f.begin(), f.end(), value) == f.end()) {
          return Fail(typed, typed + " " + Quoted(value) +
                                 ": not a line format (O_81 O_82 E_81 E_82 N_81 N_82)");
        }
        format_ = value;
        o_.formatGiven = true;
        break;
      }
      case Opt::kId:
        if (Ranged(typed, value, 0, 255, "a station ID", n)) o_.id = static_cast<std::uint8_t>(n);
        break;
      case Opt::kPasses:
        if (Ranged(typed, value, 1, kMaxPasses, "a number of receive passes", n))
          o_.passes = static_cast<int>(n);
        break;
      case Opt::kRepeat:
        if (Ranged(typed, value, 0, INT32_MAX, "a repeat count", n))
          o_.repeat = static_cast<std::uint32_t>(n);
        repeatAs_ = typed;
        break;
      case Opt::kInterval:
        if (Ranged(typed, value, 0, kMaxIntervalMs, "an interval in ms", n)) {
          o_.intervalMs = static_cast<std::uint32_t>(n);
        }
        repeatAs_ = repeatAs_.empty() ? typed : repeatAs_;
        break;
      case Opt::kModbus:
        o_.modbus = true;
        modbusAs_ = typed;
        break;
      case Opt::kLower:
        o_.lower = true;
        lowerAs_ = typed;
        break;
      case Opt::kHex:
        o_.hex = true;
        break;
      case Opt::kJson:
      case Opt::kCsv: {
        const bool json = entry.opt == Opt::kJson;
        if ((json && o_.csv) || (!json && o_.json)) {
          return Fail(typed, typed + ": not with " + (json ? "--csv" : "--json") + "; choose one");
        }
        (json ? o_.json : o_.csv) = true;
        break;
      }
      case Opt::kQuiet:
        o_.quiet = true;
        break;
      case Opt::kHelp:
        o_.help = true;
        break;
      case Opt::kVersion:
        o_.version = true;
        break;
      case Opt::kLog:
        if (value.empty()) return Fail(typed, typed + " needs a file name");
        o_.logPath = value;
        break;
      case Opt::kRs485:
        o_.rs485 = true;
        break;
      case Opt::kOpenTest:
        o_.openTest = true;
        openTestAs_ = typed;
        break;
      case Opt::kFast:
        o_.fast = true;
        fastAs_ = typed;
        break;
      case Opt::kTimeout:
        if (Ranged(typed, value, 1, kMaxWaitMs, "a time-out in ms", n)) {
          o_.timing.responseTimeoutMs = static_cast<std::uint32_t>(n);
          o_.find.timeoutMs = static_cast<std::uint32_t>(n);  // a probe's
        }
        fastOnlyAs_ = fastOnlyAs_.empty() ? typed : fastOnlyAs_;
        break;
      case Opt::kByteGap:
        if (Ranged(typed, value, 1, kMaxByteGapMs, "a byte gap in ms", n))
          o_.timing.byteGapMs = static_cast<std::uint32_t>(n);
        fastOnlyAs_ = fastOnlyAs_.empty() ? typed : fastOnlyAs_;
        break;
      case Opt::kRequestGap:
        if (Ranged(typed, value, 0, kMaxWaitMs, "a request gap in ms", n))
          o_.timing.requestGapMs = static_cast<std::uint32_t>(n);
        fastOnlyAs_ = fastOnlyAs_.empty() ? typed : fastOnlyAs_;
        break;
      case Opt::kEcho:
        o_.timing.echo = true;
        fastOnlyAs_ = fastOnlyAs_.empty() ? typed : fastOnlyAs_;
        break;
      case Opt::kSettle:
        if (Ranged(typed, value, 0, kMaxWaitMs, "a wait in ms", n))
          o_.settleMs = static_cast<std::uint32_t>(n);
        settleAs_ = typed;
        break;
      case Opt::kFunction:
        if (Ranged(typed, value, 1, 16, "a function", n))
          o_.function = static_cast<std::uint8_t>(n);
        functionAs_ = typed;
        break;
      case Opt::kType: {
        const std::optional<watch::Type> type = watch::TypeFromName(value);
        if (!type) {
          return Fail(typed,
                      typed + " " + Quoted(value) + ": not a type (" + watch::TypeNames() + ")");
        }
        o_.type = type;
        typeAs_ = typed;
        break;
      }
      case Opt::kOrder: {
        const std::optional<watch::Order> order = watch::OrderFromName(value);
        if (!order) {
          return Fail(typed,
                      typed + " " + Quoted(value) + ": not a word order (" + OrderNames() + ")");
        }
        o_.order = *order;
        orderAs_ = typed;
        break;
      }
      case Opt::kFind:
        if (auto problem = ApplyFindOption(o_.find, entry.name, typed, value))
          return Fail(typed, *problem);
        findAs_ = findAs_.empty() ? typed : findAs_;
        break;
      case Opt::kCycles:
        if (Ranged(typed, value, 0, INT32_MAX, "a number of cycles", n))
          o_.cycles = static_cast<std::uint32_t>(n);
        cyclesAs_ = typed;
        break;
    }
  }

  // ---- operands ----

  // A register value: a number that fits 16 bits, -32768..65535.
  bool Register(const char* role, const std::string& value, std::uint16_t& out) {
    std::optional<std::string> problem = text::NumberProblem(value);
    if (value.empty()) problem = "empty";
    if (problem) {
      Fail(value, std::string(role) + " " + Quoted(value) + ": " + *problem);
      return false;
    }
    out = static_cast<std::uint16_t>(*text::ParseInteger(value) & 0xFFFF);
    return true;
  }

  // A register address, 0..65535: a negative number would go out as an
  // address far from the one typed (-1 as 65535).
  bool Address(const std::string& value, std::uint16_t& out) {
    if (!Register("ADDRESS", value, out)) return false;
    if (*text::ParseInteger(value) < 0) {
      Fail(value, "ADDRESS " + Quoted(value) + ": not an address 0..65535");
      return false;
    }
    return true;
  }

  bool Count(const char* role, const std::string& value, std::int64_t min, std::int64_t max,
             std::int64_t& out) {
    const std::optional<std::int32_t> n = text::ParseInteger(value);
    if (!n || *n < min || *n > max) {
      Fail(value, std::string(role) + " " + Quoted(value) + ": not a number " +
                      std::to_string(min) + ".." + std::to_string(max));
      return false;
    }
    out = *n;
    return true;
  }

  void Missing(const char* role, const std::string& after) {
    Fail(role, std::string(role) + ": missing after " + Quoted(after) + " (see --help)");
  }

  void Unexpected(const std::vector<std::string>& ops, std::size_t from, const char* form) {
    if (ops.size() > from) {
      Fail(ops[from], "unexpected argument " + Quoted(ops[from]) + " (" + form + ")");
    }
  }

  void Operands(const std::vector<std::string>& ops) {
    if (ops.empty()) {
      return Fail(
          "COMMAND",
          "COMMAND: missing; give PORT and read, write, write-coils, modify or sample, or scan, "
          "or crc "
          "(see --help)");
    }
    const std::string& first = ops[0];
    if (first == "scan") {
      o_.command = Command::kScan;
      return Unexpected(ops, 1, "scan takes no arguments");
    }
    if (first == "crc") {
      o_.command = Command::kCrc;
      if (ops.size() < 2) return Missing("BYTE", "crc");
      for (std::size_t k = 1; k < ops.size(); ++k) {
        std::int64_t b = 0;
        if (!Count("BYTE", ops[k], 0, 255, b)) return;
        o_.bytes.push_back(static_cast<std::uint8_t>(b));
      }
      return;
    }
    if (first == "read" || first == "write" || first == "write-coils" || first == "modify" ||
        first == "sample") {
      return Fail("PORT",
                  "PORT: missing before " + Quoted(first) + " (a port named so: ./" + first + ")");
    }
    if (first.empty()) return Fail("PORT", "PORT: empty name");
    o_.port = first;
    if (ops.size() < 2)
      return Fail("COMMAND", "COMMAND: missing after PORT " + Quoted(first) +
                                 " (read, write, write-coils, modify or sample)");
    const std::string& cmd = ops[1];
    if (cmd == "read") {
      o_.command = Command::kRead;
      if (ops.size() < 3) return Missing("ADDRESS", cmd);
      if (!Address(ops[2], o_.address)) return;
      if (ops.size() > 3) {
        const bool bits =
            o_.function == protocol::kMbReadCoils || o_.function == protocol::kMbReadDiscreteInputs;
        const std::int64_t most = bits ? protocol::kMbMaxReadBits : protocol::kMbMaxReadRegisters;
        std::int64_t count = 0;
        if (!Count("COUNT", ops[3], 1, most, count)) return;
        countGiven_ = ops[3];
        // A fixed value is two registers, on seven-byte too (one frame each).
        const bool fixed = o_.type == watch::Type::kFixed;
        if (count > 1 && !o_.modbus && !(fixed && count == 2)) {
          return Fail(ops[3], "COUNT " + Quoted(ops[3]) +
                                  ": a seven-byte read carries one register; more need -m");
        }
        if (count > static_cast<std::int64_t>(kMaxValues) && !o_.fast) {
          return Fail(ops[3], "COUNT " + Quoted(ops[3]) + ": 1 to 4 without --fast (up to " +
                                  std::to_string(most) + " with it)");
        }
        o_.count = static_cast<std::uint16_t>(count);
      }
      return Unexpected(ops, 4, "read ADDRESS [COUNT]");
    }
    if (cmd == "write") {
      o_.command = Command::kWrite;
      if (ops.size() < 3) return Missing("ADDRESS", cmd);
      if (!Address(ops[2], o_.address)) return;
      if (ops.size() < 4) return Missing("VALUE", ops[2]);
      const std::size_t most = o_.modbus && o_.fast ? protocol::kMbMaxWriteRegisters : kMaxValues;
      for (std::size_t k = 3; k < ops.size(); ++k) {
        if (o_.values.size() == most) {
          return Fail(ops[k], "VALUE " + Quoted(ops[k]) + ": a write takes 1 to " +
                                  std::to_string(most) + " values" +
                                  (o_.modbus && !o_.fast ? "; up to 123 with --fast" : ""));
        }
        std::uint16_t v = 0;
        if (!Register("VALUE", ops[k], v)) return;
        o_.values.push_back(v);
      }
      if (o_.values.size() > 1 && !o_.modbus) {
        return Fail(ops[4], "VALUE " + Quoted(ops[4]) +
                                ": a seven-byte write sends one value; 2 to 4 need -m");
      }
      return;
    }
    if (cmd == "write-coils") {
      o_.command = Command::kWriteCoils;
      if (ops.size() < 3) return Missing("ADDRESS", cmd);
      if (!Address(ops[2], o_.address)) return;
      if (ops.size() < 4) return Missing("COIL", ops[2]);
      for (std::size_t k = 3; k < ops.size(); ++k) {
        if (o_.coils.size() == protocol::kMbMaxWriteCoils) {
          return Fail(ops[k], "COIL " + Quoted(ops[k]) + ": a write takes 1 to " +
                                  std::to_string(protocol::kMbMaxWriteCoils) + " coils");
        }
        if (ops[k] != "0" && ops[k] != "1") {
          return Fail(ops[k], "COIL " + Quoted(ops[k]) + ": not 0 (off) or 1 (on)");
        }
        o_.coils.push_back(ops[k] == "1");
      }
      return;
    }
    if (cmd == "modify") {
      o_.command = Command::kModify;
      if (ops.size() < 3) return Missing("ADDRESS", cmd);
      if (!Address(ops[2], o_.address)) return;
      if (ops.size() < 4) return Missing("VALUE", ops[2]);
      std::uint16_t v = 0;
      if (!Register("VALUE", ops[3], v)) return;
      o_.values.push_back(v);
      return Unexpected(ops, 4, "modify ADDRESS VALUE");
    }
    if (cmd == "find") {
      o_.command = Command::kFind;
      return Unexpected(ops, 2, "find takes options only");
    }
    if (cmd == "sample") {
      o_.command = Command::kSample;
      if (ops.size() > 2) {
        std::int64_t n = 0;
        if (!Count("SAMPLES", ops[2], 1, kMaxSamples, n)) return;
        o_.samples = static_cast<int>(n);
      }
      return Unexpected(ops, 3, "sample [SAMPLES]");
    }
    if (cmd == "watch") {
      o_.command = Command::kWatch;
      if (ops.size() < 3) return Missing("FILE", cmd);
      if (ops[2].empty()) return Fail("FILE", "FILE: empty name");
      o_.watchFile = ops[2];
      return Unexpected(ops, 3, "watch FILE");
    }
    Fail(cmd, "unknown command " + Quoted(cmd) +
                  " (read, write, write-coils, modify, sample; scan and crc take no PORT)");
  }

  void CrossChecks() {
    const Command c = o_.command;
    if (!lowerAs_.empty() && c != Command::kRead && c != Command::kWrite) {
      return Fail(lowerAs_, lowerAs_ + ": only with read and write");
    }
    if (!lowerAs_.empty() && o_.modbus) {
      return Fail(lowerAs_, lowerAs_ + ": the lower-case letters are seven-byte frames; not with " +
                                modbusAs_);
    }
    if (c == Command::kModify && o_.modbus) {
      return Fail(modbusAs_,
                  modbusAs_ + ": modify is the seven-byte \"M\" frame; with MODBUS use write");
    }
    if (!cyclesAs_.empty() && c != Command::kWatch) {
      return Fail(cyclesAs_, cyclesAs_ + ": only with watch");
    }
    if (c == Command::kWatch && (!repeatAs_.empty() || !modbusAs_.empty())) {
      const std::string& as = repeatAs_.empty() ? modbusAs_ : repeatAs_;
      return Fail(as, as + ": not with watch; the watch file sets the rows and the period" +
                          (repeatAs_.empty() ? "" : " (--cycles counts them)"));
    }
    if (!openTestAs_.empty() && c != Command::kScan) {
      return Fail(openTestAs_, openTestAs_ + ": only with scan");
    }
    if (!findAs_.empty() && c != Command::kFind) {
      return Fail(findAs_, findAs_ + ": only with find");
    }
    if (!repeatAs_.empty() && (c == Command::kFind || c == Command::kScan || c == Command::kCrc)) {
      return Fail(repeatAs_, repeatAs_ + ": only with read, write, modify and sample");
    }
    const bool onPort = c != Command::kScan && c != Command::kCrc;
    if (!fastAs_.empty() && !onPort) {
      return Fail(fastAs_, fastAs_ + ": only with read, write, write-coils, modify and sample");
    }
    if (!settleAs_.empty() && !onPort) {
      return Fail(settleAs_, settleAs_ + ": only with read, write, write-coils, modify and sample");
    }
    // The time-out, the gaps and the echo check are the fast way's: the
    // window's passes have no such settings.
    if (!fastOnlyAs_.empty() && !o_.fast && c != Command::kFind) {  // find is always fast
      return Fail(fastOnlyAs_, fastOnlyAs_ + ": only with --fast");
    }
    if (c == Command::kWriteCoils) {
      if (!o_.modbus) return Fail("write-coils", "write-coils: coils are MODBUS; needs -m");
      if (!o_.fast) return Fail("write-coils", "write-coils: only with --fast");
    }
    if (!functionAs_.empty()) {
      const std::uint8_t f = o_.function;
      if (c != Command::kRead && c != Command::kWrite) {
        return Fail(functionAs_, functionAs_ + ": only with read and write");
      }
      if (!o_.modbus) {
        return Fail(functionAs_, functionAs_ + ": MODBUS functions; needs -m");
      }
      if (c == Command::kRead && (f < 1 || f > 4)) {
        return Fail(functionAs_,
                    functionAs_ + " '" + std::to_string(f) + "': a read is function 1, 2, 3 or 4");
      }
      if (c == Command::kWrite && f != protocol::kMbWriteSingle &&
          f != protocol::kMbWriteMultiple) {
        return Fail(functionAs_,
                    functionAs_ + " '" + std::to_string(f) + "': a write is function 6 or 16");
      }
      if (c == Command::kWrite && f == protocol::kMbWriteSingle && o_.values.size() > 1) {
        return Fail(functionAs_, functionAs_ + " '6' writes one value; " +
                                     std::to_string(o_.values.size()) + " need 16");
      }
      if (BeyondTheWindow(o_) && !o_.fast) {
        return Fail(functionAs_, functionAs_ + " '" + std::to_string(f) + "': only with --fast");
      }
    }
    if (!TypeChecks()) return;
    // Both values were checked as they came; together they always make a line.
    o_.line = *session::LineFromValues(baud_, format_);
  }

  // --type and --order: what the read's registers can be decoded as, and
  // the COUNT that goes with the type. False after a refusal.
  bool TypeChecks() {
    const Command c = o_.command;
    const std::string& as = typeAs_.empty() ? orderAs_ : typeAs_;
    if (as.empty()) return true;
    if (c != Command::kRead) {
      Fail(as, as + ": only with read");
      return false;
    }
    if (!orderAs_.empty() && (!o_.type || !watch::Is32Bit(*o_.type))) {
      // An order that would do nothing is refused rather than ignored.
      Fail(orderAs_,
           orderAs_ + " '" + std::string(watch::OrderName(o_.order)) +
               "': the word order of the 32-bit types u32, s32 and f32" +
               (o_.type ? ", not of " + std::string(watch::TypeName(*o_.type)) : "; needs --type"));
      return false;
    }
    if (!o_.type) return true;
    const watch::Type type = *o_.type;
    const std::string named = typeAs_ + " '" + std::string(watch::TypeName(type)) + "'";
    const std::uint8_t function = FunctionOf(o_);
    const bool bits = watch::ReadsBits(function);
    if (type == watch::Type::kBit && !bits) {
      Fail(typeAs_, named + ": coils and discrete inputs; needs -m and --function 1 or 2");
      return false;
    }
    if (bits && type != watch::Type::kBit) {
      Fail(typeAs_,
           named + ": --function " + std::to_string(function) + " reads bits; use --type bit");
      return false;
    }
    if (!o_.modbus && watch::Is32Bit(type)) {
      Fail(typeAs_, named + ": the seven-byte protocol carries one register per frame (u16, " +
                        "s16, hex16, bits16, fixed); the 32-bit types need -m");
      return false;
    }
    if (watch::Is32Bit(type)) {
      if (countGiven_.empty()) {
        o_.count = 2;
      } else if (o_.count % 2 != 0) {
        Fail(typeAs_,
             named + " decodes the registers in pairs: COUNT " + Quoted(countGiven_) + " is odd");
        return false;
      }
    }
    if (type == watch::Type::kFixed) {
      if (!countGiven_.empty() && o_.count != 2) {
        Fail(typeAs_, named + " reads two registers, the integer part at ADDRESS and the " +
                          "fraction at ADDRESS - 1: COUNT " + Quoted(countGiven_) + " is not 2");
        return false;
      }
      if (o_.address == 0) {
        Fail(typeAs_, named + ": the fraction is read from ADDRESS - 1, and ADDRESS 0 has none");
        return false;
      }
      o_.count = 2;
    }
    return true;
  }

  const std::vector<std::string>& args_;
  std::size_t i_ = 0;
  Options o_;
  std::optional<UsageError> error_;
  std::uint32_t baud_ = 9600;
  std::string format_ = "O_81";
  // How the options that later checks refer to were typed.
  std::string modbusAs_, lowerAs_, repeatAs_, openTestAs_, fastAs_, fastOnlyAs_, settleAs_,
      functionAs_;
  std::string findAs_;
  std::string cyclesAs_;
  std::string typeAs_, orderAs_;
  std::string countGiven_;  // read's COUNT as typed; empty when none was
};

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

std::uint8_t FunctionOf(const Options& o) {
  if (!o.modbus) return 0;
  switch (o.command) {
    case Command::kRead:
      return o.function != 0 ? o.function : protocol::kMbReadHolding;
    case Command::kWrite:
      if (o.function != 0) return o.function;
      return o.values.size() == 1 ? protocol::kMbWriteSingle : protocol::kMbWriteMultiple;
    case Command::kWriteCoils:
      return o.coils.size() == 1 ? protocol::kMbWriteCoil : protocol::kMbWriteCoils;
    default:
      return 0;
  }
}

ReadRange ReadRangeOf(const Options& o) {
  if (o.modbus && o.type == watch::Type::kFixed) {
    return {static_cast<std::uint16_t>(o.address - 1), 2};
  }
  return {o.address, o.count};
}

bool BeyondTheWindow(const Options& o) {
  if (!o.modbus) return false;
  switch (o.command) {
    case Command::kRead:
      return FunctionOf(o) != protocol::kMbReadHolding || o.count > kMaxValues;
    case Command::kWrite:
      return o.values.size() > kMaxValues ||
             (o.values.size() == 1 && FunctionOf(o) == protocol::kMbWriteMultiple);
    case Command::kWriteCoils:
      return true;
    default:
      return false;
  }
}

std::string VersionText() {
  return "pelk-cli " PELK_CLI_VERSION "\n";
}

std::string UsageText() {
  return R"(usage: pelk-cli [options] PORT read ADDRESS [COUNT]
       pelk-cli [options] PORT write ADDRESS VALUE [VALUE...]
       pelk-cli [options] -m --fast PORT write-coils ADDRESS 0|1 [0|1...]
       pelk-cli [options] PORT modify ADDRESS VALUE
       pelk-cli [options] PORT sample [SAMPLES]
       pelk-cli [options] PORT find [--ids A-B] [--bauds LIST|all]
                [--formats LIST|all] [--protocols LIST] [--probe LIST]
                [--timeout MS] [--first]
       pelk-cli [options] PORT watch FILE [--cycles N]
       pelk-cli [options] scan [--open-test]
       pelk-cli [options] crc BYTE [BYTE...]

Reads and writes the 16-bit registers of a controller on a serial line, in the
controller's seven-byte protocol or as a MODBUS RTU master, with the bytes,
waits and judging of the pelk window.

Commands:
  read ADDRESS [COUNT]    read COUNT registers, 1..4 (default 1; 2..4 need -m);
                          with -m --fast up to 125, and with --function 1
                          (coils) or 2 (discrete inputs) up to 2000 bits
  write ADDRESS VALUE...  write 1..4 values: the seven-byte "W" frame (one
                          value), MODBUS function 6 (one) or 16 (2..4); with
                          -m --fast up to 123 values; with -m -i 0 a broadcast
                          to every station, which awaits no reply (status 0)
  write-coils ADDRESS 0|1...
                          switch coils off (0) or on (1): MODBUS function 5
                          for one, 15 for up to 1968; needs -m and --fast
  modify ADDRESS VALUE    send the seven-byte "M" frame
  sample [SAMPLES]        read the fixed-point value of registers 156 (integer
                          part) and 155 (fraction) SAMPLES times (default 200);
                          a sample takes its reads (3, or 4 where the integer
                          part moved meanwhile) and then waits 500 ms
  find                    search PORT for controllers: each station ID of
                          --ids probed in each protocol at each rate and
                          format; one line per device that answers (a
                          value, or the exception it replies)
  watch FILE              poll the rows of the watch file FILE once per its
                          period and print a line per cycle (name=value
                          pairs, name=? where a read failed); PORT '-'
                          takes the file's port; the file's baud and format
                          apply unless -b or -f is given
  scan                    list the serial devices with their descriptions,
                          without opening them, and say which ones this user
                          may not open; --open-test tries COM1..COM10,
                          ttyUSB0..9 and ttyACM0..9 first and lists those
                          that open
  crc BYTE...             the CRC-16 (MODBUS) of the bytes, each 0..255

PORT is COMn (/dev/ttyS<n-1>), a name under /dev such as ttyUSB0, or a path.
Numbers are decimal, or hex as $FF, xFF or 0xFF. Addresses are 0..65535;
values fit 16 bits: -32768..65535, or hex up to 0xFFFF. Register values show
as the window shows them, as signed 16-bit numbers (65535 reads back as -1),
the fraction register of a sample as 0..65535; --hex shows the 16 bits as
0x%04X (-1 as 0xFFFF), which write takes back.

Line and exchange:
  -b, --baud RATE      110 300 600 1200 2400 4800 9600 19200 38400 57600
                       115200 (default 9600)
  -f, --format FORMAT  O_81 O_82 E_81 E_82 N_81 N_82: parity (odd, even,
                       none), 8 data bits, stop bits (default O_81)
  -i, --id N           station ID, 0..255 (default 2)
  -m, --modbus         MODBUS RTU instead of the seven-byte protocol
      --lower          read and write with the letters "r" and "w"
                       (seven-byte only)
  -p, --passes N       receive passes of 10 ms, 1..500 (default 20)
      --repeat N       run the command N times, 0 until Ctrl-C (default 1)
      --interval MS    wait between two runs, 0..86400000 (default 1000)
      --function N     the MODBUS function: read 1 (coils), 2 (discrete
                       inputs), 3 (holding registers, the default) or 4
                       (input registers); write 6 (one value) or 16 (some
                       controllers take only 16, for one value too); all
                       but read 3 and write 6 need --fast
      --settle MS      wait after opening the port, 0..60000 (default 0
                       with --fast, else 50 as the window waits)
      --rs485          switch the driver's RS-485 mode on at open
      --log FILE       append the traffic record to FILE as CSV
      --open-test      scan: try to open the scan's candidates
      --cycles N       watch: poll N cycles, 0 until Ctrl-C (default 1)

The fast way (--fast) takes a reply the moment its framing says it is whole,
instead of the window's fixed passes and waits; without --fast every
exchange keeps the window's timing, as scripts may count on it. Reads of more
than 4 registers, functions 1, 2 and 4, writes of more than 4 values or one
value as function 16, and write-coils exist only the fast way. These options
set the fast way and are refused without --fast:
      --fast           every exchange of the run the fast way
      --timeout MS     how long the first byte of a reply may take, 1..60000
                       (default 1000): long enough for a slow controller,
                       short enough to find a silent one soon
      --byte-gap MS    the longest silence inside a reply, after which it is
                       judged as it stands, 1..1000 (default 20): USB
                       adapters hand bytes over in chunks up to their latency
                       timer (16 ms by default) apart
      --request-gap MS the least silence between a reply and the next
                       request, 0..60000 (default 0), for controllers that
                       need a pause before they listen again
      --echo           the adapter hears its own request (a 2-wire adapter
                       without echo suppression): the echo is checked and
                       taken off; one missing or different is "echo missing"
                       or "echo differs" (status 2)
Find (see pelk-cli(1)):
      --ids A-B        station IDs A to B (default 0-255 seven-byte, 1-247
                       MODBUS)
      --bauds LIST|all rates, comma-separated (default the --baud rate)
      --formats LIST|all  line formats (default the --format)
      --protocols LIST seven-byte,modbus (default both, in that order)
      --probe LIST     R:REG, 3:ADDR, 4:ADDR or 17 (default R:128,3:0)
      --timeout MS     how long a probe waits for the first byte of its
                       reply (find always goes the fast way; default 100)
      --first          end at the first device found

Output (one line per value by default):
      --hex            register values as 0x%04X
      --type TYPE      read: the registers decoded as the watch list decodes
                       them, each value with its registers in hex beside it
                       (128: 12.5 (0x4148 0x0000) for f32): u16, s16, hex16,
                       bits16; u32, s32, f32 from each pair of registers
                       (COUNT even, default 2; needs -m); fixed, the integer
                       part at ADDRESS and the fraction (in 1/65536) at
                       ADDRESS - 1, as a sample reads them; bit, with
                       --function 1 or 2. --json and --csv give each value
                       its own line, with "value" (null for NaN and the
                       infinities), "text" and "raw"
      --order ORDER    the word order of u32, s32 and f32 over their two
                       registers: ABCD (the high word first, the default),
                       CDAB (the words swapped), BADC (the bytes of each word
                       swapped), DCBA (both)
      --json           one JSON object per line: per exchange, sample,
                       device or CRC; an exchange's "response_ms" is the
                       time from the request sent to the reply's last byte,
                       null without a reply
      --csv            CSV (RFC 4180) with a header
  -q, --quiet          print nothing but errors
  -h, --help           print this text
      --version        print the version

Exit status: 0 every exchange ok (a frame that awaits no reply counts as ok;
scan: something was listed; find: something answered), 1 an exchange got no
reply (scan: nothing listed; find: nothing answered), 2 a reply that is no good answer (bad check, too short, answers
another request, echo missing or differs), 3 an exception reply, 4 the port
could not be opened or set, or was disconnected during the run, 64 a bad
command line, 74 the output or the --log file could not be written. Of several
exchanges the worst decides: no reply, then a reply that is no good answer,
then an exception. SIGINT (Ctrl-C) and SIGTERM end the run with the port
restored, and pelk-cli then dies of the signal, as the calling shell expects
(which shows it as status 130 and 143).
)";
}

}  // namespace pelk::cli
