// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pelk-cli as data: one table of its options and one of
// its commands. The parser, its checks, the --help text and the lists in the
// error messages are all read from these tables, so that a command or an
// option added here shows everywhere at once.
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <span>
#include <string>
#include <string_view>

#include "tools/pelk-cli/options.h"

namespace pelk::cli {

// A set of commands, a bit per Command.
class CommandSet {
 public:
  constexpr CommandSet() = default;
  constexpr CommandSet(std::initializer_list<Command> commands) {
    for (const Command c : commands) bits_ |= Bit(c);
  }
  constexpr void Add(Command c) { bits_ |= Bit(c); }
  constexpr bool Has(Command c) const { return (bits_ & Bit(c)) != 0; }
  constexpr CommandSet Without(Command c) const {
    CommandSet set = *this;
    set.bits_ &= ~Bit(c);
    return set;
  }
  constexpr bool operator==(const CommandSet&) const = default;

 private:
  static constexpr std::uint32_t Bit(Command c) { return 1u << static_cast<unsigned>(c); }
  std::uint32_t bits_ = 0;
};

enum class OptionId {
  kBaud,
  kFormat,
  kId,
  kModbus,
  kLower,
  kPasses,
  kRepeat,
  kInterval,
  kFunction,
  kSettle,
  kConnectTimeout,
  kRs485,
  kLog,
  kOpenTest,
  kCycles,
  kFast,
  kTimeout,
  kByteGap,
  kRequestGap,
  kEcho,
  kGap,
  kDuration,
  kPcap,
  kAuto,
  kIds,
  kBauds,
  kFormats,
  kProtocols,
  kProbe,
  kFirst,
  kListen,
  kDwell,
  kHex,
  kType,
  kOrder,
  kJson,
  kCsv,
  kQuiet,
  kHelp,
  kVersion,
};
inline constexpr std::size_t kOptionCount = static_cast<std::size_t>(OptionId::kVersion) + 1;

// How an option's value is read.
enum class ValueKind {
  kFlag,    // no value
  kNumber,  // a whole number from min to max, in the window's number forms
  kRate,    // a rate the port can be set to
  kFormat,  // a line format
  kFile,    // a file name, not empty
  kType,    // a type of the watch list
  kOrder,   // a word order of the 32-bit types
  kFind,    // the search's own, read by ApplyFindOption (--first a flag)
};

// The part of --help that explains an option.
enum class HelpSection { kNone, kLine, kFast, kMonitor, kFind, kOutput };

struct OptionInfo {
  OptionId id;
  std::string_view name;  // the long name, without "--"
  char shortName = 0;     // 0: none
  ValueKind kind = ValueKind::kFlag;
  std::string_view valueName = {};  // empty: a flag
  std::int64_t min = 0;             // kNumber
  std::int64_t max = 0;
  std::string_view what = {};  // kNumber: "a station ID", as a refusal names it
  CommandSet commands = {};    // the commands it goes with
  // Commands it goes with too, where it means something of their own that
  // their help explains (monitor's --timeout: the time-out of another
  // master's request); the refusals name only commands.
  CommandSet alsoWith = {};
  // Refused without --fast, except by a command that always goes the fast
  // way: the window's passes have no such setting.
  bool needsFast = false;
  HelpSection section = HelpSection::kNone;
  // The --help text: "{range}" stands for min..max, "{values}" for the
  // rates or formats the value is one of.
  std::string_view help = {};
  // Where the option means something else to one command, that command's
  // section explains it again.
  HelpSection alsoIn = HelpSection::kNone;
  std::string_view alsoHelp = {};
};

struct CommandInfo {
  Command id;
  std::string_view name;
  bool onPort = true;              // PORT comes before it
  std::string_view operands = {};  // "ADDRESS [COUNT]"
  // The options the usage line shows beside it.
  std::span<const OptionId> synopsis = {};
  // Needs -m, and why: "coils are MODBUS". Empty: either protocol.
  std::string_view whyModbus = {};
  bool needsFast = false;   // only the fast way
  bool alwaysFast = false;  // goes the fast way whatever --fast says
  std::string_view help = {};
};

std::span<const OptionInfo> OptionTable();
std::span<const CommandInfo> CommandTable();

const OptionInfo& OptionOf(OptionId id);
const CommandInfo& CommandOf(Command id);
// The command of that name; nullptr for none.
const CommandInfo* CommandNamed(std::string_view name);

// "--fast", and "-m" for an option with a short name: as the texts name it.
std::string Spelling(OptionId id);

// The names of the commands in set, in the table's order, separated by
// ", " but for the last two, which last separates: "read, write and
// sample" for " and ".
std::string CommandList(CommandSet set, std::string_view last);
// The commands that take PORT, and those that do not.
CommandSet PortCommands();
CommandSet PortlessCommands();

// The reason an option is refused with a command it does not go with.
std::string RefusalText(const OptionInfo& option, Command command);

// "0..255": an option's range.
std::string RangeText(const OptionInfo& option);
// "110 300 ... 115200" for a rate, "O_81 ... N_82" for a format; empty for
// the others.
std::string ValueList(const OptionInfo& option);

// "read ADDRESS [COUNT]": a command with its operands.
std::string CommandForm(const CommandInfo& command);

}  // namespace pelk::cli
