// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/watch_command.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <optional>
#include <vector>

#include "editions/edition.h"
#include "session/line_choice.h"
#include "session/session.h"
#include "session/traffic_tap.h"
#include "tools/pelk-cli/json_format.h"
#include "tools/pelk-cli/out_text.h"
#include "tools/pelk-cli/output.h"
#include "tools/pelk-cli/record.h"
#include "traffic/record.h"
#include "traffic/recording_file.h"
#include "watch/decode.h"
#include "watch/record.h"
#include "watch/register_map.h"
#include "watch/watch_file.h"

namespace pelk::cli {

namespace {

using watch::Row;
using watch::RowState;

// The value as a JSON number: in full, whatever the row's decimals; the
// types that show bits give their bits as a number. Absent when it is no
// number (NaN, the infinities), which JSON lacks.
std::optional<std::string> JsonValue(const Row& row, const RowState& state) {
  // Checked before the finiteness test, so a bits row always gives the register's bits as an
  // unsigned number (raw 16712 gives "16712"), whatever reading.value holds.
  if (watch::ShowsBits(row.type)) {
    return std::to_string(static_cast<std::uint32_t>(state.reading.raw));
  }
  if (!std::isfinite(state.reading.value)) return std::nullopt;
  return state.reading.full;
}

// Seconds with milliseconds, as the record writes them: "1.500".
std::string Seconds(double s) {
  char buf[64];
  // Three fixed decimals: 1.5 gives "1.500". A value whose fixed text does not fit the 64 bytes
  // fails here and is written as the JSON literal null.
  const auto [end, ec] = std::to_chars(buf, buf + sizeof buf, s, std::chars_format::fixed, 3);
  if (ec != std::errc()) return "null";
  return std::string(buf, end);
}

// What a row's line in the cycle says when it has no value.
std::string OutcomeWordOf(const RowState& state) {
  // The order matters: a row that is not polled is never judged by the later fields, and a polled
  // row skipped in this cycle says "not read" rather than the outcome its state holds.
  if (!state.polled()) return "not polled";
  if (!state.readThisCycle) return "not read";
  return std::string(OutcomeName(state.outcome));
}

// A value is shown only when all four hold; any other row gives "?" on the human line and nulls in
// JSON.
bool ReadOk(const RowState& state) {
  return state.polled() && state.readThisCycle && state.ok && state.hasValue;
}

// The settings pelk-cli's exchanges look at; the fast exchange the watch
// uses looks at neither.
class Settings : public link::ExchangeSettings {
 public:
  explicit Settings(int passes) : passes_(passes) {}
  int ReceivePasses() override { return passes_; }
  bool ModbusChecked() override { return false; }

 private:
  int passes_;
};

// One run of the watch command. It observes its own session's port, so a hang-up only sets
// hungUp_, which Run checks after each cycle's report.
class Watch : private session::PortObserver {
 public:
  Watch(const Options& o, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
        std::FILE* err)
      : o_(o), clock_(clock), ports_(ports), out_(out), err_(err) {}

  int Run();

 private:
  void PortHungUp() override { hungUp_ = true; }
  void Emit(const std::string& text);
  void Report(const watch::Poller& poller, const watch::CycleReport& cycle);

