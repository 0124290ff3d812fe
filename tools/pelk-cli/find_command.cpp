// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/find_command.h"

#include <unistd.h>

#include <algorithm>
#include <string>

#include "editions/edition.h"
#include "find/listen.h"
#include "find/parse.h"
#include "find/search.h"
#include "session/line_choice.h"
#include "session/session.h"
#include "text/csv.h"
#include "text/text_rules.h"
#include "tools/pelk-cli/json_format.h"
#include "tools/pelk-cli/monitor_command.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/out_text.h"
#include "tools/pelk-cli/output.h"
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

namespace {

// Upper bound for --timeout in ms; the lower bound is 1.
constexpr std::int32_t kMaxTimeoutMs = 10000;
// Bounds for --dwell, checked in ApplyFindOption.
constexpr std::int32_t kMinDwellMs = 100;
constexpr std::int32_t kMaxDwellMs = 60000;
// Number of cells in the progress bar, between the brackets.
constexpr int kBarWidth = 30;

// "--ids '20-10': the range is reversed ...", "--ids: an empty ID range".
std::string Named(const std::string& typed, const std::string& error) {
  // An error that starts with a quoted value follows the option after a blank, and any other error
  // follows after ": ".
  return typed + (error.starts_with("'") ? " " : ": ") + error;
}

// "1:05": minutes and seconds, "1:02:05" from an hour on.
std::string Clock(std::uint32_t ms) {
  // Rounds up to whole seconds, so 1 ms shows as "0:01". 65000 ms gives "1:05", and 3725000 ms
  // gives 3725 s, shown as "1:02:05".
  const std::uint32_t s = (ms + 999) / 1000;
  char buf[32];
  if (s >= 3600) {
    std::snprintf(buf, sizeof buf, "%u:%02u:%02u", s / 3600, s / 60 % 60, s % 60);
  } else {
    std::snprintf(buf, sizeof buf, "%u:%02u", s / 60, s % 60);
  }
  return buf;
}

// The fast exchange and the search need nothing of these; the session asks.
class FixedSettings : public link::ExchangeSettings {
 public:
  // These are constant answers: 20 receive passes and no MODBUS check, whatever the command line
  // says.
  int ReceivePasses() override { return 20; }
  bool ModbusChecked() override { return false; }
};

// Receives the search's events. Devices go to out as human, JSON or CSV lines, while notes and the
// progress bar go to err. The bar is cleared before any line is written, so the two never share a
// terminal line.
class Printer : public find::Observer {
 public:
  Printer(const Options& o, std::FILE* out, std::FILE* err, bool bar, link::Clock& clock)
      : o_(o), out_(out), err_(err), bar_(bar), clock_(clock) {}

  void Started(const find::Progress& p) override { Bar(p); }
  void Probed(const find::Progress& p) override { Bar(p); }

  // One JSON object per line. gateway_ids appears only for a gateway, and the CSV row leaves that
  // column empty otherwise.
  void Discovered(const find::Found& f) override {
    ClearBar();
    ++found_;
    if (o_.json) {
      std::string s =
          "{\"port\":" + JsonString(f.port) + ",\"baud\":" + std::to_string(f.line.baudRate) +
          ",\"format\":\"" + std::string(session::FormatName(f.line)) + "\",\"protocol\":\"" +
          std::string(protocol::MachineLabel(f.protocol)) + "\",\"id\":" + std::to_string(f.id) +
          ",\"reply\":" + JsonString(find::ReplyText(f));
      if (f.gateway) s += ",\"gateway_ids\":" + std::to_string(f.gatewayIds);
      Emit(s + "}\n");
    } else if (o_.csv) {
      std::string s;
      // The header goes out with the first device only, and only in CSV.
      if (!headerDone_) s = "port,baud,format,protocol,id,reply,gateway_ids\r\n";
      headerDone_ = true;
      s += text::CsvField(f.port) + "," + std::to_string(f.line.baudRate) + "," +
           std::string(session::FormatName(f.line)) + "," +
           std::string(protocol::MachineLabel(f.protocol)) + "," + std::to_string(f.id) + "," +
           text::CsvField(find::ReplyText(f)) + "," +
           (f.gateway ? std::to_string(f.gatewayIds) : std::string()) + "\r\n";
      Emit(s);
    } else {
      Emit(find::FoundText(f) + "\n");
    }
  }

