// SPDX-License-Identifier: GPL-3.0-or-later
// The --help text, laid out from the tables of options and commands: a usage
// line per command, a row per command and per option, wrapped to 79 columns.
#include <algorithm>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/options_table.h"

#ifndef PELK_CLI_VERSION
#error "PELK_CLI_VERSION must come from the build (the project version)"
#endif

namespace pelk::cli {

namespace {

// Help lines are kept within 79 columns, but Wrapped never breaks a word, so a word longer than
// the room left still goes on a line of its own and runs past the edge.
constexpr std::size_t kWidth = 79;
// Command rows start their text at column 26 and option rows at column 23. HelpRow moves the text
// to the next line when the label leaves no blank before that column.
constexpr std::size_t kCommandColumn = 26;
constexpr std::size_t kOptionColumn = 23;
constexpr std::string_view kUsage = "usage: ";
// Usage lines go on under the word after "pelk-cli".
constexpr std::size_t kUsageIndent = kUsage.size() + std::string_view("pelk-cli ").size();

constexpr std::string_view kAbout =
    "Reads and writes the 16-bit registers of a controller on a serial line, in the "
    "controller's seven-byte protocol or as a MODBUS RTU master, with the bytes, waits and "
    "judging of the pelk window.";

constexpr std::string_view kPortAndNumbers =
    "PORT is COMn (/dev/ttyS<n-1>), a name under /dev such as ttyUSB0, or a path. Numbers are "
    "decimal, or hex as $FF, xFF or 0xFF. Addresses are 0..65535; values fit 16 bits: "
    "-32768..65535, or hex up to 0xFFFF. Register values show as the window shows them, as "
    "signed 16-bit numbers (65535 reads back as -1), the fraction register of a sample as "
    "0..65535; --hex shows the 16 bits as 0x%04X (-1 as 0xFFFF), which write takes back.";

constexpr std::string_view kFastWay =
    "The fast way (--fast) takes a reply the moment its framing says it is whole, instead of "
    "the window's fixed passes and waits; without --fast every exchange keeps the window's "
    "timing, as scripts may count on it. Reads of more than 4 registers, functions 1, 2 and "
    "4, writes of more than 4 values or one value as function 16, and write-coils exist only "
    "the fast way. These options set the fast way and are refused without --fast:";

constexpr std::string_view kMonitorText =
    "monitor listens and never sends. It splits frames by their length and check (the "
    "function code tells the length; a request and a reply are sized apart), and by the "
    "silence between them. --timeout (default 1000) is how long a request waits for its "
    "reply before it is \"no reply\"; --byte-gap (default 20) how long a frame short of its "
    "length waits for the rest, as USB adapters deliver in chunks; neither needs --fast here. "
    "Exit status: 0 frames were heard, 1 nothing was, 2 only noise or frames that failed "
    "their check (a line at other settings: find --listen finds them), 4 the port could not "
    "be opened or hung up. Ctrl-C and SIGTERM end it cleanly with that status, once every "
    "frame held is out.";

constexpr std::string_view kExitStatus =
    "Exit status: 0 every exchange ok (a frame that awaits no reply counts as ok; scan: "
    "something was listed; find: something answered), 1 an exchange got no reply (scan: "
    "nothing listed; find: nothing answered), 2 a reply that is no good answer (bad check, "
    "too short, answers another request, echo missing or differs), 3 an exception reply, 4 "
    "the port could not be opened or set, was disconnected during the run, or failed a write "
    "(the request not sent; the reason on stderr), 64 a bad command "
    "line, 74 the output or the --log file could not be written. Of several exchanges the "
    "worst decides: no reply, then a reply that is no good answer, then an exception. SIGINT "
    "(Ctrl-C) and SIGTERM end the run with the port restored, and pelk-cli then dies of the "
    "signal, as the calling shell expects (which shows it as status 130 and 143).";

// Splits on single spaces only, so a run of spaces gives no empty words. Example: "a  b" gives
// "a", then skips the empty stretch at 2, then "b". Tabs and newlines are not separators and stay
// inside words.
std::vector<std::string> Words(std::string_view text) {
  std::vector<std::string> words;
  for (std::size_t at = 0; at < text.size();) {
    // find gives npos after the last space; clamping it to the size takes the last word, and the
    // next at, size + 1, ends the loop.
    const std::size_t end = std::min(text.find(' ', at), text.size());
    if (end > at) words.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return words;
}

// The words filled into lines of kWidth: the first goes on after used
// columns, the others start at indent. Ends with a newline.
std::string Wrapped(const std::vector<std::string>& words, std::size_t used, std::size_t indent) {
  std::string out;
  std::size_t column = used;
  bool lineStarted = false;
  for (const std::string& w : words) {
    // A word wraps when its leading blank and its letters would pass column 79. Example: at column
    // 75 a 4-letter word needs 80 and wraps, while at column 74 it ends exactly on 79. The first
    // word of a line is placed whatever its length.
    if (lineStarted && column + 1 + w.size() > kWidth) {
      out += "\n" + std::string(indent, ' ');
      column = indent;
      // Clearing the flag keeps a blank from being put before the word that starts the new line.
      lineStarted = false;
    }
    if (lineStarted) {
      out += ' ';
      ++column;
    }
    out += w;
    column += w.size();
    lineStarted = true;
  }
  // An empty word list still gives a lone newline.
  return out + "\n";
}

std::string Paragraph(std::string_view text) {
  return Wrapped(Words(text), 0, 0);
}

// The label at column 2 and the text from column on; a label that leaves
// no blank before column has the text start on the next line.
std::string HelpRow(const std::string& label, std::string_view text, std::size_t column) {
  std::string out = "  " + label;
  // Counts the two-blank margin. At column 23, a 20-character label makes 22 and stays on the
  // line; a 21-character label makes 23 and sends the text below.
  if (out.size() + 1 > column) {
    out += "\n";
    // The next line is padded to the column, and Wrapped counts from there so the wrapped lines
    // line up.
    return out + std::string(column, ' ') + Wrapped(Words(text), column, column);
  }
  out += std::string(column - out.size(), ' ');
  return out + Wrapped(Words(text), column, column);
}

// "--ids A-B", "-b, --baud RATE"
std::string OptionForm(const OptionInfo& o) {
  // Only the long form is built here; OptionRows puts the "-b, " part in front.
  return "--" + std::string(o.name) + (o.valueName.empty() ? "" : " ") + std::string(o.valueName);
}

// The help text with "{range}" and "{values}" filled in from the row.
std::string Filled(const OptionInfo& o, std::string_view help) {
  // Replaces every occurrence of each mark, {range} first and then {values}, with the text the
  // table row gives for it.
  std::string text(help);
  for (const auto& [mark, value] :
       {std::pair<std::string_view, std::string>{"{range}", RangeText(o)},
        {"{values}", ValueList(o)}}) {
    for (std::size_t at; (at = text.find(mark)) != std::string::npos;) {
      text.replace(at, mark.size(), value);
    }
  }
  return text;
}

// Rows come in table order: first the options whose own section this is, then each option that
// names this section as alsoIn. Those repeats show the long form only and their alsoHelp text.
std::string OptionRows(HelpSection section) {
  std::string out;
  for (const OptionInfo& o : OptionTable()) {
    if (o.section != section) continue;
    // Options without a short letter get four blanks in its place, so their long names line up
    // under those that follow "-x, ".
    const std::string label =
        (o.shortName != 0 ? std::string{'-', o.shortName, ',', ' '} : "    ") + OptionForm(o);
    out += HelpRow(label, Filled(o, o.help), kOptionColumn);
  }
  for (const OptionInfo& o : OptionTable()) {
    if (o.alsoIn == section)
      out += HelpRow("    " + OptionForm(o), Filled(o, o.alsoHelp), kOptionColumn);
  }
  return out;
}

// "pelk-cli [options] -m --fast PORT write-coils ADDRESS 0|1 [0|1...]"
std::vector<std::string> SynopsisWords(const CommandInfo& c) {
  // Words in order: -m when the command gives a reason it is MODBUS-only, --fast when it needs it,
  // PORT when it runs on a port, then the name, its operands, and each synopsis option in
  // brackets.
  std::vector<std::string> words = {"pelk-cli", "[options]"};
  if (!c.whyModbus.empty()) words.push_back(Spelling(OptionId::kModbus));
  if (c.needsFast) words.push_back(Spelling(OptionId::kFast));
  if (c.onPort) words.emplace_back("PORT");
  words.emplace_back(c.name);
  for (std::string& w : Words(c.operands)) words.push_back(std::move(w));
  for (const OptionId id : c.synopsis) words.push_back("[" + OptionForm(OptionOf(id)) + "]");
  return words;
}

// "ADDRESS VALUE..." for "ADDRESS VALUE [VALUE...]": a repeated operand
// once, with the dots.
std::string ShortOperands(std::string_view operands) {
  // Traces "ADDRESS VALUE [VALUE...]": open is 13 and the bracketed word is "VALUE". The text
  // before the bracket ends with it, so the result is "ADDRESS VALUE...". Without " [" and "...]",
  // or when the words differ, the text comes back as it was.
  std::string s(operands);
  const std::size_t open = s.find(" [");
  if (open == std::string::npos || !s.ends_with("...]")) return s;
  // Takes 6 characters off the length: 2 for " [" and 4 for "...]".
  const std::string repeated = s.substr(open + 2, s.size() - open - 6);
  if (!s.substr(0, open).ends_with(repeated)) return s;
  return s.substr(0, open) + "...";
}

}  // namespace

std::string VersionText() {
  // The macro is joined to the literals at compile time, so it must expand to a string literal.
  return "pelk-cli " PELK_CLI_VERSION "\n";
}

// Lists one usage line per command, in table order. The first starts with "usage: " and the rest
// are indented by its width, so "pelk-cli" lines up; wrapped lines go on at kUsageIndent.
std::string UsageText() {
  std::string out;
  for (const CommandInfo& c : CommandTable()) {
    out += out.empty() ? kUsage : std::string(kUsage.size(), ' ');
    out += Wrapped(SynopsisWords(c), kUsage.size(), kUsageIndent);
  }
  // Each section opens with a newline. Every Wrapped block already ends in one, so this leaves a
  // blank line between sections.
  out += "\n" + Paragraph(kAbout);
  out += "\nCommands:\n";
  for (const CommandInfo& c : CommandTable()) {
    const std::string operands = ShortOperands(c.operands);
    const std::string label = std::string(c.name) + (operands.empty() ? "" : " ") + operands;
    out += HelpRow(label, c.help, kCommandColumn);
  }
  out += "\n" + Paragraph(kPortAndNumbers);
  out += "\nLine and exchange:\n" + OptionRows(HelpSection::kLine);
  // The fast-way paragraph ends in a colon and is its own heading, so its option rows follow it
  // directly.
  out += "\n" + Paragraph(kFastWay) + OptionRows(HelpSection::kFast);
  out += "\nMonitor (see pelk-cli(1)):\n" + OptionRows(HelpSection::kMonitor);
  // The monitor paragraph follows that section's option rows with no blank line between.
  out += Paragraph(kMonitorText);
  out += "\nFind (see pelk-cli(1)):\n" + OptionRows(HelpSection::kFind);
  out += "\nOutput (one line per value by default):\n" + OptionRows(HelpSection::kOutput);
  out += "\n" + Paragraph(kExitStatus);
  return out;
}

}  // namespace pelk::cli