  const Options& o_;
  link::Clock& clock_;
  link::PortOpener& ports_;
  std::FILE* out_;
  std::FILE* err_;
  // Set once a write to out_ fails; the cycle loop then stops and nothing more is written.
  bool outputGone_ = false;
  bool logFailed_ = false;
  bool hungUp_ = false;
  // The worst outcome over every read reported so far; it becomes the exit status when nothing
  // else failed.
  Outcome worst_ = Outcome::kOk;
  // This and tickStart_ are sampled back to back before the first cycle, so a cycle's wall time is
  // wallStart_ plus its tick offset from tickStart_.
  std::chrono::system_clock::time_point wallStart_{};
  std::uint32_t tickStart_ = 0;  // the first cycle's start
};

void Watch::Emit(const std::string& text) {
  if (o_.quiet || text.empty() || outputGone_) return;
  // A failed write also cancels the clock, so a cycle or wait in progress ends early and Run
  // returns kStatusOutput.
  if (!WriteOutput(out_, err_, text)) {
    outputGone_ = true;
    clock_.Cancel();
  }
}

void Watch::Report(const watch::Poller& poller, const watch::CycleReport& cycle) {
  const auto& rows = poller.rows();
  const auto& states = poller.states();
  // Unsigned 32-bit subtraction stays right across a wrap of the tick counter: a start of
  // 4294967000 and a cycle at 500 give 796 ms, so elapsed is 0.796.
  const std::uint32_t sinceStart = cycle.startMs - tickStart_;
  const double elapsed = sinceStart / 1000.0;
  // The wall time of the cycle's start, on the steady clock from the first.
  const auto wall = wallStart_ + std::chrono::milliseconds(sinceStart);
  // Exactly one form per cycle: --csv wins over --json when both are set.
  if (o_.csv) {
    Emit(watch::RecordLine(wall, elapsed, states));
  } else if (o_.json) {
    const std::int64_t unixMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(wall.time_since_epoch()).count();
    Emit(WatchJsonLine(unixMs, elapsed, rows, states));
  } else {
    Emit(WatchHumanLine(rows, states) + "\n");
  }
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const RowState& s = states[i];
    // Rows not polled or not read this cycle neither change worst_ nor get an error line.
    if (!s.polled() || !s.readThisCycle) continue;
    worst_ = Worse(worst_, s.outcome);
    // JSON and CSV lines carry the outcome themselves.
    if (!s.ok && !o_.quiet && !o_.json && !o_.csv) {
      std::fprintf(err_, "pelk-cli: %s: station %lld: %s\n", watch::RowLabel(rows[i], i).c_str(),
                   static_cast<long long>(rows[i].station), watch::OutcomeText(s).c_str());
    }
  }
}

int Watch::Run() {
  // The file first: nothing is opened for a file that cannot be watched. A
  // register map names no port or line: PORT and the defaults (or -b, -f).
  const watch::WatchFileRead read = watch::IsRegisterMapPath(o_.watchFile)
                                        ? watch::ReadRegisterMap(o_.watchFile)
                                        : watch::ReadWatchFile(o_.watchFile);
  for (const std::string& w : read.warnings) std::fprintf(err_, "pelk-cli: %s\n", w.c_str());
  if (!read.file) {
    std::fprintf(err_, "pelk-cli: %s\n", read.error.c_str());
    return kStatusUsage;
  }
  const watch::WatchFile& file = *read.file;
  // A port of "-" takes the port the file names.
  const std::string port = o_.port == "-" ? file.port : o_.port;
  if (port.empty()) {
    std::fprintf(err_, "pelk-cli: %s: names no port; give PORT instead of '-'\n",
                 o_.watchFile.c_str());
    return kStatusUsage;
  }
  const std::optional<link::LineState> fileLine = watch::LineOf(file);
  // With both --baud and --format given, the file's line is wholly replaced, so an unsettable line
  // in the file is an error only when one of them is missing.
  if (!(o_.baudGiven && o_.formatGiven) && !fileLine) {
    std::fprintf(err_, "pelk-cli: %s: baud %u with format %s is no line the port can be set to\n",
                 o_.watchFile.c_str(), file.baud, file.format.c_str());
    return kStatusUsage;
  }
  // --baud and --format each replace what the file says.
  link::LineState line = fileLine.value_or(o_.line);
  if (o_.baudGiven) line.baudRate = o_.line.baudRate;
  if (o_.formatGiven) {
    line.byteSize = o_.line.byteSize;
    line.parity = o_.line.parity;
    line.stopBits = o_.line.stopBits;
  }

  // Each row that fails validation is reported on err_; the run goes on as long as at least one
  // row passes.
  bool anyPolled = false;
  for (std::size_t i = 0; i < file.rows.size(); ++i) {
    const auto problems = watch::Validate(file.rows[i]);
    if (problems.empty()) {
      anyPolled = true;
    } else {
      std::fprintf(err_, "pelk-cli: %s: %s: not polled: %s\n", o_.watchFile.c_str(),
                   watch::RowLabel(file.rows[i], i).c_str(), watch::ProblemsText(problems).c_str());
    }
  }
  if (!anyPolled) {
    std::fprintf(err_, "pelk-cli: %s: no row can be polled\n", o_.watchFile.c_str());
    return kStatusUsage;
  }

  Settings settings(o_.passes);
  session::Session session(editions::kFull, clock_, ports_, settings);
  traffic::Record record(1);
  session::TrafficTap tap(record, clock_);
  tap.Attach(session);
  session.AddPortObserver(this);

  traffic::RecordingFile log(record);
  // The log is started before the port opens; a start that fails ends the run, and a later failure
  // sets logFailed_ and cancels the clock to end the loop.
  if (!StartLog(log, o_.logPath, err_, [this] {
        logFailed_ = true;
        clock_.Cancel();
      })) {
    return kStatusOutput;
  }

  const session::OpenOutcome opened =
      session.Open(port, line, o_.rs485 ? session::Rs485::kRequired : session::Rs485::kOff);
  if (opened.failure == session::OpenOutcome::Failure::kCancelled) return kStatusOk;
  if (!opened.ok()) {
    const std::string& reason = opened.reason;
    // The reason is added in parentheses only when it is not empty: "PORT: TEXT (REASON)" or
    // "PORT: TEXT".
    std::fprintf(err_, "pelk-cli: %s: %s%s%s%s\n", port.c_str(),
                 session::BoxFor(opened.failure).text, reason.empty() ? "" : " (", reason.c_str(),
                 reason.empty() ? "" : ")");
    log.Stop();
    return kStatusPort;
  }

  watch::Poller poller(session, watch::TimingOf(file));
  poller.SetRows(file.rows);
  wallStart_ = std::chrono::system_clock::now();
  tickStart_ = clock_.TickMs();
  // The CSV header is written once, before the first cycle.
  if (o_.csv) {
    watch::RecordInfo info;
    info.port = port;
    info.lineSettings = session.SettingsText(line);
    info.periodMs = file.periodMs;
    info.start = wallStart_;
    Emit(watch::RecordHeader(info, poller.rows()));
  }

  // A cycles option of 0 means no limit; the loop also ends as soon as output is gone.
  for (std::uint32_t n = 0; (o_.cycles == 0 || n < o_.cycles) && !outputGone_; ++n) {
    const std::uint32_t startedAt = clock_.TickMs();
    const std::optional<watch::CycleReport> cycle = poller.RunCycle();
    // pelk-cli holds the line alone: a busy line is no state it can meet.
    if (!cycle || cycle->end == watch::CycleReport::End::kCancelled) break;
    Report(poller, *cycle);
    if (cycle->end == watch::CycleReport::End::kPortClosed || hungUp_ || clock_.Cancelled()) break;
    // Tested here so that the last cycle does not wait out a period before the loop condition ends
    // it.
    if (o_.cycles != 0 && n + 1 >= o_.cycles) break;
    // The rest of the period since this cycle started; a late cycle is
    // followed by the next at once.
    const std::uint32_t spent = clock_.TickMs() - startedAt;
    if (spent < file.periodMs) clock_.WaitMs(file.periodMs - spent);
    if (clock_.Cancelled()) break;
  }
  // Checked while the port is still open, before Close.
  session.CheckHangUp();
  session.Close();
  log.Stop();
  // A failure the callback already recorded is not printed a second time.
  if (log.failed() && !logFailed_) {
    std::fprintf(err_, "pelk-cli: --log: %s\n", log.error().c_str());
    logFailed_ = true;
  }
  if (hungUp_) std::fprintf(err_, "pelk-cli: %s: disconnected\n", port.c_str());
  // Output failures come first, then a hang-up, then the worst read outcome.
  if (outputGone_ || logFailed_) return kStatusOutput;
  if (hungUp_) return kStatusPort;
  return ExitStatus(worst_);
}

}  // namespace

