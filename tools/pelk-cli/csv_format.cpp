// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/csv_format.h"

#include "protocol/frames.h"
#include "protocol/names.h"
#include "text/csv.h"
#include "text/text_rules.h"
#include "tools/pelk-cli/out_text.h"
#include "tools/pelk-cli/typed_read.h"

namespace pelk::cli {

namespace {

// Every header and row ends in CRLF, as the CSV rules in the header ask, so no line in the output
// ends with a bare LF.
constexpr const char* kEnd = "\r\n";

std::string ProtocolName(protocol::Protocol p) {
  return std::string(protocol::MachineLabel(p));
}

// The exception column stays in every row but is filled only for an exception outcome: code 2
// gives "2", while an outcome of ok or no reply gives an empty field.
std::string Exception(Outcome o, std::uint8_t code) {
  return o == Outcome::kException ? std::to_string(code) : "";
}

// A missing reading becomes an empty field, not 0, so a reading that never came cannot be taken
// for a zero.
std::string SampleOrEmpty(const std::optional<float>& v) {
  return v ? SampleNumber(*v) : "";
}

}  // namespace

// headerDone_ is one flag shared by all five record kinds. Whichever method runs first writes its
// own header, and every later call of any kind returns empty.
std::string CsvFormat::Header(const char* header) {
  if (headerDone_) return {};
  headerDone_ = true;
  return std::string(header) + kEnd;
}

// All values share one field, separated by blanks, so the column count stays the same however many
// registers were read. Bits {1,0,1} give "1 0 1", and registers go through RegisterText so that
// hex_ applies.
std::string CsvFormat::Exchange(const ExchangeRecord& r) {
  std::string s =
      Header("time,command,lower,protocol,id,address,outcome,exception,values,request,reply");
  std::string values;
  for (std::int32_t v : r.values) {
    values += (values.empty() ? "" : " ") + (r.bits ? std::to_string(v) : RegisterText(v, hex_));
  }
  // Only the outcome name goes through CsvField; the time, command, protocol, numbers and hex
  // frames go in as they are.
  s += LocalIsoTime(r.unixMs) + "," + r.command + "," + (r.lower ? "true" : "false") + "," +
       ProtocolName(r.protocol) + "," + std::to_string(r.id) + "," + std::to_string(r.address) +
       "," + text::CsvField(OutcomeName(r.outcome)) + "," + Exception(r.outcome, r.exceptionCode) +
       "," + values + "," + protocol::BytesToHex(r.request) + "," + protocol::BytesToHex(r.reply) +
       kEnd;
  return s;
}

// Each sample row has exactly 14 columns: ten for the fields, then two request/reply pairs.
std::string CsvFormat::Sample(const SampleRecord& r) {
  std::string s = Header(
      "time,command,protocol,id,sample,outcome,exception,value,highest,lowest,"
      "request_156,reply_156,request_155,reply_155");
  s += LocalIsoTime(r.unixMs) + ",sample," + ProtocolName(r.protocol) + "," + std::to_string(r.id) +
       "," + std::to_string(r.counter) + "," + text::CsvField(OutcomeName(r.outcome)) + "," +
       Exception(r.outcome, r.exceptionCode) + "," + SampleOrEmpty(r.value) + "," +
       SampleOrEmpty(r.highest) + "," + SampleOrEmpty(r.lowest);
  // Exactly two frame pairs are written. A third read is dropped, and a missing read is padded
  // with ",," so the columns still line up.
  for (std::size_t k = 0; k < 2; ++k) {
    if (k < r.reads.size()) {
      s += "," + protocol::BytesToHex(r.reads[k].request) + "," +
           protocol::BytesToHex(r.reads[k].reply);
    } else {
      s += ",,";
    }
  }
  return s + kEnd;
}

namespace {

// Always quotes, unlike CsvField, and doubles each inner quote: ab"c becomes "ab""c".
std::string QuotedField(const std::string& text) {
  std::string out = "\"";
  for (char c : text) {
    if (c == '"') out += '"';
    out += c;
  }
  return out + "\"";
}

}  // namespace

std::string CsvFormat::Value(const ValueRecord& v) {
  std::string s = Header(
      "time,command,lower,protocol,id,address,type,order,outcome,exception,value,text,raw,"
      "request,reply");
  // A seven-byte fixed value's frames, in the order they went, "; " between.
  std::string requests, replies;
  // A value read in several frames puts them all in one field each: the requests are joined by ";
  // " in the order they went, and the replies are joined the same way.
  for (std::size_t k = 0; k < v.reads.size(); ++k) {
    const char* between = k == 0 ? "" : "; ";
    requests += between + protocol::BytesToHex(v.reads[k].request);
    replies += between + protocol::BytesToHex(v.reads[k].reply);
  }
  // The order column is filled only for a type with more than one byte order; for the others it
  // stays empty.
  const std::string order =
      watch::OrdersOf(v.type).size() > 1 ? std::string(watch::OrderName(v.order)) : "";
  s += LocalIsoTime(v.unixMs) + ",read," + BoolText(v.lower) + "," + ProtocolName(v.protocol) +
       "," + std::to_string(v.id) + "," + std::to_string(v.address) + "," +
       std::string(watch::TypeName(v.type)) + "," + order + "," +
       text::CsvField(OutcomeName(v.outcome)) + "," + Exception(v.outcome, v.exceptionCode) + ",";
  // The text already ends with the comma after the exception. The ",," branch leaves value, text
  // and raw empty, so an unread value keeps all 15 columns.
  if (v.read) {
    // A string is always a quoted field, so that "12" is not taken for a number.
    s += (v.type == watch::Type::kString ? QuotedField(v.text) : v.number.value_or("")) + "," +
         text::CsvField(v.text) + "," + v.rawText;
  } else {
    s += ",,";
  }
  return s + "," + requests + "," + replies + kEnd;
}

// permitted is derived: it is true exactly when denied is empty, and the denial text itself goes
// into the reason column.
std::string CsvFormat::Port(const PortRecord& p) {
  return Header("port,path,description,by_id,tested,permitted,reason") + text::CsvField(p.name) +
         "," + text::CsvField(p.path) + "," + text::CsvField(p.description) + "," +
         text::CsvField(p.byId) + "," + BoolText(p.tested) + "," + BoolText(p.denied.empty()) +
         "," + text::CsvField(p.denied) + kEnd;
}

// A one-column table: the header "crc" once, then one line per checksum.
std::string CsvFormat::Crc(std::uint16_t crc) {
  return Header("crc") + text::CrcText(crc) + kEnd;
}

}  // namespace pelk::cli
