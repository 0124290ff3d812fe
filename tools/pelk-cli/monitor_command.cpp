// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/monitor_command.h"

#include <chrono>
#include <cstdint>
#include <limits>
#include <optional>
#include <vector>

#include "editions/edition.h"
#include "monitor/pcap.h"
#include "protocol/frames.h"
#include "protocol/names.h"
#include "session/line_choice.h"
#include "session/listener.h"
#include "session/session.h"
#include "session/traffic_tap.h"
#include "text/csv.h"
#include "tools/pelk-cli/json_format.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/out_text.h"
#include "tools/pelk-cli/output.h"
#include "tools/pelk-cli/record.h"
#include "traffic/recording_file.h"

namespace pelk::cli {

namespace {

using monitor::Entry;
using monitor::Kind;

// Listening reads nothing of these; the session asks.
class ListenSettings : public link::ExchangeSettings {
 public:
  int ReceivePasses() override { return 20; }
  bool ModbusChecked() override { return false; }
};

bool SevenByte(const Entry& e) {
  return e.framing == protocol::FramingKind::kSevenByte;
}

// MODBUS: the function code; seven-byte: the letter.
std::string FunctionText(const Entry& e) {
  // A seven-byte function byte in printable ASCII, 0x20 to 0x7E, is shown as its character, so
  // 0x52 becomes "R". Other bytes, and every MODBUS function, are printed in decimal.
  if (SevenByte(e) && e.function >= 0x20 && e.function < 0x7F) {
    return std::string(1, static_cast<char>(e.function));
  }
  return std::to_string(e.function);
}

std::string ValueText(std::uint16_t v, bool hex) {
  if (!hex) return std::to_string(v);
  char buf[8];
  // The value is written as four upper-case hex digits after 0x, so 250 becomes "0x00FA". Those
  // six characters and the terminator fit the eight-byte buffer.
  std::snprintf(buf, sizeof buf, "0x%04X", v);
  return buf;
}

std::string Milliseconds(double ms) {
  char buf[32];
  std::snprintf(buf, sizeof buf, "%.3f", ms);
  return buf;  // '.' whatever the locale: pelk-cli runs in the C locale
}

// A monitor time in microseconds is turned into wall time through base. UnixMs gives milliseconds
// since the Unix epoch for printed times; UnixUs gives microseconds for pcap records.
std::int64_t UnixMs(const monitor::TimeBase& base, std::int64_t us) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(base.WallAt(us).time_since_epoch())
      .count();
}

std::int64_t UnixUs(const monitor::TimeBase& base, std::int64_t us) {
  return std::chrono::duration_cast<std::chrono::microseconds>(base.WallAt(us).time_since_epoch())
      .count();
}

}  // namespace

monitor::Settings MonitorSettings(const Options& o) {
  monitor::Settings s;
  // --auto is checked first and -m second; with neither, only the seven-byte protocol is heard.
  // The parser refuses -m and --auto together.
  s.protocols = o.autoProtocol ? monitor::Protocols::kAuto
                : o.modbus     ? monitor::Protocols::kModbus
                               : monitor::Protocols::kSevenByte;
  // Option times in milliseconds become microseconds. --gap overrides the monitor's default only
  // when given, while the byte gap and response timeout always take the options' values.
  if (o.gapMs) s.gapUs = static_cast<std::int64_t>(*o.gapMs) * 1000;
  s.byteGapUs = static_cast<std::int64_t>(o.timing.byteGapMs) * 1000;
  s.timeoutUs = static_cast<std::int64_t>(o.timing.responseTimeoutMs) * 1000;
  return session::MonitorSettingsFor(o.line, s);
}

std::string HumanEntry(const Entry& e, std::int64_t unixMs, bool hex) {
  std::string s = LocalIsoTime(unixMs) + " " + std::string(monitor::KindWord(e.kind));
  // Noise has no station, function or outcome, so only its byte count is printed: "1 byte" or "3
  // bytes".
  if (e.kind != Kind::kNoise) {
    s += " " + std::string(protocol::MachineLabel(e.protocol())) + " ID " +
         std::to_string(e.station) + " function " + FunctionText(e);
    if (e.address) s += " address " + std::to_string(*e.address);
    if (e.count) s += " count " + std::to_string(*e.count);
    if (!e.values.empty()) {
      s += ":";
      for (const std::uint16_t v : e.values) s += " " + ValueText(v, hex);
    }
    s += ", " + std::string(OutcomeName(e.outcome));
    if (e.outcome == traffic::Outcome::kException) {
      s += " " + std::to_string(e.exceptionCode);
    }
    if (e.turnaroundMs) s += ", turnaround " + Milliseconds(*e.turnaroundMs) + " ms";
  } else {
    s += " " + std::to_string(e.bytes.size()) + (e.bytes.size() == 1 ? " byte" : " bytes");
  }
  // Every line, noise or frame, ends with the entry's raw bytes in hex between brackets.
  return s + " [" + protocol::BytesToHex(e.bytes) + "]\n";
}

