// SPDX-License-Identifier: GPL-3.0-or-later
#include "trend/csv.h"

#include <charconv>
#include <cstdio>
#include <ctime>
#include <system_error>

#include "text/text_rules.h"

namespace pelk::trend {
namespace {

// Every line of the run file ends in CRLF, header lines included.
constexpr std::string_view kEol = "\r\n";

template <typename T>
void AppendNumber(std::string& out, T value) {
  char buf[32];
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
  // to_chars ignores the locale. If the buffer is too small, nothing is appended and the cell
  // stays empty rather than holding partial digits.
  out.append(buf, ec == std::errc() ? end : buf);
}

void AppendSeconds(std::string& out, double seconds) {
  char buf[64];
  // Fixed notation with exactly three decimals, so 1.5 seconds is written "1.500".
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, seconds, std::chars_format::fixed, 3);
  out.append(buf, ec == std::errc() ? end : buf);
}

void AppendSampleText(std::string& out, float value) {
  // The decimal point is passed to SampleText explicitly as ".".
  out += text::SampleText(static_cast<double>(value), ".");
}

void AppendHeaderLine(std::string& out, std::string_view name, std::string_view value) {
  std::string flat(value);
  // Line breaks become blanks before CsvField sees the value, so no value can split its header
  // line.
  for (char& c : flat) {
    if (c == '\r' || c == '\n') c = ' ';
  }
  out += "# ";
  out += name;
  out += ',';
  out += CsvField(flat);
  out += kEol;
}

}  // namespace

std::string CsvHeader(RunId run, const RunHeader& header) {
  std::string out;
  AppendHeaderLine(out, "run", std::to_string(run));
  AppendHeaderLine(out, "port", header.port);
  AppendHeaderLine(out, "line settings", header.lineSettings);
  AppendHeaderLine(out, "id", std::to_string(header.id));
  AppendHeaderLine(out, "protocol", header.protocol);
  AppendHeaderLine(out, "registers",
                   std::to_string(kIntegerRegister) + ": the integer part; " +
                       std::to_string(kFractionRegister) + ": the fraction in 1/65536");
  AppendHeaderLine(out, "start", LocalIsoTime(header.start));
  // The column line comes last, after every '#' line.
  out += kCsvColumns;
  out += kEol;
  return out;
}

std::string CsvRow(const Sample& sample, bool extremesKnown) {
  std::string out = LocalIsoTime(sample.time);
  out += ',';
  AppendSeconds(out, sample.elapsedSeconds);
  out += ',';
  AppendNumber(out, sample.number);
  out += ',';
  // A failed sample leaves integer, fraction and value empty but keeps their commas, so each row
  // has nine fields.
  if (sample.ok) AppendNumber(out, sample.integerPart);
  out += ',';
  if (sample.ok) AppendNumber(out, sample.fraction);
  out += ',';
  if (sample.ok) AppendSampleText(out, sample.value);
  out += ',';
  // Once known, the extremes are written on failed rows too.
  if (extremesKnown) AppendSampleText(out, sample.highest);
  out += ',';
  if (extremesKnown) AppendSampleText(out, sample.lowest);
  out += ',';
  out += sample.ok ? "ok" : "failed";
  out += kEol;
  return out;
}

std::string CsvRunLine(RunId run) {
  std::string out;
  AppendHeaderLine(out, "run", std::to_string(run));
  return out;
}

std::string CsvText(const Run& run) {
  std::string out = CsvHeader(run.Id(), run.Header());
  const auto& samples = run.Samples();
  for (std::size_t i = 0; i < samples.size(); ++i)
    out += CsvRow(samples[i], run.ExtremesKnownAt(i));
  return out;
}

}  // namespace pelk::trend
