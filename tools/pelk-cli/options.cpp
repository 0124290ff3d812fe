// SPDX-License-Identifier: GPL-3.0-or-later
// The parser and its checks. What the options and commands are, which go
// together and their ranges is options_table.cpp's; here is what the
// values do and the rules that are more than a table's row.
#include "tools/pelk-cli/options.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <span>
#include <string_view>

#include "link/net/net_name.h"
#include "protocol/identification.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "text/text_rules.h"
#include "tools/pelk-cli/options_table.h"
#include "tools/pelk-cli/out_text.h"
#include "watch/decode.h"

namespace pelk::cli {

namespace {

using O = OptionId;

// This is the upper limit of the sample command's SAMPLES operand.
constexpr int kMaxSamples = 1000000;
constexpr std::size_t kMaxValues = 4;  // the window's four value boxes

// The orders a type takes where it takes some ("ABCD, CDAB, BADC, DCBA"),
// else every order.
std::string OrderNames(std::optional<watch::Type> type) {
  // A type with several orders lists only its own. Otherwise the lists of u32, u64 and string are
  // joined, covering the 32-bit, 64-bit and string orders.
  if (type && watch::OrdersOf(*type).size() > 1) return watch::OrderNames(*type);
  std::string names;
  for (const watch::Type t : {watch::Type::kU32, watch::Type::kU64, watch::Type::kString}) {
    names += (names.empty() ? "" : ", ") + watch::OrderNames(t);
  }
  return names;
}

// ", or scan, or crc": the commands without PORT, each an alternative of
// its own.
// identify --objects: the streams by name.
std::optional<protocol::DeviceIdCode> ObjectsFromName(const std::string& name) {
  // The name is compared with DeviceIdCodeName of basic, regular and extended. Any other name
  // gives nullopt, which Apply refuses.
  for (const auto code : {protocol::DeviceIdCode::kBasic, protocol::DeviceIdCode::kRegular,
                          protocol::DeviceIdCode::kExtended}) {
    if (name == protocol::DeviceIdCodeName(code)) return code;
  }
  return std::nullopt;
}

// Each command in the table that takes no PORT adds ", or NAME", in table order. The result is
// empty if every command takes a port.
std::string PortlessAlternatives() {
  std::string list;
  for (const CommandInfo& c : CommandTable()) {
    if (!c.onPort) list += ", or " + std::string(c.name);
  }
  return list;
}

bool IsDigit(char c) {
  return c >= '0' && c <= '9';
}

// An operand, not an option: "-" alone, anything without a leading '-', and
// negative numbers.
bool IsOperand(const std::string& a) {
  // Under this rule "-", "" and "-5" count as operands, and so does anything not starting with
  // '-'. "-m" and "--hex" are options.
  return a.size() < 2 || a[0] != '-' || IsDigit(a[1]);
}

using Operands = std::span<const std::string>;

class Parser {
 public:
  explicit Parser(const std::vector<std::string>& args) : args_(args) {}

  // Options and operands may be mixed in any order. Options are applied as they are met, while
  // operands are kept and read only after every option. So "PORT read 10 2 -m" already knows -m
  // when COUNT is checked.
  ParseResult Run() {
    ParseResult r;
    std::vector<std::string> operands;
    bool optionsEnded = false;
    // The scan stops at the first error. i_ is a member so that TakeNext can consume the following
    // argument as a value.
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
      // --help or --version ends the scan at once. Later arguments, the operands and the cross
      // checks are all skipped.
      if (o_.help || o_.version) break;
    }
    if (!error_ && !o_.help && !o_.version) CommandLine(operands);
    if (!error_ && !o_.help && !o_.version) CrossChecks();
    // The options are returned even after a refusal, so the caller must test error first.
    r.options = std::move(o_);
    r.error = std::move(error_);
    return r;
  }

 private:
  void Fail(std::string argument, std::string text) {
    // Only the first refusal is kept. Later calls do nothing, so the message always names the
    // first problem met.
    if (!error_) error_ = UsageError{std::move(argument), std::move(text)};
  }

  // typed_ holds the spelling of each option given. An empty spelling means the option was absent.
  bool Given(OptionId id) const { return !typed_[static_cast<std::size_t>(id)].empty(); }
  // How the option was typed ("-m", "--mod"), for the refusals that name it.
  const std::string& As(OptionId id) const { return typed_[static_cast<std::size_t>(id)]; }

