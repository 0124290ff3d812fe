// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/identify_command.h"

#include "protocol/frames.h"
#include "protocol/names.h"
#include "tools/pelk-cli/json_format.h"
#include "tools/pelk-cli/out_text.h"

namespace pelk::cli {

namespace {

using End = session::Identification::End;

// A loop and too many objects both end the listing early, and those replies still count as
// answers.
bool CutOff(End end) {
  return end == End::kLoop || end == End::kTooMany;
}

// The outcome word for JSON: "cut off" and "bad reply" come from how identification ended, and any
// other end uses the last exchange's outcome.
std::string OutcomeWordOf(const IdentityRecord& r) {
  if (CutOff(r.end)) return "cut off";
  if (r.end == End::kBadReply) return "bad reply";
  return std::string(OutcomeName(r.last.outcome));
}

}  // namespace

// --objects sets the code, and the first object defaults to 0. --object alone asks for that single
// object. With neither option, the IdentifyAsk defaults stand.
session::IdentifyAsk AskOf(const Options& o) {
  session::IdentifyAsk ask;
  if (o.objects) {
    ask.code = *o.objects;
    ask.firstObject = o.object.value_or(0);
  } else if (o.object) {
    ask.code = protocol::DeviceIdCode::kOne;
    ask.firstObject = *o.object;
  }
  return ask;
}

std::string IdentityLines(const IdentityRecord& r) {
  std::string s;
  for (const protocol::DeviceObject& o : r.objects) {
    s += protocol::DeviceObjectLabel(o.id) + ": " + protocol::DeviceObjectText(o.value) + "\n";
  }
  return s;
}

std::string IdentityJson(const IdentityRecord& r) {
  std::string s = "{\"time\":\"" + LocalIsoTime(r.unixMs) +
                  "\",\"command\":\"identify\",\"protocol\":\"" +
                  std::string(protocol::MachineLabel(protocol::Protocol::kModbus)) + "\"";
  s += ",\"id\":" + std::to_string(r.id);
  s += ",\"objects\":" + JsonString(std::string(protocol::DeviceIdCodeName(r.code)));
  s += ",\"outcome\":" + JsonString(OutcomeWordOf(r));
  // The exception code is written only when identification ended on an exchange that returned an
  // exception.
  if (r.end == End::kExchange && r.last.outcome == Outcome::kException) {
    s += ",\"exception\":" + std::to_string(r.last.exceptionCode);
  }
  // Conformity is known only when a reply was decoded, that is when done or cut off; otherwise it
  // is null.
  const bool replied = r.end == End::kDone || CutOff(r.end);
  s += ",\"conformity\":" +
       (replied ? JsonString("0x" + protocol::Hex2(r.conformity)) : std::string("null"));
  // An empty reason is written as null instead of "".
  s += ",\"reason\":" + (r.reason.empty() ? std::string("null") : JsonString(r.reason));
  s += ",\"exchanges\":" + std::to_string(r.exchanges) + ",\"identification\":[";
  for (std::size_t k = 0; k < r.objects.size(); ++k) {
    const protocol::DeviceObject& o = r.objects[k];
    const std::string_view name = protocol::DeviceObjectName(o.id);
    if (k > 0) s += ',';
    s += "{\"object\":" + std::to_string(o.id) +
         ",\"name\":" + (name.empty() ? std::string("null") : JsonString(std::string(name))) +
         ",\"value\":" + JsonString(protocol::DeviceObjectText(o.value)) +
         ",\"hex\":" + JsonString(protocol::BytesToHex(o.value)) + "}";
  }
  return s + "]}\n";
}

// A finished or cancelled identification has no problem line; every other end gives one line
// starting with "identify: ".
std::string IdentityProblem(const IdentityRecord& r) {
  switch (r.end) {
    case End::kDone:
    case End::kCancelled:
      return {};
    case End::kExchange: {
      std::string text = "identify: ";
      if (r.last.outcome == Outcome::kException) {
        const std::string_view name = protocol::ExceptionName(r.last.exceptionCode);
        return text + "exception " + std::to_string(r.last.exceptionCode) +
               (name.empty() ? "" : " (" + std::string(name) + ")");
      }
      text += std::string(OutcomeName(r.last.outcome));
      if (r.last.outcome != Outcome::kNoReply && !r.last.reply.empty()) {
        text += " " + protocol::BytesToHex(r.last.reply);
      }
      return text;
    }
    case End::kBadReply:
    case End::kLoop:
    case End::kTooMany:
      return "identify: " + r.reason;
  }
  // This is reached only for an end value that none of the cases name.
  return {};
}

// The exit status of an exchange failure comes from ExitStatus of its outcome. A reply that is no
// good answer, a loop, or too many objects gives 2.
int IdentityStatus(const IdentityRecord& r) {
  switch (r.end) {
    case End::kDone:
    case End::kCancelled:
      return kStatusOk;
    case End::kExchange:
      return ExitStatus(r.last.outcome);
    case End::kBadReply:
    case End::kLoop:
    case End::kTooMany:
      return 2;  // a reply that is no good answer
  }
  // This is reached only for an end value that none of the cases name.
  return kStatusOk;
}

}  // namespace pelk::cli
