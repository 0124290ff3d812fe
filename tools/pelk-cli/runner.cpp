// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/runner.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "editions/edition.h"
#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "session/traffic_tap.h"
#include "tools/pelk-cli/human_format.h"
#include "tools/pelk-cli/monitor_command.h"
#include "tools/pelk-cli/output.h"
#include "tools/pelk-cli/typed_read.h"
#include "tools/pelk-cli/watch_command.h"
#include "traffic/recording_file.h"
#include "trend/csv.h"
#include "watch/poller.h"

namespace pelk::cli {

namespace {

// Every station takes a MODBUS request to ID 0 as its own, and none answers.
constexpr std::uint8_t kBroadcastId = 0;

std::int64_t UnixMs(traffic::WallTime t) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(t.time_since_epoch()).count();
}

}  // namespace

Runner::Runner(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
               std::FILE* err, ScanSources scan)
    : o_(options),
      clock_(clock),
      ports_(ports),
      out_(out),
      err_(err),
      scan_(std::move(scan)),
      format_(MakeFormat(options)) {}

session::Protocol Runner::Proto() {
  return o_.modbus ? session::Protocol::kModbus : session::Protocol::kSevenByte;
}

void Runner::Emit(const std::string& text) {
  if (o_.quiet || text.empty() || outputGone_) return;
  if (!WriteOutput(out_, err_, text)) {
    // The run ends, and the port is restored on the way out.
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
    case Command::kScan:
      return RunScan();
    case Command::kFind:
      return RunFind(o_, clock_, ports_, out_, err_);
    case Command::kCrc:
      Emit(format_->Crc(protocol::MbCrc(o_.bytes)));
      return outputGone_ ? kStatusOutput : kStatusOk;
    case Command::kNone:
      return kStatusUsage;
    case Command::kWatch:
      return RunWatch(o_, clock_, ports_, out_, err_);
    case Command::kMonitor:
      return RunMonitor(o_, clock_, ports_, out_, err_);
    default:
      return RunOnPort();
  }
}

int Runner::RunScan() {
  const std::vector<PortRecord> found = ScanDevices(scan_, o_.openTest ? &ports_ : nullptr);
  for (const PortRecord& port : found) Emit(format_->Port(port));
  if (outputGone_) return kStatusOutput;
  if (found.empty()) {
    Problem("scan: no serial devices found");
    return kStatusNothingFound;
  }
  return kStatusOk;
}

int Runner::RunOnPort() {
  session::Session session(editions::kFull, clock_, ports_, *this);
  // The record judges every exchange. It holds only the newest entry: the
  // runner takes each one as it is appended, and --log keeps them all.
  traffic::Record record(1);
  session::TrafficTap tap(record, clock_);
  tap.Attach(session);
  session.AddPortObserver(this);
  record.AddListener(this);
  session_ = &session;
  struct Forget {
    session::Session*& session;
    ~Forget() { session = nullptr; }
  } forget{session_};

  // --log: the traffic record's CSV, each entry appended as it happens.
  traffic::RecordingFile log(record);
  if (!StartLog(log, o_.logPath, err_, [this] {
        logFailed_ = true;
        clock_.Cancel();
      })) {
    return kStatusOutput;
  }

  // --fast: every command of the run the fast way, and no settling wait
  // after opening unless asked for.
  if (o_.fast) session.SetFast(o_.timing);
  if (o_.settleMs || o_.fast) session.SetSettleMs(o_.settleMs.value_or(0));

  const session::OpenOutcome opened =
      session.Open(o_.port, o_.line, o_.rs485 ? session::Rs485::kRequired : session::Rs485::kOff);
  if (opened.failure == session::OpenOutcome::Failure::kCancelled) return kStatusOk;
  if (!opened.ok()) {
    const std::string& reason = opened.reason;
    std::fprintf(err_, "pelk-cli: %s: %s%s%s%s\n", o_.port.c_str(),
                 session::BoxFor(opened.failure).text, reason.empty() ? "" : " (", reason.c_str(),
                 reason.empty() ? "" : ")");
    log.Stop();
    return kStatusPort;
  }
  // The port may not carry the protocol at all (the seven-byte protocol
  // over MODBUS TCP): refused before anything goes, with the reason, which
  // the record has too.
  const protocol::Protocol asked =
      o_.modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte;
  if (session.Refuses(asked)) {
    std::fprintf(err_, "pelk-cli: %s: %s\n", o_.port.c_str(),
                 session.link().hComm->Refusal(asked).c_str());
    session.Close();
    log.Stop();
    return kStatusPort;
  }

  for (std::uint32_t n = 0; o_.repeat == 0 || n < o_.repeat; ++n) {
    if (n > 0) {
      clock_.WaitMs(o_.intervalMs);
      if (clock_.Cancelled()) break;
    }
    const bool goOn = RunOnce(session);
    // The frames that await no reply are followed by no look at the port.
    session.CheckHangUpAfterExchange();
    if (!goOn || clock_.Cancelled()) break;
  }
  session.Close();  // restores the line settings found at open
  log.Stop();
  if (log.failed() && !logFailed_) {
    // A failure the file system kept for the close: the file may lack what
    // was appended last.
    std::fprintf(err_, "pelk-cli: --log: %s\n", log.error().c_str());
    logFailed_ = true;
  }
  if (hungUp_) std::fprintf(err_, "pelk-cli: %s: disconnected\n", o_.port.c_str());
  if (!writeFailure_.empty()) std::fprintf(err_, "pelk-cli: %s\n", writeFailure_.c_str());
  if (outputGone_ || logFailed_) return kStatusOutput;
  if (hungUp_) return kStatusPort;
  return ExitStatus(worst_);
}