  // ---- options ----

  // The option a long name stands for: the name itself, else the one option
  // it is a prefix of. A prefix of a general option stays that option
  // ("--form", "--ba"), although the search's own options start alike.
  void LongOption(const std::string& a) {
    // For "--baud=9600", name is "baud", typed is "--baud" and the value is "9600". Without '=',
    // name is everything after "--".
    const std::size_t eq = a.find('=');
    const std::string_view name =
        std::string_view(a).substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
    const std::string typed = a.substr(0, eq);
    const OptionInfo* found = nullptr;
    std::vector<const OptionInfo*> general, own;
    for (const OptionInfo& entry : OptionTable()) {
      // An exact name wins even when it is also the prefix of longer names.
      if (entry.name == name) {
        found = &entry;
        break;
      }
      // An empty name, as in "--=x", matches no prefix, so it is reported as unknown rather than
      // ambiguous.
      if (!name.empty() && entry.name.starts_with(name)) {
        (entry.kind == ValueKind::kFind ? own : general).push_back(&entry);
      }
    }
    if (found == nullptr) {
      // General options are preferred: if any general name has the prefix, the search's own names
      // are ignored. Two or more candidates of the chosen group are refused as ambiguous.
      const std::vector<const OptionInfo*>& candidates = general.empty() ? own : general;
      if (candidates.empty()) {
        return Fail(typed, "unknown option " + Quoted(typed) + " (see --help)");
      }
      if (candidates.size() > 1) {
        std::string names;
        for (const OptionInfo* c : candidates) {
          names += (names.empty() ? "--" : ", --") + std::string(c->name);
        }
        return Fail(typed, "ambiguous option " + Quoted(typed) + " (" + names + ")");
      }
      found = candidates.front();
    }
    // A flag refuses "=value"; a valued option without '=' takes the next argument.
    if (found->valueName.empty()) {
      if (eq != std::string::npos) return Fail(typed, typed + " takes no value");
      return Apply(*found, typed, "");
    }
    // "--x=" passes an empty value to Apply rather than taking the next argument.
    if (eq != std::string::npos) return Apply(*found, typed, a.substr(eq + 1));
    TakeNext(*found, typed);
  }

  void ShortOptions(const std::string& a) {
    // In a bundle such as "-mq", each letter is applied in turn. The first option that takes a
    // value consumes the rest of the argument or the next argument, and ends the bundle.
    for (std::size_t j = 1; j < a.size() && !error_; ++j) {
      const std::string typed = std::string("-") + a[j];
      const OptionInfo* found = nullptr;
      for (const OptionInfo& entry : OptionTable()) {
        if (entry.shortName != 0 && entry.shortName == a[j]) found = &entry;
      }
      if (found == nullptr) return Fail(typed, "unknown option " + Quoted(typed) + " (see --help)");
      if (found->valueName.empty()) {
        Apply(*found, typed, "");
        // -h inside a bundle stops reading the bundle; Run then breaks out of the scan.
        if (o_.help) return;
        continue;
      }
      // The rest of the argument is the value ("-b9600"), else the next one.
      if (j + 1 < a.size()) return Apply(*found, typed, a.substr(j + 1));
      return TakeNext(*found, typed);
    }
  }

  void TakeNext(const OptionInfo& entry, const std::string& typed) {
    // An option that needs a value but is the last argument is refused.
    if (i_ + 1 >= args_.size()) {
      return Fail(typed, typed + " needs a value (" + std::string(entry.valueName) + ")");
    }
    // The value is taken as it stands, even when it starts with '-'. Advancing i_ here makes the
    // loop's ++i_ skip it.
    Apply(entry, typed, args_[++i_]);
  }

