#include "tools/pelk-cli/runner.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "editions/edition.h"
#include "link/port_names.h"
#include "protocol/frames.h"
#include "tools/pelk-cli/human_format.h"

namespace pelk::cli {

namespace {

constexpr std::uint16_t kIntegerRegister = 156;
constexpr std::uint16_t kFractionRegister = 155;

// Why the port did not open or could not be set, from the errno the failing
// call left: the port layer gives no reasons of its own yet.
std::string Reason(const session::OpenOutcome& outcome, int err) {
  if (!outcome.reason.empty()) return outcome.reason;
  // The flock refuses with EWOULDBLOCK; for anyone but root the exclusive
  // mode another open set refuses first, with EBUSY.
  if (outcome.failure == session::OpenOutcome::Failure::kOpen &&
      (err == EWOULDBLOCK || err == EAGAIN || err == EBUSY)) {
    return "in use by another program";
  }
  if (outcome.failure == session::OpenOutcome::Failure::kSetState && err == ENOTTY) {
    return "not a serial port";
  }
  return err != 0 ? std::strerror(err) : "";
}

}  // namespace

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
  if (o_.rs485) {
    // Wire here once the port layer can switch a port to RS-485 mode
    // (TIOCSRS485); failing to set it is then a port error (status 4).
    std::fprintf(err_,
                 "pelk-cli: --rs485: the port layer cannot switch a port to RS-485 mode yet\n");
    return kStatusUsage;
  }
  if (!o_.logPath.empty()) {
    // Hook for the traffic record: open its CSV writer on o_.logPath here and
    // add it to the session with AddFrameObserver (and AddPortObserver) next
    // to tap_; it then sees every frame written and every reply read.
    std::fprintf(err_, "pelk-cli: --log %s: the traffic record is not available yet\n",
                 o_.logPath.c_str());
    return kStatusUsage;
  }

  session::Session session(editions::kFull, clock_, ports_, *this);
  session.AddFrameObserver(&tap_);
  errno = 0;
  const session::OpenOutcome opened = session.Open(o_.port, o_.line);
  const int openErrno = errno;
  if (opened.failure == session::OpenOutcome::Failure::kCancelled) return kStatusOk;
  if (!opened.ok()) {
    const std::string reason = Reason(opened, openErrno);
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

void Runner::SampleStarted(int /*counter*/) {
  tap_.Clear();
}

void Runner::SampleTaken(const session::Sample& s) {
  SampleRecord r;
  r.protocol = Proto();
  r.id = o_.id;
  r.counter = s.counter;
  const std::uint16_t addresses[] = {kIntegerRegister, kFractionRegister};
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
  Emit(format_->Sample(r));
  Problem(ProblemLine(r));
}

}  // namespace pelk::cli