  void Noted(const find::Note& n) override {
    // Remembered so that RunFind can return the port status when nothing was found.
    if (n.kind == find::NoteKind::kPortNotOpened) portFailed_ = true;
    Say(find::NoteText(n));
  }

  void Say(const std::string& line) {
    ClearBar();
    std::fprintf(err_, "pelk-cli: %s\n", line.c_str());
  }

  void ClearBar() {
    if (!barShown_) return;
    // The carriage return goes back to column 0 and ESC[K erases the rest of the line, wiping out
    // the bar.
    std::fputs("\r\033[K", err_);
    std::fflush(err_);
    barShown_ = false;
  }

  std::size_t found() const { return found_; }
  bool outputGone() const { return outputGone_; }
  bool portFailed() const { return portFailed_; }

 private:
  // --quiet suppresses device lines but not the notes that Say writes. After the first failed
  // write, nothing more is written and the clock is cancelled, so the search stops instead of
  // probing on for nobody.
  void Emit(const std::string& text) {
    if (o_.quiet || outputGone_) return;
    if (!WriteOutput(out_, err_, text)) {
      outputGone_ = true;
      clock_.Cancel();
    }
  }

  void Bar(const find::Progress& p) {
    // With a total of zero there is nothing to draw, and the division below would divide by zero.
    if (!bar_ || p.total == 0) return;
    // For example, 45 of 120 done gives 45*30/120 = 11 '#' and 19 blanks, and 45*100/120 = 37%.
    const std::size_t filled = p.done * kBarWidth / p.total;
    std::string s = "\r[" + std::string(filled, '#') + std::string(kBarWidth - filled, ' ') + "] ";
    s += std::to_string(p.done * 100 / p.total) + "% " + std::to_string(p.found) + " found, " +
         Clock(p.timeLeftMs) + " left  " + p.port + " " + session::LineText(p.line) + " " +
         std::string(protocol::MachineLabel(p.protocol)) + " ID " + std::to_string(p.id) + "\033[K";
    std::fputs(s.c_str(), err_);
    std::fflush(err_);
    barShown_ = true;
  }

  const Options& o_;
  std::FILE* out_;
  std::FILE* err_;
  bool bar_;
  link::Clock& clock_;
  bool barShown_ = false;
  bool headerDone_ = false;
  bool outputGone_ = false;
  bool portFailed_ = false;
  std::size_t found_ = 0;
};

}  // namespace