  // Checks the value by the kind the table gives it, then sets it.
  void Apply(const OptionInfo& entry, const std::string& typed, const std::string& value) {
    // The spelling is recorded before the value is checked. A repeated option overwrites the
    // earlier spelling and value, so the last one wins.
    typed_[static_cast<std::size_t>(entry.id)] = typed;
    const std::string refused = typed + " " + Quoted(value) + ": ";
    std::int64_t n = 0;
    switch (entry.kind) {
      case ValueKind::kFlag:
        break;
      case ValueKind::kNumber: {
        const std::optional<std::int32_t> v = text::ParseInteger(value);
        // The value must parse as a 32-bit integer within the table entry's min and max. The
        // refusal quotes the value and the range.
        if (!v || *v < entry.min || *v > entry.max) {
          return Fail(typed, refused + "not " + std::string(entry.what) + " " + RangeText(entry));
        }
        n = *v;
        break;
      }
      case ValueKind::kRate: {
        const std::optional<std::int32_t> rate = text::ParseInteger(value);
        // A rate must be exactly one of kSettableRates; there is no rounding to the nearest rate.
        if (!rate ||
            std::find(std::begin(link::kSettableRates), std::end(link::kSettableRates),
                      static_cast<std::uint32_t>(*rate)) == std::end(link::kSettableRates)) {
          return Fail(typed,
                      refused + "not a rate the port can be set to (" + ValueList(entry) + ")");
        }
        n = *rate;
        break;
      }
      case ValueKind::kFormat: {
        const auto& f = session::kLineFormats;
        if (std::find(f.begin(), f.end(), value) == f.end()) {
          return Fail(typed, refused + "not a line format (" + ValueList(entry) + ")");
        }
        break;
      }
      case ValueKind::kFile:
        if (value.empty()) return Fail(typed, typed + " needs a file name");
        break;
      case ValueKind::kType:
        if (!watch::TypeFromName(value)) {
          return Fail(typed, refused + "not a type (" + watch::TypeNames() + ")");
        }
        break;
      case ValueKind::kOrder:
        if (!watch::OrderFromName(value)) {
          return Fail(typed, refused + "not a word order (" + OrderNames(o_.type) + ")");
        }
        break;
      case ValueKind::kObjects:
        if (!ObjectsFromName(value)) {
          return Fail(typed, refused + "not a set of objects (basic, regular or extended)");
        }
        break;
      case ValueKind::kFind:
        // The search's options are checked and stored entirely by ApplyFindOption in o_.find, so
        // Set is never reached for them.
        if (auto problem = ApplyFindOption(o_.find, entry.name, typed, value)) {
          return Fail(typed, *problem);
        }
        return;
    }
    Set(entry.id, typed, n, value);
  }

