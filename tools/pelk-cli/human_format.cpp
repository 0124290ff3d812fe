// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/human_format.h"

#include "protocol/frames.h"

#include "text/text_rules.h"
#include "tools/pelk-cli/out_text.h"

namespace pelk::cli {

namespace {

const char* ExceptionMeaning(std::uint8_t code) {
  switch (code) {
    case 1:
      return " (illegal function)";
    case 2:
      return " (illegal data address)";
    case 3:
      return " (illegal data value)";
    case 4:
      return " (server device failure)";
    default:
      return "";
  }
}

std::string What(Outcome outcome, std::uint8_t code, const std::vector<std::uint8_t>& reply) {
  switch (outcome) {
    case Outcome::kException:
      return "exception " + std::to_string(code) + ExceptionMeaning(code);
    case Outcome::kBadReply:
      return "bad reply " + protocol::BytesToHex(reply);
    default:
      return OutcomeName(outcome);
  }
}

bool Good(Outcome o) {
  return o == Outcome::kOk || o == Outcome::kSent;
}

}  // namespace

std::string HumanFormat::Exchange(const ExchangeRecord& r) {
  if (!Good(r.outcome)) return {};
  const bool read = r.command == "read";
  const char* tail = read ? "" : r.outcome == Outcome::kSent ? " sent" : " written";
  std::string s;
  std::uint16_t address = r.address;
  for (std::int16_t v : r.values) {
    s += std::to_string(address++) + ": " + RegisterText(v, hex_) + tail + "\n";
  }
  return s;
}

std::string HumanFormat::Sample(const SampleRecord& r) {
  if (!r.value) return {};
  return "sample " + std::to_string(r.counter) + ": " + SampleNumber(*r.value) + " (highest " +
         SampleNumber(r.highest.value_or(0)) + ", lowest " + SampleNumber(r.lowest.value_or(0)) +
         ")\n";
}

std::string HumanFormat::Port(const std::string& name) {
  return name + "\n";
}

std::string HumanFormat::Crc(std::uint16_t crc) {
  return text::CrcText(crc) + "\n";
}

std::string ProblemLine(const ExchangeRecord& r) {
  if (Good(r.outcome)) return {};
  return r.command + " " + std::to_string(r.address) + ": " +
         What(r.outcome, r.exceptionCode, r.reply);
}

std::string ProblemLine(const SampleRecord& r) {
  if (r.value) return {};
  // The read that went worst says what happened.
  for (const ExchangeRecord& read : r.reads) {
    if (read.outcome == r.outcome) {
      return "sample " + std::to_string(r.counter) + ": register " + std::to_string(read.address) +
             ": " + What(read.outcome, read.exceptionCode, read.reply);
    }
  }
  return "sample " + std::to_string(r.counter) + ": " + OutcomeName(r.outcome);
}

}  // namespace pelk::cli