// Each parser writes its reason into error, and Named puts the option as typed in front of it. A
// name matched by none of the branches returns no error.
std::optional<std::string> ApplyFindOption(FindOptions& f, std::string_view name,
                                           const std::string& typed, const std::string& value) {
  std::string error;
  if (name == "ids") {
    f.ids = find::ParseIds(value, error);
    if (!f.ids) return Named(typed, error);
  } else if (name == "bauds") {
    auto r = find::ParseBauds(value, error);
    if (!r) return Named(typed, error);
    f.bauds = std::move(*r);
  } else if (name == "formats") {
    auto r = find::ParseFormats(value, error);
    if (!r) return Named(typed, error);
    f.formats = std::move(*r);
  } else if (name == "protocols") {
    auto r = find::ParseProtocols(value, error);
    if (!r) return Named(typed, error);
    f.protocols = std::move(*r);
  } else if (name == "probe") {
    // ParseProbe is given the current probe, which it uses together with value to build the new
    // one.
    auto r = find::ParseProbe(value, error, f.probe);
    if (!r) return Named(typed, error);
    f.probe = *r;
  } else if (name == "timeout") {
    const std::optional<std::int32_t> n = text::ParseInteger(value);
    // Both non-integers and out-of-range values are refused: "0" and "10001" fail, while "1" and
    // "10000" pass.
    if (!n || *n < 1 || *n > kMaxTimeoutMs) {
      return typed + " " + Quoted(value) + ": not a time-out in ms 1.." +
             std::to_string(kMaxTimeoutMs);
    }
    f.timeoutMs = static_cast<std::uint32_t>(*n);
  } else if (name == "first") {
    f.first = true;
  } else if (name == "listen") {
    f.listen = true;
  } else if (name == "dwell") {
    const std::optional<std::int32_t> n = text::ParseInteger(value);
    if (!n || *n < kMinDwellMs || *n > kMaxDwellMs) {
      return typed + " " + Quoted(value) + ": not a dwell in ms " + std::to_string(kMinDwellMs) +
             ".." + std::to_string(kMaxDwellMs);
    }
    f.dwellMs = static_cast<std::uint32_t>(*n);
  }
  return std::nullopt;
}

// The search covers just the one --port. Each list that was not given falls back to the single
// --baud or --format, and LinesOf builds the lines from the two lists.
find::Plan FindPlan(const Options& o) {
  const FindOptions& f = o.find;
  find::Plan plan;
  plan.ports = {o.port};
  plan.rs485 = o.rs485 ? session::Rs485::kRequired : session::Rs485::kOff;
  const std::vector<std::uint32_t> bauds =
      f.bauds.empty() ? std::vector<std::uint32_t>{o.line.baudRate} : f.bauds;
  const std::vector<std::string_view> formats =
      f.formats.empty() ? std::vector<std::string_view>{session::FormatName(o.line)} : f.formats;
  plan.lines = find::LinesOf(bauds, formats);
  plan.protocols = f.protocols;
  plan.ids = f.ids;
  plan.probe = f.probe;
  plan.timing = o.timing;  // the byte gap, request gap and echo check, where given
  // --timeout always replaces the response time-out from o.timing, while the other timing fields
  // stay as given.
  plan.timing.responseTimeoutMs = f.timeoutMs;
  plan.until = f.first ? find::Until::kFirst : find::Until::kAll;
  return plan;
}

find::ListenPlan FindListenPlan(const Options& o) {
  find::ListenPlan plan;
  plan.port = o.port;
  plan.lines = FindPlan(o).lines;
  plan.monitor = MonitorSettings(o);
  const auto& p = o.find.protocols;
  const bool modbus = std::find(p.begin(), p.end(), find::Protocol::kModbus) != p.end();
  const bool sevenByte = std::find(p.begin(), p.end(), find::Protocol::kSevenByte) != p.end();
  // Both protocols give auto, and MODBUS alone gives modbus. Anything else, including an empty
  // --protocols, gives seven-byte.
  plan.monitor.protocols = modbus && sevenByte ? monitor::Protocols::kAuto
                           : modbus            ? monitor::Protocols::kModbus
                                               : monitor::Protocols::kSevenByte;
  plan.dwellMs = o.find.dwellMs;
  plan.first = o.find.first;
  return plan;
}

