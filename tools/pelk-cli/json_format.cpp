// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/json_format.h"

#include <cstdio>

#include "protocol/frames.h"
#include "protocol/names.h"
#include "text/text_rules.h"
#include "tools/pelk-cli/out_text.h"
#include "tools/pelk-cli/typed_read.h"

namespace pelk::cli {

namespace {

// Head opens the object but does not close it. Every caller appends members that each begin with a
// comma, then adds the closing "}" and line break itself. The time is LocalIsoTime of unixMs, and
// the protocol is its machine label.
std::string Head(std::int64_t unixMs, const std::string& command, protocol::Protocol p) {
  return "{\"time\":\"" + LocalIsoTime(unixMs) + "\",\"command\":\"" + command +
         "\",\"protocol\":\"" + std::string(protocol::MachineLabel(p)) + "\"";
}

// The "exception" member is added only for kException. Other outcomes have no such key, and code
// is then not written at all.
std::string OutcomeMembers(Outcome o, std::uint8_t code) {
  std::string s = ",\"outcome\":" + JsonString(std::string(OutcomeName(o)));
  if (o == Outcome::kException) s += ",\"exception\":" + std::to_string(code);
  return s;
}

// An absent sample value becomes JSON null instead of a number, so the key is always present.
std::string SampleOrNull(const std::optional<float>& v) {
  return v ? SampleNumber(*v) : "null";
}

}  // namespace

std::string JsonString(const std::string& s) {
  std::string out = "\"";
  for (char c : s) {
    // The unsigned copy makes bytes from 0x80 up compare as large. Where char is signed they would
    // otherwise be negative, pass the u < 0x20 test and be escaped as control characters.
    const unsigned char u = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (u < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", u);
      out += buf;
    } else {
      out += c;
    }
  }
  return out + "\"";
}

std::string JsonFormat::Reads(const std::vector<ExchangeRecord>& reads) const {
  std::string s = "[";
  for (std::size_t k = 0; k < reads.size(); ++k) {
    if (k > 0) s += ',';
    // Without the ID, Members always begins with ",\"address\"". So its first character is a
    // comma, and overwriting it yields "{\"address\":...". Two reads give [{...},{...}].
    std::string m = Members(reads[k], false);
    m[0] = '{';  // the leading comma opens the object instead
    s += m + "}";
  }
  return s + "]";
}

std::string JsonFormat::Members(const ExchangeRecord& r, bool withId) const {
  std::string s;
  if (withId) s += ",\"id\":" + std::to_string(r.id);
  s += ",\"address\":" + std::to_string(r.address) + OutcomeMembers(r.outcome, r.exceptionCode);
  s += ",\"values\":[";
  for (std::size_t k = 0; k < r.values.size(); ++k) {
    if (k > 0) s += ',';
    // With --hex, register values become strings from RegisterText, such as "0x00FA". Bit reads
    // stay plain numbers even with --hex.
    s += hex_ && !r.bits ? "\"" + RegisterText(r.values[k], true) + "\""
                         : std::to_string(r.values[k]);
  }
  s += "],\"request\":\"" + protocol::BytesToHex(r.request) + "\",\"reply\":\"" +
       protocol::BytesToHex(r.reply) + "\"";
  // response_ms is null when the exchange recorded no response time.
  s += ",\"response_ms\":" + (r.responseMs ? std::to_string(*r.responseMs) : "null");
  return s;
}

std::string JsonFormat::Exchange(const ExchangeRecord& r) {
  std::string s = Head(r.unixMs, r.command, r.protocol);
  // "lower" is written only when set; otherwise the key is absent rather than false.
  if (r.lower) s += ",\"lower\":true";
  return s + Members(r, true) + "}\n";
}

std::string JsonFormat::Sample(const SampleRecord& r) {
  std::string s = Head(r.unixMs, "sample", r.protocol);
  s += ",\"id\":" + std::to_string(r.id) + ",\"sample\":" + std::to_string(r.counter);
  s += OutcomeMembers(r.outcome, r.exceptionCode);
  s += ",\"value\":" + SampleOrNull(r.value) + ",\"highest\":" + SampleOrNull(r.highest) +
       ",\"lowest\":" + SampleOrNull(r.lowest);
  return s + ",\"reads\":" + Reads(r.reads) + "}\n";
}

std::string JsonFormat::Value(const ValueRecord& v) {
  std::string s = Head(v.unixMs, "read", v.protocol);
  if (v.lower) s += ",\"lower\":true";
  s += ",\"id\":" + std::to_string(v.id) + ",\"address\":" + std::to_string(v.address);
  s += ",\"type\":\"" + std::string(watch::TypeName(v.type)) + "\"";
  // The "order" member appears only for types that have more than one word order.
  if (watch::OrdersOf(v.type).size() > 1) {
    s += ",\"order\":\"" + std::string(watch::OrderName(v.order)) + "\"";
  }
  s += OutcomeMembers(v.outcome, v.exceptionCode);
  // Without a read, value, text and raw are still written, each as null, so a reader always finds
  // the same keys.
  if (v.read) {
    // JSON has no NaN: such a value is null, its text and raw registers say what it was.
    // A u64 or s64 with every digit: JSON numbers have no limit of their own.
    s += ",\"value\":" +
         (v.type == watch::Type::kString ? JsonString(v.text) : v.number.value_or("null"));
    s += ",\"text\":" + JsonString(v.text) + ",\"raw\":" + JsonString(v.rawText);
  } else {
    s += ",\"value\":null,\"text\":null,\"raw\":null";
  }
  return s + ",\"reads\":" + Reads(v.reads) + "}\n";
}

std::string JsonFormat::Port(const PortRecord& p) {
  std::string s = "{\"port\":" + JsonString(p.name) + ",\"path\":" + JsonString(p.path) +
                  ",\"description\":" + JsonString(p.description) +
                  ",\"by_id\":" + JsonString(p.byId) + ",\"tested\":" + BoolText(p.tested) +
                  ",\"permitted\":" + BoolText(p.denied.empty());
  if (!p.denied.empty()) s += ",\"reason\":" + JsonString(p.denied);
  return s + "}\n";
}

std::string JsonFormat::Crc(std::uint16_t crc) {
  return "{\"crc\":\"" + text::CrcText(crc) + "\"}\n";
}

}  // namespace pelk::cli