std::string JsonEntry(const Entry& e, std::int64_t unixMs) {
  std::string s = "{\"time\":\"" + LocalIsoTime(unixMs) + "\",\"direction\":\"" +
                  std::string(monitor::KindWord(e.kind)) + "\"";
  if (e.kind != Kind::kNoise) {
    s += ",\"protocol\":\"" + std::string(protocol::MachineLabel(e.protocol())) + "\"";
    s += ",\"station\":" + std::to_string(e.station);
    // A seven-byte function is a JSON string, either its letter or, when not printable, its
    // decimal digits as text. A MODBUS function is a number.
    s += ",\"function\":" +
         (SevenByte(e) ? JsonString(FunctionText(e)) : std::to_string(e.function));
    // A missing address or count is null. Values are always decimal here, because JSON output
    // ignores --hex.
    s += ",\"address\":" + (e.address ? std::to_string(*e.address) : std::string("null"));
    s += ",\"count\":" + (e.count ? std::to_string(*e.count) : std::string("null"));
    s += ",\"values\":[";
    for (std::size_t k = 0; k < e.values.size(); ++k) {
      s += (k > 0 ? "," : "") + std::to_string(e.values[k]);
    }
    s += "],\"outcome\":\"" + std::string(OutcomeName(e.outcome)) + "\"";
    if (e.outcome == traffic::Outcome::kException) {
      s += ",\"exception\":" + std::to_string(e.exceptionCode);
    }
    s += ",\"turnaround_ms\":" +
         (e.turnaroundMs ? Milliseconds(*e.turnaroundMs) : std::string("null"));
  }
  return s + ",\"bytes\":\"" + protocol::BytesToHex(e.bytes) + "\"}\n";
}

std::string CsvEntry(const Entry& e, std::int64_t unixMs, bool csvHeader) {
  std::string s;
  // The header row is prepended only when the caller passes true, which RunMonitor does for the
  // first printed entry alone.
  if (csvHeader) {
    s = "time,direction,protocol,station,function,address,count,values,outcome,exception,"
        "turnaround_ms,bytes\r\n";
  }
  s += LocalIsoTime(unixMs) + "," + std::string(monitor::KindWord(e.kind)) + ",";
  if (e.kind != Kind::kNoise) {
    std::string values;
    // The values are joined with spaces into one field, so that any number of values keeps the row
    // at twelve columns.
    for (const std::uint16_t v : e.values)
      values += (values.empty() ? "" : " ") + std::to_string(v);
    s += std::string(protocol::MachineLabel(e.protocol())) + "," + std::to_string(e.station) + "," +
         FunctionText(e) + "," + (e.address ? std::to_string(*e.address) : "") + "," +
         (e.count ? std::to_string(*e.count) : "") + "," + values + "," +
         text::CsvField(std::string(OutcomeName(e.outcome))) + "," +
         (e.outcome == traffic::Outcome::kException ? std::to_string(e.exceptionCode) : "") + "," +
         (e.turnaroundMs ? Milliseconds(*e.turnaroundMs) : "") + ",";
  } else {
    // Nine commas leave the nine fields from protocol to turnaround_ms empty. Noise rows therefore
    // keep the header's twelve columns, with bytes last.
    s += ",,,,,,,,,";
  }
  return s + protocol::BytesToHex(e.bytes) + "\r\n";
}