  // n: a number's or a rate's value, checked.
  void Set(OptionId id, const std::string& typed, std::int64_t n, const std::string& value) {
    // One unsigned copy of n serves the millisecond, count and rate fields alike. Flag and text
    // kinds leave n at 0.
    const auto ms = static_cast<std::uint32_t>(n);
    switch (id) {
      // Baud and format go to parser members first. CrossChecks combines them into o_.line after
      // all other checks.
      case O::kBaud:
        baud_ = ms;
        o_.baudGiven = true;
        break;
      case O::kFormat:
        format_ = value;
        o_.formatGiven = true;
        break;
      case O::kId:
        o_.id = static_cast<std::uint8_t>(n);
        break;
      case O::kModbus:
        // -m and --auto refuse each other whichever comes second, and the refusal names the other
        // as it was typed.
        if (Given(O::kAuto)) {
          return Fail(typed, typed + ": not with " + As(O::kAuto) + "; --auto hears both");
        }
        o_.modbus = true;
        break;
      case O::kLower:
        o_.lower = true;
        break;
      case O::kPasses:
        o_.passes = static_cast<int>(n);
        break;
      case O::kRepeat:
        o_.repeat = ms;
        break;
      case O::kInterval:
        o_.intervalMs = ms;
        break;
      case O::kFunction:
        o_.function = static_cast<std::uint8_t>(n);
        break;
      case O::kSettle:
        o_.settleMs = ms;
        break;
      case O::kRs485:
        o_.rs485 = true;
        break;
      case O::kLog:
        o_.logPath = value;
        break;
      case O::kOpenTest:
        o_.openTest = true;
        break;
      case O::kCycles:
        o_.cycles = ms;
        break;
      case O::kObjects:
        o_.objects = ObjectsFromName(value);
        break;
      case O::kObject:
        o_.object = static_cast<std::uint8_t>(n);
        break;
      case O::kConnectTimeout:
        o_.connectTimeoutMs = ms;
        break;
      case O::kFast:
        o_.fast = true;
        break;
      case O::kTimeout:
        o_.timing.responseTimeoutMs = ms;
        // --timeout sets both the exchange's response timeout and the timeout of the search's
        // probes.
        o_.find.timeoutMs = ms;  // a probe's
        break;
      case O::kByteGap:
        o_.timing.byteGapMs = ms;
        break;
      case O::kRequestGap:
        o_.timing.requestGapMs = ms;
        break;
      case O::kEcho:
        o_.timing.echo = true;
        break;
      case O::kGap:
        o_.gapMs = ms;
        break;
      case O::kDuration:
        o_.durationS = ms;
        break;
      case O::kPcap:
        o_.pcapPath = value;
        break;
      case O::kAuto:
        if (Given(O::kModbus)) {
          return Fail(typed, typed + ": not with " + As(O::kModbus) + "; --auto hears both");
        }
        o_.autoProtocol = true;
        break;
      case O::kHex:
        o_.hex = true;
        break;
      case O::kType:
        o_.type = watch::TypeFromName(value);
        break;
      case O::kOrder:
        // Apply already checked the name, so OrderFromName holds a value here.
        o_.order = *watch::OrderFromName(value);
        break;
      case O::kJson:
      case O::kCsv: {
        const bool json = id == O::kJson;
        // --json and --csv refuse each other in either order.
        if (Given(json ? O::kCsv : O::kJson)) {
          return Fail(typed,
                      typed + ": not with " + Spelling(json ? O::kCsv : O::kJson) + "; choose one");
        }
        (json ? o_.json : o_.csv) = true;
        break;
      }
      case O::kQuiet:
        o_.quiet = true;
        break;
      case O::kHelp:
        o_.help = true;
        break;
      case O::kVersion:
        o_.version = true;
        break;
      case O::kIds:
      case O::kBauds:
      case O::kFormats:
      case O::kProtocols:
      case O::kProbe:
      case O::kFirst:
      case O::kListen:
      case O::kDwell:
        break;  // the search's own (ApplyFindOption)
    }
  }

  // ---- operands ----

  // A register value: a number that fits 16 bits, -32768..65535.
  bool Register(const char* role, const std::string& value, std::uint16_t& out) {
    // NumberProblem vets the text, and an empty value is refused outright. The low 16 bits are
    // then kept, so -1 becomes 65535 and 65535 stays 65535.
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
    // Register accepts negatives, so an address is checked again: -1 would otherwise go out as
    // 65535.
    if (*text::ParseInteger(value) < 0) {
      Fail(value, "ADDRESS " + Quoted(value) + ": not an address 0..65535");
      return false;
    }
    return true;
  }

  bool Count(const char* role, const std::string& value, std::int64_t min, std::int64_t max,
             std::int64_t& out) {
    // For example, a BYTE of "256" fails the 0..255 range, and "x" fails to parse. Both get the
    // same "not a number min..max" text.
    const std::optional<std::int32_t> n = text::ParseInteger(value);
    if (!n || *n < min || *n > max) {
      Fail(value, std::string(role) + " " + Quoted(value) + ": not a number " +
                      std::to_string(min) + ".." + std::to_string(max));
      return false;
    }
    out = *n;
    return true;
  }

  void Missing(const char* role, std::string_view after) {
    Fail(role, std::string(role) + ": missing after " + Quoted(after) + " (see --help)");
  }

  // More operands than the command takes: the first one too many.
  void Unexpected(const CommandInfo& command, Operands ops, std::size_t from) {
    // No extra operands means no refusal. The message shows the command's form, or says the
    // command takes options only.
    if (ops.size() <= from) return;
    const std::string form = command.operands.empty()
                                 ? std::string(command.name) + " takes options only"
                                 : CommandForm(command);
    Fail(ops[from], "unexpected argument " + Quoted(ops[from]) + " (" + form + ")");
  }