void Runner::EntryAppended(const traffic::Entry& entry) {
  if (entry.isEvent && entry.event == traffic::Event::kWriteFailed && writeFailure_.empty()) {
    writeFailure_ = entry.meaning;
  }
  if (entry.isEvent) return;
  Taken t;
  ExchangeRecord& r = t.record;
  r.protocol = entry.protocol;
  r.outcome = entry.outcome;
  r.exceptionCode = entry.exceptionCode;
  r.request.assign(entry.request().begin(), entry.request().end());
  r.reply.assign(entry.reply().begin(), entry.reply().end());
  r.unixMs = UnixMs(entry.wall);
  r.responseMs = entry.responseMs;
  // The record is told as the reply is read: the link holds its values now.
  if (entry.outcome == Outcome::kOk && session_ != nullptr) {
    const link::Link& l = session_->link();
    const std::size_t n =
        std::min<std::size_t>(static_cast<std::size_t>(std::max(l.RxResult, 0)), l.RegVal.size());
    t.read.assign(l.RegVal.begin(), l.RegVal.begin() + static_cast<std::ptrdiff_t>(n));
  }
  taken_.push_back(std::move(t));
}

void Runner::PortHungUp() {
  hungUp_ = true;
  clock_.Cancel();  // nothing more can go out
}

void Runner::Report(const ExchangeRecord& record) {
  worst_ = Worse(worst_, record.outcome);
  Emit(format_->Exchange(record));
  Problem(ProblemLine(record));
}

std::optional<ExchangeRecord> Runner::Transaction(session::Session& session, std::uint16_t address,
                                                  std::uint16_t count) {
  const std::uint8_t id = o_.id;
  const std::uint8_t function = FunctionOf(o_);
  protocol::Pdu pdu;
  ExchangeRecord r;
  r.command = "read";
  switch (o_.command) {
    case Command::kRead:
      pdu = protocol::MbReadPdu(function, address, count);
      r.bits = function == protocol::kMbReadCoils || function == protocol::kMbReadDiscreteInputs;
      break;
    case Command::kWrite:
      r.command = "write";
      pdu = function == protocol::kMbWriteSingle
                ? protocol::MbWriteRegisterPdu(address, o_.values[0])
                : protocol::MbWriteRegistersPdu(address, o_.values);
      for (std::uint16_t v : o_.values) r.values.push_back(static_cast<std::int16_t>(v));
      break;
    case Command::kWriteCoils:
      r.command = "write-coils";
      r.bits = true;
      pdu = o_.coils.size() == 1 ? protocol::MbWriteCoilPdu(address, o_.coils[0])
                                 : protocol::MbWriteCoilsPdu(address, o_.coils);
      for (bool on : o_.coils) r.values.push_back(on ? 1 : 0);
      break;
    default:
      return std::nullopt;
  }
  // A write to ID 0 reaches every station, and none answers.
  const bool awaits = o_.command == Command::kRead || id != kBroadcastId;
  // The port's MODBUS framing: RTU on a serial line, MBAP over MODBUS TCP.
  const protocol::Framing& framing = *session.FramingOf(protocol::Protocol::kModbus);
  const session::Transaction t =
      session.Transact(framing, framing.Wrap(id, pdu), o_.timing, awaits);
  if (t.cancelled || taken_.empty()) return std::nullopt;
  // The record's entry is what --log holds: its verdict is reported.
  const ExchangeRecord& entry = taken_.back().record;
  r.protocol = entry.protocol;
  r.outcome = entry.outcome;
  r.exceptionCode = entry.exceptionCode;
  r.request = entry.request;
  r.reply = entry.reply;
  r.unixMs = entry.unixMs;
  r.responseMs = entry.responseMs;
  r.id = id;
  r.address = address;
  if (o_.command == Command::kRead && r.outcome == Outcome::kOk) {
    if (r.bits) {
      const protocol::BitsReply bits = protocol::DecodeBits(framing, t.reply, count);
      for (bool on : bits.values) r.values.push_back(on ? 1 : 0);
    } else {
      const protocol::RegistersReply regs = protocol::DecodeRegisters(framing, t.reply, count);
      for (std::uint16_t v : regs.values) r.values.push_back(static_cast<std::int16_t>(v));
    }
  }
  return r;
}

