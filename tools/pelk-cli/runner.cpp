// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/runner.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

#include "editions/edition.h"
#include "link/port_names.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "session/traffic_tap.h"
#include "tools/pelk-cli/human_format.h"
#include "traffic/record.h"
#include "traffic/recording_file.h"
#include "trend/csv.h"

namespace pelk::cli {

Runner::Runner(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
               std::FILE* err)
    : o_(options),
      clock_(clock),
      ports_(ports),
      out_(out),
      err_(err),
      format_(MakeFormat(options)) {}

session::Protocol Runner::Proto() {
  return o_.modbus ? session::Protocol::kModbus : session::Protocol::kSevenByte;
}

void Runner::Emit(const std::string& text) {
  if (o_.quiet || text.empty() || outputGone_) return;
  if (std::fputs(text.c_str(), out_) < 0 || std::fflush(out_) != 0) {
    // A reader that went away (a pipe into head, say) ends the run, and the
    // port is restored on the way out.
    if (errno != EPIPE) std::fprintf(err_, "pelk-cli: output: %s\n", std::strerror(errno));
    outputGone_ = true;
    clock_.Cancel();
  }
}

void Runner::Problem(const std::string& line) {
  // JSON and CSV rows carry the outcome themselves.
  if (line.empty() || (!o_.quiet && (o_.json || o_.csv))) return;
  std::fprintf(err_, "pelk-cli: %s\n", line.c_str());
}

int Runner::Run() {
  switch (o_.command) {
    case Command::kScan: {
      for (const std::string& name : link::ScanPorts(ports_)) Emit(format_->Port(name));
      return outputGone_ ? kStatusOutput : kStatusOk;
    }
    case Command::kCrc:
      Emit(format_->Crc(protocol::MbCrc(o_.bytes)));
      return outputGone_ ? kStatusOutput : kStatusOk;
    case Command::kNone:
      return kStatusUsage;
    default:
      return RunOnPort();
  }
}

int Runner::RunOnPort() {
  session::Session session(editions::kFull, clock_, ports_, *this);
  session.AddFrameObserver(&tap_);

  // --log: the traffic record's CSV, each entry appended as it happens. The
  // file keeps everything, so the record itself holds only the newest entry.
  traffic::Record record(1);
  session::TrafficTap trafficTap(record, clock_);
  traffic::RecordingFile log(record);
  if (!o_.logPath.empty()) {
    const std::string error = log.Start(o_.logPath, traffic::FileFormat::kCsv);
    if (!error.empty()) {
      std::fprintf(err_, "pelk-cli: --log: %s\n", error.c_str());
      return kStatusOutput;
    }
    log.onFailure = [this](const std::string& reason) {
      std::fprintf(err_, "pelk-cli: --log: %s; recording stopped\n", reason.c_str());
    };
    trafficTap.Attach(session);
  }

  const session::OpenOutcome opened =
      session.Open(o_.port, o_.line, o_.rs485 ? session::Rs485::kRequired : session::Rs485::kOff);
  if (opened.failure == session::OpenOutcome::Failure::kCancelled) return kStatusOk;
  if (!opened.ok()) {
    const std::string& reason = opened.reason;
    std::fprintf(err_, "pelk-cli: %s: %s%s%s%s\n", o_.port.c_str(),
                 session::BoxFor(opened.failure).text, reason.empty() ? "" : " (", reason.c_str(),
                 reason.empty() ? "" : ")");
    return kStatusPort;
  }

  for (std::uint32_t n = 0; o_.repeat == 0 || n < o_.repeat; ++n) {
    if (n > 0) {
      clock_.WaitMs(o_.intervalMs);
      if (clock_.Cancelled()) break;
    }
    if (!RunOnce(session)) break;
  }
  session.Close();  // restores the line settings found at open
  if (outputGone_) return kStatusOutput;
  return ExitStatus(worst_);
}

ExchangeRecord Runner::Record(const ExchangeTap::Entry& entry, const char* command,
                              std::uint16_t address) const {
  ExchangeRecord r;
  r.command = command;
  r.lower = o_.lower;
  r.protocol = o_.modbus ? session::Protocol::kModbus : session::Protocol::kSevenByte;
  r.id = o_.id;
  r.address = address;
  r.outcome = Judge(entry, r.exceptionCode);
  r.request = entry.request;
  r.reply = entry.reply;
  r.unixMs = entry.unixMs;
  return r;
}

void Runner::Report(const ExchangeRecord& record) {
  worst_ = Worse(worst_, record.outcome);
  Emit(format_->Exchange(record));
  Problem(ProblemLine(record));
}

bool Runner::RunOnce(session::Session& session) {
  tap_.Clear();
  const std::uint8_t id = o_.id;
  const std::uint16_t address = o_.address;
  const char* command = "read";
  session::Exchange e;
  switch (o_.command) {
    case Command::kRead:
      e = o_.lower ? session.ReadLower(id, address) : session.Read(Proto(), id, address, o_.count);
      break;
    case Command::kWrite:
      command = "write";
      if (o_.lower) {
        session.WriteLower(id, address, o_.values[0]);
      } else {
        e = session.Write(Proto(), id, address, o_.values);
      }
      break;
    case Command::kModify:
      command = "modify";
      session.Modify(id, address, o_.values[0]);
      break;
    case Command::kSample:
      sampleSeenGood_ = false;
      return session.RunSampling(*this, *this, o_.samples) && !outputGone_;
    default:
      return false;
  }
  // A cancelled exchange is not reported: its reply poll did not run out.
  if (clock_.Cancelled() || tap_.entries().empty()) return false;

  ExchangeRecord r = Record(tap_.entries().back(), command, address);
  if (o_.command == Command::kRead) {
    if (r.outcome == Outcome::kOk) {
      const std::size_t n =
          std::min<std::size_t>(static_cast<std::size_t>(e.rxResult), e.regVal.size());
      r.values.assign(e.regVal.begin(), e.regVal.begin() + static_cast<std::ptrdiff_t>(n));
    }
  } else {
    for (std::uint16_t v : o_.values) r.values.push_back(static_cast<std::int16_t>(v));
  }
  Report(r);
  return !outputGone_;
}

void Runner::SampleStarted(int counter) {
  tap_.Clear();
  if (counter != 0 || !o_.csv) return;
  // --csv of a sampling run is the trend window's run file: its header
  // lines, then a row per sample.
  ++csvRun_;
  csvRunStartMs_ = clock_.TickMs();
  const trend::RunHeader header = trend::MakeRunHeader(o_.port, &o_.line, o_.id, Proto());
  Emit(trend::CsvHeader(csvRun_, header));
}

void Runner::SampleTaken(const session::Sample& s) {
  SampleRecord r;
  r.protocol = Proto();
  r.id = o_.id;
  r.counter = s.counter;
  const std::uint16_t addresses[] = {protocol::kSampleIntegerRegister,
                                     protocol::kSampleFractionRegister};
  const auto& entries = tap_.entries();
  for (std::size_t k = 0; k < entries.size() && k < 2; ++k) {
    ExchangeRecord read = Record(entries[k], "read", addresses[k]);
    if (read.outcome == Outcome::kOk) {
      read.values.push_back(k == 0 ? s.integerPart : static_cast<std::int16_t>(s.fraction));
    }
    if (k == 0 || Worse(r.outcome, read.outcome) != r.outcome) {
      r.outcome = read.outcome;
      r.exceptionCode = read.exceptionCode;
    }
    r.reads.push_back(std::move(read));
  }
  if (!r.reads.empty()) r.unixMs = r.reads.front().unixMs;
  if (s.ok) {
    sampleSeenGood_ = true;
    r.value = s.value;
  }
  if (sampleSeenGood_) {
    r.highest = s.highest;
    r.lowest = s.lowest;
  }
  worst_ = Worse(worst_, r.outcome);
  if (o_.csv) {
    const double elapsed = static_cast<std::uint32_t>(clock_.TickMs() - csvRunStartMs_) / 1000.0;
    Emit(trend::CsvRow(trend::FromSession(s, elapsed), sampleSeenGood_));
  } else {
    Emit(format_->Sample(r));
  }
  Problem(ProblemLine(r));
}

}  // namespace pelk::cli