  // The operands: [PORT] COMMAND and the command's own.
  void CommandLine(const std::vector<std::string>& ops) {
    const std::string onPort = CommandList(PortCommands(), " or ");
    if (ops.empty()) {
      return Fail("COMMAND", "COMMAND: missing; give PORT and " + onPort + PortlessAlternatives() +
                                 " (see --help)");
    }
    const std::string& first = ops[0];
    // A command name in first place either takes the rest as its operands, when it needs no port,
    // or is refused. The refusal hints "./NAME" for a port that really has that name.
    if (const CommandInfo* c = CommandNamed(first)) {
      if (!c->onPort) return CommandOperands(*c, Operands(ops).subspan(1));
      return Fail("PORT",
                  "PORT: missing before " + Quoted(first) + " (a port named so: ./" + first + ")");
    }
    if (first.empty()) return Fail("PORT", "PORT: empty name");
    // A network name is parsed here, so one that says too little or too much is a usage error
    // rather than a connection failure.
    if (link::IsNetName(first)) {
      // A network name that says too little or too much is the command
      // line's fault, not the network's.
      std::string why;
      if (!link::ParseNetName(first, why)) return Fail("PORT", "PORT: " + why);
    }
    o_.port = first;
    if (ops.size() < 2) {
      return Fail("COMMAND", "COMMAND: missing after PORT " + Quoted(first) + " (" + onPort + ")");
    }
    const CommandInfo* c = CommandNamed(ops[1]);
    // The second operand must be a command that takes a PORT. A portless command given after a
    // port is refused with both lists.
    if (c == nullptr || !c->onPort) {
      return Fail(ops[1], "unknown command " + Quoted(ops[1]) + " (" +
                              CommandList(PortCommands(), ", ") + "; " +
                              CommandList(PortlessCommands(), " and ") + " take no PORT)");
    }
    CommandOperands(*c, Operands(ops).subspan(2));
  }

  void CommandOperands(const CommandInfo& command, Operands ops) {
    o_.command = command.id;
    switch (command.id) {
      case Command::kRead:
        return ReadOperands(command, ops);
      case Command::kWrite:
        return WriteOperands(command, ops);
      case Command::kWriteCoils:
        return CoilOperands(command, ops);
      case Command::kModify: {
        if (ops.empty()) return Missing("ADDRESS", command.name);
        if (!Address(ops[0], o_.address)) return;
        if (ops.size() < 2) return Missing("VALUE", ops[0]);
        std::uint16_t v = 0;
        if (!Register("VALUE", ops[1], v)) return;
        o_.values.push_back(v);
        return Unexpected(command, ops, 2);
      }
      case Command::kSample:
        if (!ops.empty()) {
          std::int64_t n = 0;
          // SAMPLES is optional and, when given, must be 1..kMaxSamples; without it, the default
          // in Options stays.
          if (!Count("SAMPLES", ops[0], 1, kMaxSamples, n)) return;
          o_.samples = static_cast<int>(n);
        }
        return Unexpected(command, ops, 1);
      case Command::kWatch:
        if (ops.empty()) return Missing("FILE", command.name);
        if (ops[0].empty()) return Fail("FILE", "FILE: empty name");
        o_.watchFile = ops[0];
        return Unexpected(command, ops, 1);
      case Command::kCrc:
        if (ops.empty()) return Missing("BYTE", command.name);
        // Every operand must be a byte 0..255, kept in the order typed.
        for (const std::string& op : ops) {
          std::int64_t b = 0;
          if (!Count("BYTE", op, 0, 255, b)) return;
          o_.bytes.push_back(static_cast<std::uint8_t>(b));
        }
        return;
      case Command::kIdentify:
        o_.modbus = true;  // device identification is MODBUS, -m or not
        return Unexpected(command, ops, 0);
      case Command::kFind:
      case Command::kScan:
      case Command::kMonitor:
      case Command::kNone:
        return Unexpected(command, ops, 0);
    }
  }