int RunFindListen(const Options& o, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
                  std::FILE* err, session::MicroClock* micro) {
  FixedSettings settings;
  session::Session session(editions::kFull, clock, ports, settings);
  session::SteadyMicroClock steady;
  const find::ListenPlan plan = FindListenPlan(o);
  // Without a given micro clock, the local steady clock times the bytes heard.
  const find::ListenReport report =
      find::ListenForSettings(session, micro != nullptr ? *micro : steady, plan);
  bool outputGone = false;
  bool header = true;
  for (const find::HeardAt& h : report.found) {
    std::string s;
    std::string stations;
    // The station IDs are sorted in a copy. {5,1} prints "1 5" in text and CSV, and "1,5" inside
    // the JSON array.
    std::vector<std::uint8_t> sorted = h.stations;
    std::sort(sorted.begin(), sorted.end());
    for (const std::uint8_t id : sorted) {
      stations += (stations.empty() ? "" : o.json ? "," : " ") + std::to_string(id);
    }
    if (o.json) {
      s = "{\"port\":" + JsonString(h.port) + ",\"baud\":" + std::to_string(h.line.baudRate) +
          ",\"format\":\"" + std::string(session::FormatName(h.line)) +
          "\",\"frames\":" + std::to_string(h.frames) + ",\"stations\":[" + stations + "]}\n";
    } else if (o.csv) {
      // The CSV header is written before the first row only.
      if (header) s = "port,baud,format,frames,stations\r\n";
      header = false;
      s += text::CsvField(h.port) + "," + std::to_string(h.line.baudRate) + "," +
           std::string(session::FormatName(h.line)) + "," + std::to_string(h.frames) + "," +
           stations + "\r\n";
    } else {
      s = find::HeardText(h) + "\n";
    }
    // After a failed write the loop still runs, but no more lines are written.
    if (!o.quiet && !outputGone && !WriteOutput(out, err, s)) outputGone = true;
  }
  // A refused plan is checked first, so it returns the usage status even when something was heard.
  if (report.end == find::ListenReport::End::kRefused) {
    std::fprintf(err, "pelk-cli: find: %s\n", report.reason.c_str());
    return kStatusUsage;
  }
  if (report.end == find::ListenReport::End::kPortLost) {
    std::fprintf(err, "pelk-cli: %s\n", report.reason.c_str());
  }
  // The statuses are chosen in a fixed order: output failure first, then something found, then
  // port lost, then nothing found.
  if (outputGone) return kStatusOutput;
  if (!report.found.empty()) return kStatusOk;
  if (report.end == find::ListenReport::End::kPortLost) return kStatusPort;
  // The "nothing" message is not shown under --quiet, nor after a Ctrl-C cancel.
  if (!o.quiet && !clock.Cancelled()) {
    std::fprintf(err, "pelk-cli: find --listen: no setting at which frames check\n");
  }
  return kStatusNothingFound;
}

int RunFind(const Options& o, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
            std::FILE* err, std::optional<bool> progress) {
  // --listen takes a separate path that sends nothing, so no Printer and no bar are used there.
  if (o.find.listen) return RunFindListen(o, clock, ports, out, err, nullptr);
  FixedSettings settings;
  session::Session session(editions::kFull, clock, ports, settings);
  // The progress argument, when given, decides whether the bar is drawn. Otherwise the bar appears
  // only when not quiet and err is a terminal.
  const bool bar = progress.value_or(!o.quiet && isatty(fileno(err)) == 1);
  Printer printer(o, out, err, bar, clock);
  const find::Plan plan = FindPlan(o);
  find::Search search(session, plan, &printer);
  // Warnings about the plan are printed before the first probe.
  for (const std::string& w : find::Warnings(plan)) printer.Say(w);
  const find::Report report = search.Run();
  // The bar is cleared so that the messages below start at column 0.
  printer.ClearBar();
  if (report.end == find::End::kRefused) {
    std::fprintf(err, "pelk-cli: find: %s\n", report.refused.c_str());
    return kStatusUsage;
  }
  // The same order as RunFindListen: output failure, then found, then port failure, then nothing.
  if (printer.outputGone()) return kStatusOutput;
  if (printer.found() > 0) return kStatusOk;
  if (printer.portFailed()) return kStatusPort;
  if (!o.quiet && !clock.Cancelled()) std::fprintf(err, "pelk-cli: find: nothing answered\n");
  return kStatusNothingFound;
}

}  // namespace pelk::cli