std::optional<ExchangeRecord> Runner::Exchange(session::Session& session, std::uint16_t address,
                                               std::uint16_t count) {
  taken_.clear();
  if (BeyondTheWindow(o_)) return Transaction(session, address, count);
  const std::uint8_t id = o_.id;
  const char* command = "read";
  switch (o_.command) {
    case Command::kRead:
      if (o_.lower) {
        session.ReadLower(id, address);
      } else {
        session.Read(Proto(), id, address, count);
      }
      break;
    case Command::kWrite:
      command = "write";
      if (o_.lower) {
        session.WriteLower(id, address, o_.values[0]);
      } else if (o_.modbus && id == kBroadcastId) {
        session.WriteBroadcast(address, o_.values);
      } else {
        session.Write(Proto(), id, address, o_.values);
      }
      break;
    case Command::kModify:
      command = "modify";
      session.Modify(id, address, o_.values[0]);
      break;
    default:
      return std::nullopt;
  }
  // An exchange cut short by a cancel never reached the record: its reply
  // poll did not run out, and it is not reported.
  if (taken_.empty()) return std::nullopt;
  Taken& t = taken_.back();
  ExchangeRecord r = t.record;
  r.command = command;
  r.lower = o_.lower;
  r.id = id;
  r.address = address;
  if (o_.command == Command::kRead) {
    r.values.assign(t.read.begin(), t.read.end());
  } else {
    for (std::uint16_t v : o_.values) r.values.push_back(static_cast<std::int16_t>(v));
  }
  return r;
}

bool Runner::RunOnce(session::Session& session) {
  if (o_.command == Command::kSample) {
    taken_.clear();
    sampleSeenGood_ = false;
    return session.RunSampling(*this, *this, o_.samples) && !clock_.Cancelled();
  }
  if (o_.command == Command::kRead && o_.type) return RunTypedRead(session);
  const std::optional<ExchangeRecord> r = Exchange(session, o_.address, o_.count);
  if (!r) return false;
  Report(*r);
  return !clock_.Cancelled();
}

bool Runner::RunTypedRead(session::Session& session) {
  if (o_.modbus || *o_.type != watch::Type::kFixed) {
    const ReadRange range = ReadRangeOf(o_);
    const std::optional<ExchangeRecord> r = Exchange(session, range.address, range.count);
    if (!r) return false;
    for (const ValueRecord& v : ValuesOf(o_, *r)) ReportValue(v);
    return !clock_.Cancelled();
  }
  // A seven-byte fixed value: a frame per register, with the watch's
  // second look at the integer part.
  const watch::Row row = TypedRow(o_);
  watch::SevenByteRead seven;
  std::vector<ExchangeRecord> reads;
  bool whole = false;
  while (!whole) {
    const bool fraction = seven.ReadsFraction();
    const auto address =
        static_cast<std::uint16_t>(fraction ? watch::FractionAddress(row) : o_.address);
    std::optional<ExchangeRecord> r = Exchange(session, address, 1);
    if (!r) return false;
    // The fraction counts 1/65536ths: it has no sign.
    if (fraction && !r->values.empty()) r->values[0] = static_cast<std::uint16_t>(r->values[0]);
    reads.push_back(*r);
    if (r->outcome != Outcome::kOk || r->values.empty()) break;
    whole = seven.Take(static_cast<std::uint16_t>(r->values[0]));
    if (clock_.Cancelled()) return false;
  }
  ReportValue(FixedValueOf(o_, std::move(reads), whole, seven.integer, seven.fraction));
  return !clock_.Cancelled();
}

void Runner::ReportValue(const ValueRecord& value) {
  worst_ = Worse(worst_, value.outcome);
  Emit(format_->Value(value));
  Problem(ProblemLine(value));
}

void Runner::SampleStarted(int counter) {
  taken_.clear();
  if (counter != 0 || !o_.csv) return;
  // --csv of a sampling run is the trend window's run file: its header
  // lines, then a row per sample.
  ++csvRun_;
  csvRunStartMs_ = clock_.TickMs();
  trend::RunHeader header = trend::MakeRunHeader(o_.port, &o_.line, o_.id, Proto());
  // A port without a line of its own says where its settings are instead.
  if (session_ != nullptr && session_->IsOpen()) {
    header.lineSettings = session_->SettingsText(o_.line);
    header.protocol = session_->RunProtocolText(Proto());
  }
  Emit(trend::CsvHeader(csvRun_, header));
}

void Runner::SampleTaken(const session::Sample& s) {
  SampleRecord r;
  r.protocol = o_.modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte;
  r.id = o_.id;
  r.counter = s.counter;
  // The reads alternate: the integer part, the fraction, the integer part
  // again, and the fraction again where the integer part moved.
  for (std::size_t k = 0; k < taken_.size(); ++k) {
    ExchangeRecord read = taken_[k].record;
    const bool fraction = k % 2 == 1;
    read.command = "read";
    read.id = o_.id;
    read.address = fraction ? protocol::kSampleFractionRegister : protocol::kSampleIntegerRegister;
    if (!taken_[k].read.empty()) {
      const std::int16_t v = taken_[k].read[0];
      // The fraction counts 1/65536ths: it has no sign.
      read.values.push_back(fraction ? std::int32_t{static_cast<std::uint16_t>(v)} : v);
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