  void ReadOperands(const CommandInfo& command, Operands ops) {
    if (ops.empty()) return Missing("ADDRESS", command.name);
    if (!Address(ops[0], o_.address)) return;
    if (ops.size() > 1) {
      const std::string& typed = ops[1];
      // The COUNT limit depends on --function, which is already known because operands are read
      // after every option. Coil and discrete input reads allow kMbMaxReadBits, and others
      // kMbMaxReadRegisters.
      const bool bits =
          o_.function == protocol::kMbReadCoils || o_.function == protocol::kMbReadDiscreteInputs;
      const std::int64_t most = bits ? protocol::kMbMaxReadBits : protocol::kMbMaxReadRegisters;
      std::int64_t count = 0;
      if (!Count("COUNT", typed, 1, most, count)) return;
      countGiven_ = typed;
      // A fixed value is two registers, on seven-byte too (one frame each).
      const bool fixed = o_.type == watch::Type::kFixed;
      // Without -m, only COUNT 1 is allowed, except COUNT 2 with --type fixed. So "read 10 2"
      // without -m is refused unless the type is fixed.
      if (count > 1 && !o_.modbus && !(fixed && count == 2)) {
        return Fail(typed, "COUNT " + Quoted(typed) +
                               ": a seven-byte read carries one register; more need -m");
      }
      // Without --fast, COUNT stays at the window's four value boxes, even with -m.
      if (count > static_cast<std::int64_t>(kMaxValues) && !o_.fast) {
        return Fail(typed, "COUNT " + Quoted(typed) + ": 1 to 4 without --fast (up to " +
                               std::to_string(most) + " with it)");
      }
      o_.count = static_cast<std::uint16_t>(count);
    }
    Unexpected(command, ops, 2);
  }

  void WriteOperands(const CommandInfo& command, Operands ops) {
    if (ops.empty()) return Missing("ADDRESS", command.name);
    if (!Address(ops[0], o_.address)) return;
    if (ops.size() < 2) return Missing("VALUE", ops[0]);
    // With -m and --fast, up to kMbMaxWriteRegisters values are allowed; otherwise four. The
    // refusal is raised at the first value beyond the limit.
    const std::size_t most = o_.modbus && o_.fast ? protocol::kMbMaxWriteRegisters : kMaxValues;
    for (const std::string& op : ops.subspan(1)) {
      if (o_.values.size() == most) {
        return Fail(op, "VALUE " + Quoted(op) + ": a write takes 1 to " + std::to_string(most) +
                            " values" + (o_.modbus && !o_.fast ? "; up to 123 with --fast" : ""));
      }
      std::uint16_t v = 0;
      if (!Register("VALUE", op, v)) return;
      o_.values.push_back(v);
    }
    // Without -m up to four values were accepted above and are refused here. ops[2] is the second
    // value, since ops[0] is the address.
    if (o_.values.size() > 1 && !o_.modbus) {
      return Fail(ops[2], "VALUE " + Quoted(ops[2]) +
                              ": a seven-byte write sends one value; 2 to 4 need -m");
    }
  }

  void CoilOperands(const CommandInfo& command, Operands ops) {
    if (ops.empty()) return Missing("ADDRESS", command.name);
    if (!Address(ops[0], o_.address)) return;
    if (ops.size() < 2) return Missing("COIL", ops[0]);
    for (const std::string& op : ops.subspan(1)) {
      // The coil limit is checked before each append. Each coil must be exactly "0" or "1".
      if (o_.coils.size() == protocol::kMbMaxWriteCoils) {
        return Fail(op, "COIL " + Quoted(op) + ": a write takes 1 to " +
                            std::to_string(protocol::kMbMaxWriteCoils) + " coils");
      }
      if (op != "0" && op != "1") return Fail(op, "COIL " + Quoted(op) + ": not 0 (off) or 1 (on)");
      o_.coils.push_back(op == "1");
    }
  }

  // ---- what goes together ----