int RunMonitor(const Options& o, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
               std::FILE* err, session::MicroClock* micro) {
  session::SteadyMicroClock steady;
  // An injected microsecond clock replaces the steady clock when one is passed, for example to
  // time bytes predictably.
  session::MicroClock& us = micro != nullptr ? *micro : steady;
  ListenSettings settings;
  session::Session session(editions::kFull, clock, ports, settings);
  // The record holds the newest entry only; --log keeps them all.
  traffic::Record record(1);
  // The tap copies the session's traffic into record, which the --log file writes as entries
  // arrive.
  session::TrafficTap tap(record, clock);
  tap.Attach(session);
  bool failed = false;
  traffic::RecordingFile log(record);
  // A failed log write marks the run as failed and cancels the clock, which stops the listening
  // loop. The exit status then reports an output failure.
  if (!StartLog(log, o.logPath, err, [&] {
        failed = true;
        clock.Cancel();
      })) {
    return kStatusOutput;
  }
  monitor::PcapWriter pcap;
  // The pcap file is opened before the port. An unwritable --pcap path ends the run without ever
  // listening.
  if (!o.pcapPath.empty() && !pcap.Open(o.pcapPath)) {
    std::fprintf(err, "pelk-cli: --pcap: %s\n", pcap.error().text().c_str());
    return kStatusOutput;
  }

  const session::OpenOutcome opened = session.Listen(o.port, o.line);
  if (!opened.ok()) {
    // The port error reads "PORT: box text", with " (reason)" appended only when the open gave a
    // reason.
    std::fprintf(err, "pelk-cli: %s: %s%s%s%s\n", o.port.c_str(),
                 session::BoxFor(opened.failure).text, opened.reason.empty() ? "" : " (",
                 opened.reason.c_str(), opened.reason.empty() ? "" : ")");
    return kStatusPort;
  }
  session::Listener listener(session, us, MonitorSettings(o), &record);
  if (!listener.latencyWarning().empty()) {
    std::fprintf(err, "pelk-cli: %s\n", listener.latencyWarning().c_str());
  }
  const monitor::TimeBase& base = listener.timeBase();
  // The deadline is on the monitor's monotonic microseconds, so --duration 10 gives monoUs +
  // 10,000,000. Without --duration it is the largest int64, and only a cancel or a hang-up ends
  // the run.
  const std::int64_t untilUs = o.durationS
                                   ? base.monoUs + static_cast<std::int64_t>(*o.durationS) * 1000000
                                   : std::numeric_limits<std::int64_t>::max();

  bool csvHeader = true;
  bool outputGone = false;
  std::vector<Entry> entries;
  std::string lines;
  auto show = [&] {
    // The entries of one turn go out in one write: a pair is two lines.
    lines.clear();
    for (const Entry& e : entries) {
      // A pcap failure is reported and stops the run, but the rest of this turn's entries are
      // still formatted.
      if (pcap.isOpen() && !pcap.Add(UnixUs(base, e.firstUs), e)) {
        std::fprintf(err, "pelk-cli: --pcap: %s\n", pcap.error().text().c_str());
        failed = true;
        clock.Cancel();
      }
      // --quiet, or an output that has gone, only stops printing; pcap still receives every entry.
      if (o.quiet || outputGone) continue;
      const std::int64_t ms = UnixMs(base, e.firstUs);
      lines += o.json  ? JsonEntry(e, ms)
               : o.csv ? CsvEntry(e, ms, csvHeader)
                       : HumanEntry(e, ms, o.hex);
      // Once any entry has been formatted, later CSV rows carry no header, even across turns.
      csvHeader = false;
    }
    // A failed write stops all later printing and cancels the clock, so listening ends soon after.
    if (!lines.empty() && !WriteOutput(out, err, lines)) {
      outputGone = true;
      clock.Cancel();
    }
    entries.clear();
  };
  session::Listener::End end;
  do {
    // Run fills entries and returns kEntries while listening should go on. Each batch is shown
    // before the next call.
    end = listener.Run(untilUs, entries);
    show();
  } while (end == session::Listener::End::kEntries);
  // After a hang-up nothing is flushed. Otherwise the bytes the monitor still holds become final
  // entries, shown by the show() that follows.
  if (end != session::Listener::End::kHungUp) listener.Flush(entries);
  show();
  const bool hungUp = end == session::Listener::End::kHungUp;
  // The port is closed before the log stops and the pcap is committed, so the port is released
  // even if those writes fail.
  session.Close();
  log.Stop();
  if (pcap.isOpen() && !pcap.Commit()) {
    std::fprintf(err, "pelk-cli: --pcap: %s\n", pcap.error().text().c_str());
    failed = true;
  }
  // A log error is printed only if no pcap or log failure was already reported, so at most one of
  // these messages appears.
  if (log.failed() && !failed) {
    std::fprintf(err, "pelk-cli: --log: %s\n", log.error().c_str());
    failed = true;
  }
  if (hungUp) std::fprintf(err, "pelk-cli: %s: disconnected\n", o.port.c_str());
  // Output failures take precedence over a hang-up, and both take precedence over what was heard.
  if (outputGone || failed) return kStatusOutput;
  if (hungUp) return kStatusPort;

  const monitor::Counts& c = listener.monitor().counts();
  // Success needs more frames than failed checks. Three frames with three bad checks fall through
  // to the noise message.
  if (c.frames > c.badChecks) return kStatusOk;
  // Nothing read at all gives kStatusNothingFound. --quiet silences this message but not the noise
  // message below.
  if (c.bytesRead == 0) {
    if (!o.quiet) std::fprintf(err, "pelk-cli: monitor: nothing heard\n");
    return kStatusNothingFound;
  }
  std::fprintf(err,
               "pelk-cli: monitor: only noise heard at %s (%llu bytes): the line may run at "
               "other settings; pelk-cli %s find --listen --bauds all --formats all finds them\n",
               session::LineText(o.line).c_str(), static_cast<unsigned long long>(c.bytesRead),
               o.port.c_str());
  return kStatusHeardNoFrame;
}

}  // namespace pelk::cli