std::string WatchHumanLine(std::span<const Row> rows, std::span<const RowState> states) {
  std::string line;
  // Rows and states are paired up to the shorter span, joined by single blanks: "a=12 b=?".
  for (std::size_t i = 0; i < rows.size() && i < states.size(); ++i) {
    if (!line.empty()) line += ' ';
    line += watch::RowLabel(rows[i], i) + '=';
    line += ReadOk(states[i]) ? states[i].reading.text : "?";
  }
  return line;
}

std::string WatchJsonLine(std::int64_t unixMs, double elapsedSeconds, std::span<const Row> rows,
                          std::span<const RowState> states) {
  std::string s = "{\"time\":\"" + LocalIsoTime(unixMs) +
                  "\",\"elapsed_s\":" + Seconds(elapsedSeconds) + ",\"rows\":[";
  for (std::size_t i = 0; i < rows.size() && i < states.size(); ++i) {
    const Row& row = rows[i];
    const RowState& st = states[i];
    if (i > 0) s += ',';
    s += "{\"name\":" + JsonString(watch::RowLabel(row, i));
    // A row with no value still carries its unit; value, text and raw are null.
    if (ReadOk(st)) {
      s += ",\"value\":" + JsonValue(row, st).value_or("null");
      s += ",\"text\":" + JsonString(st.reading.number);
      s += ",\"unit\":" + JsonString(row.unit);
      s += ",\"raw\":" + JsonString(st.reading.rawText);
    } else {
      s += ",\"value\":null,\"text\":null,\"unit\":" + JsonString(row.unit) + ",\"raw\":null";
    }
    s += ",\"outcome\":" + JsonString(OutcomeWordOf(st));
    // The exception code is added only for a row that ended in an exception in this cycle.
    if (st.polled() && st.readThisCycle && st.outcome == Outcome::kException) {
      s += ",\"exception\":" + std::to_string(st.exceptionCode);
    }
    s += '}';
  }
  return s + "]}\n";
}

int RunWatch(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
             std::FILE* err) {
  // The Watch lives only for this call; Run does all the work.
  return Watch(options, clock, ports, out, err).Run();
}

}  // namespace pelk::cli