  void CrossChecks() {
    // The checks run in a fixed order, and the first refusal ends them: options against the
    // command, --lower with -m, options that need --fast, the command's own needs, identify's ID,
    // --function, then --type and --order. The line is built only if all pass.
    const CommandInfo& command = CommandOf(o_.command);
    // Each option given with a command it does not go with, in the table's
    // order.
    for (const OptionInfo& option : OptionTable()) {
      // The first option that does not go with the command, in table order, is the one refused.
      if (Given(option.id) && !GoesWith(option, command.id)) {
        const std::string& as = As(option.id);
        return Fail(as, as + ": " + RefusalText(option, command.id));
      }
    }
    if (Given(O::kLower) && o_.modbus) {
      return Fail(As(O::kLower), As(O::kLower) +
                                     ": the lower-case letters are seven-byte frames; not with " +
                                     As(O::kModbus));
    }
    // The time-out, the gaps and the echo check are the fast way's: the
    // window's passes have no such settings.
    if (!o_.fast && !command.alwaysFast) {
      for (const OptionInfo& option : OptionTable()) {
        if (Given(option.id) && option.needsFast) {
          return Fail(As(option.id), As(option.id) + ": only with " + Spelling(O::kFast));
        }
      }
    }
    const std::string name(command.name);
    if (!command.whyModbus.empty() && !o_.modbus) {
      return Fail(name,
                  name + ": " + std::string(command.whyModbus) + "; needs " + Spelling(O::kModbus));
    }
    if (command.needsFast && !o_.fast)
      return Fail(name, name + ": only with " + Spelling(O::kFast));
    // An identify with ID 0 is refused. The refusal names -i as typed if it was given, else the
    // command itself.
    if (command.id == Command::kIdentify && o_.id == 0) {
      const std::string& as = Given(O::kId) ? As(O::kId) : name;
      return Fail(as, as + ": identify asks one station; ID 0 is a broadcast, which none answers");
    }
    if (!FunctionChecks()) return;
    if (!TypeChecks()) return;
    // Both values were checked as they came; together they always make a line.
    o_.line = *session::LineFromValues(baud_, format_);
  }

  // --function: what a read and a write can send. False after a refusal.
  bool FunctionChecks() {
    // Nothing is checked unless --function was given. The branches are tried in order, and only
    // the first refusal that applies is raised.
    if (!Given(O::kFunction)) return true;
    const std::string& as = As(O::kFunction);
    const Command c = o_.command;
    const std::string named = as + " '" + std::to_string(o_.function) + "'";
    const std::uint8_t f = o_.function;
    // Any --function without -m is refused, whatever the command.
    if (!o_.modbus) {
      Fail(as, as + ": MODBUS functions; needs -m");
    } else if (c == Command::kRead && (f < 1 || f > 4)) {
      Fail(as, named + ": a read is function 1, 2, 3 or 4");
    } else if (c == Command::kWrite && f != protocol::kMbWriteSingle &&
               f != protocol::kMbWriteMultiple) {
      Fail(as, named + ": a write is function 6 or 16");
    } else if (c == Command::kWrite && f == protocol::kMbWriteSingle && o_.values.size() > 1) {
      // For example, "write 10 1 2 -m --function 6" is refused with "writes one value; 2 need 16".
      Fail(as, named + " writes one value; " + std::to_string(o_.values.size()) + " need 16");
    } else if (BeyondTheWindow(o_) && !o_.fast) {
      Fail(as, named + ": only with --fast");
    }
    return !error_;
  }

