// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/human_format.h"

#include "protocol/frames.h"
#include "protocol/names.h"
#include "text/text_rules.h"
#include "tools/pelk-cli/out_text.h"

namespace pelk::cli {

namespace {

// "exception 2 (illegal data address)", "bad check 00 52 02 ...", "no reply".
std::string What(Outcome outcome, std::uint8_t code, const std::vector<std::uint8_t>& reply) {
  // Code 2 with a known name gives "exception 2 (illegal data address)". A code with no name gives
  // just "exception 2".
  if (outcome == Outcome::kException) {
    const std::string_view name = protocol::ExceptionName(code);
    return "exception " + std::to_string(code) +
           (name.empty() ? "" : " (" + std::string(name) + ")");
  }
  // No reply has no bytes to show, so it is the outcome name alone.
  std::string text(OutcomeName(outcome));
  // What came back, for a reply that is no good answer.
  if (outcome != Outcome::kNoReply && !reply.empty()) text += " " + protocol::BytesToHex(reply);
  return text;
}

}  // namespace

// Only good outcomes produce lines here; the others are left to ProblemLine on stderr. Each value
// gets its own address: 3 values from 128 give lines for 128, 129 and 130. A read has no tail, a
// frame sent without awaiting a reply gets " sent", and any other good outcome gets " written".
std::string HumanFormat::Exchange(const ExchangeRecord& r) {
  if (!Good(r.outcome)) return {};
  const bool read = r.command == "read";
  const char* tail = read ? "" : r.outcome == Outcome::kNotAwaited ? " sent" : " written";
  std::string s;
  std::uint16_t address = r.address;
  for (std::int32_t v : r.values) {
    s += std::to_string(address++) + ": " + (r.bits ? std::to_string(v) : RegisterText(v, hex_)) +
         tail + "\n";
  }
  return s;
}

std::string HumanFormat::Sample(const SampleRecord& r) {
  // A sample without a value prints nothing, and a missing highest or lowest shows as 0.
  if (!r.value) return {};
  return "sample " + std::to_string(r.counter) + ": " + SampleNumber(*r.value) + " (highest " +
         SampleNumber(r.highest.value_or(0)) + ", lowest " + SampleNumber(r.lowest.value_or(0)) +
         ")\n";
}

std::string HumanFormat::Value(const ValueRecord& v) {
  // Nothing is printed for a bad outcome or for a value that was not read.
  if (!Good(v.outcome) || !v.read) return {};
  // A string in quotes, so that its blanks and an empty one show.
  const bool text = v.type == watch::Type::kString;
  std::string s = std::to_string(v.address) + ": " + (text ? "\"" + v.text + "\"" : v.text);
  // A bit is its own raw value.
  if (v.type != watch::Type::kBit) s += " (" + v.rawText + ")";
  return s + "\n";
}

// Empty parts are skipped. The first part follows ": " and the rest follow "; ", so a port with no
// parts prints just its name.
std::string HumanFormat::Port(const PortRecord& p) {
  std::string s = p.name;
  std::string sep = ": ";
  // sep changes after the first part added, which is why the lambda captures by reference.
  auto add = [&](const std::string& part) {
    if (part.empty()) return;
    s += sep + part;
    sep = "; ";
  };
  if (p.tested) add("opens");
  add(p.description);
  add(p.byId);
  add(p.denied);
  return s + "\n";
}

std::string HumanFormat::Crc(std::uint16_t crc) {
  return text::CrcText(crc) + "\n";
}

// Empty for ok and sent, otherwise the command, the address and what went wrong.
std::string ProblemLine(const ExchangeRecord& r) {
  if (Good(r.outcome)) return {};
  return r.command + " " + std::to_string(r.address) + ": " +
         What(r.outcome, r.exceptionCode, r.reply);
}

std::string ProblemLine(const ValueRecord& v) {
  if (Good(v.outcome)) return {};
  const std::string head = "read " + std::to_string(v.address) + ": ";
  // The first frame whose outcome matches the value's is the one reported. If no frame matches,
  // only the outcome name is given.
  for (const ExchangeRecord& read : v.reads) {
    if (read.outcome != v.outcome) continue;
    // A value of several frames names the register whose frame went wrong.
    const std::string which =
        v.reads.size() > 1 ? "register " + std::to_string(read.address) + ": " : "";
    return head + which + What(read.outcome, read.exceptionCode, read.reply);
  }
  return head + std::string(OutcomeName(v.outcome));
}

// Reads are searched in order, so the first read that matches the sample's outcome names the
// register.
std::string ProblemLine(const SampleRecord& r) {
  if (Good(r.outcome)) return {};
  // The read that went worst says what happened.
  for (const ExchangeRecord& read : r.reads) {
    if (read.outcome == r.outcome) {
      return "sample " + std::to_string(r.counter) + ": register " + std::to_string(read.address) +
             ": " + What(read.outcome, read.exceptionCode, read.reply);
    }
  }
  return "sample " + std::to_string(r.counter) + ": " + std::string(OutcomeName(r.outcome));
}

}  // namespace pelk::cli