  // --type and --order: what the read's registers can be decoded as, and
  // the COUNT that goes with the type. False after a refusal.
  bool TypeChecks() {
    const std::string& typeAs = As(O::kType);
    const std::string& orderAs = As(O::kOrder);
    // An order given with no type, or with a type that does not take it, is refused. The message
    // picks the family from where the order lies in the enum: from kAB it is a string order, from
    // kABCDEFGH a 64-bit order, and below that a 32-bit order.
    if (!orderAs.empty() && (!o_.type || !watch::TakesOrder(*o_.type, o_.order))) {
      // An order that would do nothing is refused rather than ignored.
      const std::string named = orderAs + " '" + std::string(watch::OrderName(o_.order)) + "'";
      if (o_.type && watch::OrdersOf(*o_.type).size() > 1) {
        Fail(orderAs, named + ": not an order of " + std::string(watch::TypeName(*o_.type)) + " (" +
                          watch::OrderNames(*o_.type) + ")");
      } else {
        const std::string of = o_.order >= watch::Order::kAB ? "of string"
                               : o_.order >= watch::Order::kABCDEFGH
                                   ? "of the 64-bit types u64, s64 and f64"
                                   : "of the 32-bit types u32, s32 and f32";
        Fail(orderAs, named + ": the word order " + of +
                          (o_.type ? ", not of " + std::string(watch::TypeName(*o_.type))
                                   : "; needs --type"));
      }
      return false;
    }
    if (!o_.type) return true;
    const watch::Type type = *o_.type;
    // Without --order, the type's default order is used.
    if (orderAs.empty()) o_.order = watch::DefaultOrder(type);
    const std::string named = typeAs + " '" + std::string(watch::TypeName(type)) + "'";
    // FunctionOf gives the function the read will actually use, which is the holding-register read
    // when -m is given without --function.
    const std::uint8_t function = FunctionOf(o_);
    const bool bits = watch::ReadsBits(function);
    if (type == watch::Type::kBit && !bits) {
      Fail(typeAs, named + ": coils and discrete inputs; needs -m and --function 1 or 2");
      return false;
    }
    if (bits && type != watch::Type::kBit) {
      Fail(typeAs,
           named + ": --function " + std::to_string(function) + " reads bits; use --type bit");
      return false;
    }
    // A string is the read's COUNT registers (1 by default), two characters
    // each: the COUNT's own limits are its limits.
    const bool wide = watch::Is64Bit(type) || type == watch::Type::kString;
    // Without -m, the 32-bit, 64-bit and string types are refused. Each needs several registers
    // per value, which a seven-byte frame does not carry.
    if (!o_.modbus && (watch::Is32Bit(type) || wide)) {
      Fail(typeAs, named + ": the seven-byte protocol carries one register per frame (u16, " +
                       "s16, hex16, bits16, fixed); the " +
                       (watch::Is32Bit(type)           ? "32-bit types"
                        : type == watch::Type::kString ? "strings"
                                                       : "64-bit types") +
                       " need -m");
      return false;
    }
    if (watch::Is32Bit(type)) {
      // A 32-bit type without COUNT reads 2 registers. A given COUNT must be even, so 4 gives two
      // values and 3 is refused.
      if (countGiven_.empty()) {
        o_.count = 2;
      } else if (o_.count % 2 != 0) {
        Fail(typeAs,
             named + " decodes the registers in pairs: COUNT " + Quoted(countGiven_) + " is odd");
        return false;
      }
    }
    if (watch::Is64Bit(type)) {
      // A 64-bit type without COUNT reads 4 registers. A given COUNT must be a multiple of 4.
      if (countGiven_.empty()) {
        o_.count = 4;
      } else if (o_.count % 4 != 0) {
        Fail(typeAs, named + " decodes the registers 4 at a time: COUNT " + Quoted(countGiven_) +
                         " is not a multiple of 4");
        return false;
      }
    }
    // The fixed type always reads two registers. A COUNT given must be 2, and ADDRESS must be at
    // least 1 because the fraction is read at ADDRESS - 1.
    if (type == watch::Type::kFixed) {
      if (!countGiven_.empty() && o_.count != 2) {
        Fail(typeAs, named + " reads two registers, the integer part at ADDRESS and the " +
                         "fraction at ADDRESS - 1: COUNT " + Quoted(countGiven_) + " is not 2");
        return false;
      }
      if (o_.address == 0) {
        Fail(typeAs, named + ": the fraction is read from ADDRESS - 1, and ADDRESS 0 has none");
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
  // These are the line values used when -b or --format is absent.
  std::uint32_t baud_ = 9600;
  std::string format_ = "O_81";
  // typed_ is indexed by OptionId cast to an index.
  std::array<std::string, kOptionCount> typed_;  // empty: not given
  // COUNT is kept as typed so refusals can quote it, and emptiness tells whether a type's default
  // count applies.
  std::string countGiven_;                       // read's COUNT as typed; empty when none was
};

}  // namespace

ParseResult ParseCommandLine(const std::vector<std::string>& args) {
  return Parser(args).Run();
}

// Without -m the result is 0, and it is 0 for every other command too. A read defaults to the
// holding-register read. A write picks single for one value and multiple for more, unless
// --function chose. A coil write depends only on the coil count.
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

// With -m, the fixed type starts one register below ADDRESS to take in the fraction, so ADDRESS
// 100 reads 99 and 100. Otherwise ADDRESS and COUNT are used as given.
ReadRange ReadRangeOf(const Options& o) {
  if (o.modbus && o.type == watch::Type::kFixed) {
    return {static_cast<std::uint16_t>(o.address - 1), 2};
  }
  return {o.address, o.count};
}

// This is true for what the window cannot send, and only with -m. That means a read by any
// function other than the holding-register read, or of more than four registers. It also means a
// write of more than four values, a single value by the multiple-register function, or any coil
// write.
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

}  // namespace pelk::cli
