// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/session.h"

#include <algorithm>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "session/fixed_point_read.h"
#include "session/line_choice.h"
#include "text/text_rules.h"

namespace pelk::session {

namespace {

// Read interval 2 ms, no total read time-out, write 2 ms per byte plus 3 ms.
constexpr link::Timeouts kTimeouts{.readInterval = 2,
                                   .readMultiplier = 0,
                                   .readConstant = 0,
                                   .writeMultiplier = 2,
                                   .writeConstant = 3};

}  // namespace

// Each of the three open failures maps to a message and a caption. Any other failure, none and
// kCancelled among them, gives two null pointers.
FailureBox BoxFor(OpenOutcome::Failure failure) {
  switch (failure) {
    case OpenOutcome::Failure::kOpen:
      return {"Open com port error!!", "Comm Error"};
    case OpenOutcome::Failure::kSetState:
      return {"com port set error!!", "Set Error"};
    case OpenOutcome::Failure::kTimeouts:
      return {"com port timeouts error!!", "Timeouts Error"};
    default:
      return {nullptr, nullptr};
  }
}

Session::Session(const editions::Edition& edition, link::Clock& clock, link::PortOpener& ports,
                 link::ExchangeSettings& settings)
    : edition_(edition),
      clock_(clock),
      ports_(ports),
      link_(settings, clock, {.echoModbusWrites = edition.echoModbusWrites}) {
  // The queued calls are swapped out before any of them runs. A call that queues another through
  // WhenLineFree therefore lands in a fresh whenFree_, not in the list being walked.
  link_.onLineFree = [this] {
    std::vector<std::function<void()>> due;
    due.swap(whenFree_);
    for (auto& fn : due) fn();
  };
}

template <typename Tell>
void Session::TellPortObservers(Tell tell) {
  // Closes the list up on the way out, an exception from an observer included.
  struct Telling {
    Session& s;
    // telling_ counts nested notices: an observer that sets off another notice raises it again.
    // Only the outermost Telling compacts the list.
    explicit Telling(Session& session) : s(session) { ++s.telling_; }
    ~Telling() {
      if (--s.telling_ > 0) return;
      auto& list = s.portObservers_;
      // During a notice, RemovePortObserver only writes nullptr into the observer's slot, so the
      // indices in use stay valid. The null slots are erased here once no notice is running.
      list.erase(std::remove(list.begin(), list.end(), nullptr), list.end());
    }
  } telling(*this);
  // Those added by an observer here are told from the next notice on.
  const std::size_t count = portObservers_.size();
  for (std::size_t i = 0; i < count; ++i) {
    // A null slot is an observer removed during this notice or an outer one; it is skipped.
    if (PortObserver* o = portObservers_[i]) tell(*o);
  }
}

void Session::RemovePortObserver(PortObserver* observer) {
  auto& list = portObservers_;
  // Outside any notice the observer is erased at once. Inside one, its slot is nulled and Telling
  // erases it later.
  if (telling_ == 0) {
    list.erase(std::remove(list.begin(), list.end(), observer), list.end());
    return;
  }
  std::replace(list.begin(), list.end(), observer, static_cast<PortObserver*>(nullptr));
}

void Session::WhenLineFree(std::function<void()> fn) {
  // With the line free, fn runs right away, within this call. Otherwise it waits until onLineFree
  // runs it.
  if (!LineBusy()) {
    fn();
    return;
  }
  whenFree_.push_back(std::move(fn));
}

Transaction Session::Transact(const protocol::Framing& framing,
                              std::span<const std::uint8_t> request, const link::FastTiming& timing,
                              bool awaitsReply) {
  // While listening nothing is written. The result is kNotSent with the refusal text, and
  // RefusesWhileListening has also told the observers.
  if (RefusesWhileListening()) {
    Transaction refused;
    refused.verdict.outcome = traffic::Outcome::kNotSent;
    refused.failure = std::string(kListeningRefusal);
    return refused;
  }
  const link::Transaction t = link_.Transact(framing, request, timing, awaitsReply);
  Transaction result;
  result.cancelled = t.cancelled;
  // A cancelled exchange returns with only cancelled set: no verdict is judged and no reply is
  // copied.
  if (t.cancelled) return result;
  traffic::Exchange x;
  x.request = request;
  x.reply = t.reply;
  x.awaited = awaitsReply;
  x.askedBy = &framing;
  // The same framing both built the request and judges the reply, so the verdict measures the
  // reply against the framing that asked.
  x.judgedBy = &framing;
  x.notSent = t.notSent;
  x.rxResult = t.rxResult;
  x.decoded = t.reply.size();
  x.echo = t.echo;
  x.cut = t.cut;
  result.verdict = traffic::JudgeExchange(x);
  // responseMs keeps its default when no reply bytes came. Example: written at 100 ms and complete
  // at 112 ms gives 12.
  if (!t.reply.empty()) result.responseMs = t.completeMs - t.writtenMs;
  result.reply = t.reply;
  result.failure = t.failure;
  NoteReconnect();
  // The exchange's last look at the port told of a hang-up, if there was
  // one: no poll of its own is needed here (the next command looks first).
  if (t.hungUp) CheckHangUp();
  return result;
}

OpenOutcome Session::Open(const std::string& name, const link::LineState& line, Rs485 rs485) {
  return OpenPort(name, line, rs485, false);
}

OpenOutcome Session::Listen(const std::string& name, const link::LineState& line) {
  return OpenPort(name, line, Rs485::kOff, true);
}

OpenOutcome Session::OpenPort(const std::string& name, const link::LineState& line, Rs485 rs485,
                              bool listen) {
  OpenOutcome outcome;
  auto fail = [&](OpenOutcome::Failure failure, const link::OpenFailure& why) {
    outcome.failure = failure;
    outcome.kind = why.kind;
    outcome.reason = why.reason;
    DropPort();
    TellPortObservers([&](PortObserver& o) { o.PortOpenFailed(name, outcome); });
    return outcome;
  };
  link::OpenFailure why;
  auto port = ports_.Open(name, why);
  if (!port) {
    // hComm keeps what it had: a second press finds the port held.
    outcome.failure = OpenOutcome::Failure::kOpen;
    outcome.kind = why.kind;
    outcome.reason = why.reason;
    TellPortObservers([&](PortObserver& o) { o.PortOpenFailed(name, outcome); });
    return outcome;
  }
  if (listen) {
    // The refusal is asked of the bare port before it is wrapped. The port is released here, and
    // fail then also drops any port the session still held.
    if (std::string refusal = ListenRefusal(name, *port); !refusal.empty()) {
      port.reset();
      return fail(OpenOutcome::Failure::kOpen, {link::FailureKind::kOther, refusal});
    }
    // Once wrapped, every later write fails, whichever path through the link attempts it.
    port = std::make_unique<ListeningPort>(std::move(port));
  }
  // From here the session owns the port. Each failure below goes through fail, which drops the
  // port and tells the observers.
  link_.hComm = std::move(port);
  link::Port& p = *link_.hComm;
  // state starts as the requested line and is then overwritten by GetState. Only the four fields
  // set below come from line; every other setting keeps the driver's value.
  link::LineState state = line;
  std::string notice;
  // The driver raised RTS at the open; it goes down before anything else.
  if (listen && p.Line() != nullptr) p.Line()->DropRts();
  if (link::SerialLine* l = p.Line()) {
    // Every call is looked at: the first that fails closes the port again
    // and says why. A reason the port gave is kept; else the call is named.
    auto failed = [&](OpenOutcome::Failure failure, const char* call) {
      link::OpenFailure why = p.LastFailure();
      if (why.kind == link::FailureKind::kNone) why.kind = link::FailureKind::kOther;
      if (why.reason.empty()) why.reason = name + ": " + call + " failed";
      return fail(failure, why);
    };
    if (!l->GetState(state))
      return failed(OpenOutcome::Failure::kSetState, "reading the line settings");
    state.baudRate = line.baudRate;
    state.byteSize = line.byteSize;
    state.parity = line.parity;
    state.stopBits = line.stopBits;
    // A SetState failure passes the port's reason on as it stands. failed, by contrast, fills in a
    // missing kind or reason.
    if (!l->SetState(state)) return fail(OpenOutcome::Failure::kSetState, p.LastFailure());
    // The driver switches the transmitter itself: RTS on while sending.
    if (rs485 == Rs485::kWhereSupported && !l->Rs485Supported()) {
      notice = name + ": the driver has no RS-485 mode; opened without it";
    } else if (rs485 != Rs485::kOff && !l->SetRs485(true)) {
      return fail(OpenOutcome::Failure::kSetState, p.LastFailure());
    }

    // The time-outs read are replaced whole by kTimeouts. Reading them serves only as a check, and
    // its failure closes the port.
    link::Timeouts timeouts;
    if (!l->GetTimeouts(timeouts)) {
      return failed(OpenOutcome::Failure::kTimeouts, "reading the time-outs");
    }
    timeouts = kTimeouts;
    if (!l->SetTimeouts(timeouts)) return fail(OpenOutcome::Failure::kTimeouts, p.LastFailure());

    // Devices without modem lines (pseudo-terminals, some adapters) refuse
    // DTR and RTS, which is no failure; a device that hung up is.
    if (!listen) {
      l->RaiseDtr();
      l->RaiseRts();
    }
    // This check runs for listening opens too, where DTR and RTS were not raised.
    if (p.HungUp()) return failed(OpenOutcome::Failure::kSetState, "raising DTR and RTS");
  }
  // Cleared so that a hang-up of an earlier port does not carry over to this one.
  hungUp_ = false;
  listening_ = listen;
  TellPortObservers([&](PortObserver& o) { o.PortOpened(name, state); });
  // A listening open always passes Rs485::kOff, so this text never displaces an RS-485 notice.
  if (listen) notice = name + ": listening to the line; nothing is sent";
  if (!notice.empty()) Notice(notice);
  // If the clock is cancelled during the settle wait, the outcome becomes kCancelled while the
  // port stays open.
  if (settleMs_ > 0 && !listen) clock_.WaitMs(settleMs_);
  if (clock_.Cancelled()) outcome.failure = OpenOutcome::Failure::kCancelled;
  return outcome;
}

Session::~Session() {
  DropPort();
}

void Session::DropPort() {
  // The clock is told of the port while it still exists, before reset destroys it.
  if (link_.hComm) clock_.Closing(*link_.hComm);
  link_.hComm.reset();
  listening_ = false;
}

bool Session::RefusesWhileListening() {
  if (!Listening()) return false;
  Notice(std::string(kListeningRefusal));
  return true;
}

Heard Session::WaitHeard(MicroClock& clock, std::int64_t untilUs, std::span<std::uint8_t> buffer) {
  Heard heard;
  if (!Listening()) {
    heard.kind = Heard::Kind::kNotListening;
    return heard;
  }
  // clock stamps the read times, while clock_ supplies cancellation and the sleep on the stream.
  link::Port& port = *link_.hComm;
  // Each pass reads once and, with nothing read, sleeps on the stream until
  // input, the deadline or a signal: the passes end with the deadline.
  for (;;) {
    if (clock_.Cancelled()) {
      heard.kind = Heard::Kind::kCancelled;
      heard.atUs = clock.NowUs();
      return heard;
    }
    std::size_t got = 0;
    const bool live = port.ReadWaiting(buffer.data(), buffer.size(), got);
    // The time is taken right after the read, so bytes, hang-up and quiet are all stamped alike.
    heard.atUs = clock.NowUs();
    if (got > 0) {
      heard.kind = Heard::Kind::kBytes;
      heard.count = got;
      return heard;
    }
    // A read that reports a dead port, or a port that reports a hang-up, ends listening.
    // CheckHangUp tells the observers only once.
    if (!live || port.HungUp()) {
      CheckHangUp();
      heard.kind = Heard::Kind::kHungUp;
      return heard;
    }
    if (heard.atUs >= untilUs) {
      heard.kind = Heard::Kind::kQuiet;
      return heard;
    }
    // Rounded up: a wake before the deadline would only read nothing again.
    const std::int64_t ms = (untilUs - heard.atUs + 999) / 1000;
    clock_.WaitInput(port, static_cast<std::uint32_t>(std::min<std::int64_t>(ms, 60000)));
  }
}

void Session::Close() {
  // Observers hear of a close only when a port was in fact open.
  const bool wasOpen = IsOpen();
  DropPort();
  hungUp_ = false;
  if (wasOpen) {
    TellPortObservers([](PortObserver& o) { o.PortClosed(); });
  }
}

bool Session::CheckHangUp() {
  // hungUp_ latches: once set, the port is not asked again and observers are not told again until
  // Close or the next open clears it.
  if (hungUp_) return true;
  if (!link_.hComm || !link_.hComm->HungUp()) return false;
  hungUp_ = true;
  TellPortObservers([](PortObserver& o) { o.PortHungUp(); });
  return true;
}

void Session::Notice(const std::string& text) {
  TellPortObservers([&](PortObserver& o) { o.PortNotice(text); });
}

bool Session::CheckHangUpAfterExchange() {
  // When link_.TookReply() is true, the port is not polled again and hungUp_ is returned as it
  // stands.
  return link_.TookReply() ? hungUp_ : CheckHangUp();
}

const protocol::Framing* Session::FramingOf(Protocol protocol) {
  // With no port open, the protocol's line framing is returned, so the result is never null then.
  // An open port may give null for a protocol it cannot carry.
  return link_.hComm ? link_.hComm->FramingOf(protocol) : &protocol::LineFraming(protocol);
}

void Session::NoteReconnect() {
  // The notice goes out only when the port reports a reconnect. The port's name leads it when an
  // opened record exists.
  if (!link_.hComm || !link_.hComm->TakeReconnected()) return;
  const auto opened = Opened();
  Notice((opened ? opened->name + ": " : std::string()) + "reconnected");
}

bool Session::Refuses(Protocol protocol) {
  if (RefusesWhileListening()) return true;
  if (FramingOf(protocol) != nullptr) return false;
  // A port is open here, since FramingOf gives null only through one.
  Notice(link_.hComm->Refusal(protocol));
  return true;
}

std::string Session::SettingsText(const link::LineState& line) const {
  if (!link_.hComm) return LineText(line);
  const std::string said = link_.hComm->SettingsText();
  // A port with no serial line gives its own text alone.
  if (link_.hComm->Line() == nullptr) return said;
  // A line on a server (RFC 2217): the settings, and what the server said of them.
  return said.empty() ? LineText(line) : LineText(line) + " (" + said + ")";
}

std::string Session::RunProtocolText(Protocol protocol) {
  const protocol::Framing* framing = FramingOf(protocol);
  // When a framing exists, its kind picks the label, so MODBUS over MBAP reads "MODBUS TCP".
  // Otherwise the protocol's own label is used.
  return std::string(framing != nullptr ? protocol::RunHeaderLabel(framing->kind())
                                        : protocol::RunHeaderLabel(protocol));
}

Exchange Session::Result() {
  // Result only reads what the last link call left behind. It must follow that call, before
  // another one runs.
  CheckHangUpAfterExchange();
  NoteReconnect();
  Exchange e;
  e.rxResult = link_.RxResult;
  e.regVal = link_.RegVal;
  e.check = link_.TxBuf[6];
  e.hasCheck = link_.TxFraming().HasCheck();
  e.cancelled = clock_.Cancelled();
  return e;
}

Exchange Session::Probe(std::uint8_t id) {
  // A refused command returns a default Exchange without calling Result.
  if (Refuses(Protocol::kSevenByte)) return {};
  link_.XRead('R', id, editions::kProbeRegister);
  return Result();
}

Exchange Session::ReadOne(Protocol protocol, std::uint8_t id, std::uint16_t address,
                          std::uint16_t count) {
  if (Refuses(protocol)) return {};
  if (protocol == Protocol::kModbus) {
    // count registers go in one MODBUS request, while the seven-byte branch ignores count.
    link_.MbReadHolding(id, address, count);
  } else {
    link_.XRead('R', id, address);  // a seven-byte read carries one register
  }
  return Result();
}

Exchange Session::Read(Protocol protocol, std::uint8_t id, std::uint16_t address,
                       std::uint16_t count) {
  return ReadOne(protocol, id, address, count);
}

Exchange Session::Write(Protocol protocol, std::uint8_t id, std::uint16_t address,
                        std::span<const std::uint16_t> values) {
  if (values.empty()) return Result();
  if (Refuses(protocol)) return {};
  if (protocol == Protocol::kModbus) {
    link_.MbWriteMultiple(id, address, values.data(), static_cast<std::uint16_t>(values.size()));
  } else {
    link_.XWrite('W', id, address, values[0]);  // only the first value goes
  }
  return Result();
}

Exchange Session::WriteBroadcast(std::uint16_t address, std::span<const std::uint16_t> values) {
  if (RefusesWhileListening()) return {};
  if (!values.empty()) {
    link_.MbWriteBroadcast(address, values.data(), static_cast<std::uint16_t>(values.size()));
  }
  return Result();
}

void Session::Modify(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  if (Refuses(Protocol::kSevenByte)) return;
  link_.XModify(id, address, value);
}

Exchange Session::ReadLower(std::uint8_t id, std::uint16_t address) {
  if (Refuses(Protocol::kSevenByte)) return {};
  link_.XRead('r', id, address);
  return Result();
}

void Session::WriteLower(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  if (Refuses(Protocol::kSevenByte)) return;
  link_.XWrite('w', id, address, value);
}

std::uint16_t Session::Crc(std::span<const std::uint8_t> bytes) {
  return link_.MbCrc(bytes.data(), bytes.size());
}

bool Session::RunSampling(SampleInputs& inputs, SampleObserver& observer, int samples) {
  if (RefusesWhileListening()) return false;
  float highest = kHighestStart;
  float lowest = kLowestStart;
  for (int counter = 0; counter < samples; ++counter) {
    observer.SampleStarted(counter);
    Sample s;
    s.counter = counter;
    // The two extremes carry across every sample of the run, starting from kHighestStart and
    // kLowestStart.
    int successes = 0;
    // Id, count and protocol are looked at afresh for each read.
    Exchange e =
        ReadOne(inputs.Proto(), inputs.Id(), protocol::kSampleIntegerRegister, inputs.Count());
    if (e.cancelled) return false;
    if (e.rxResult > 0) {
      ++successes;
      s.integerPart = e.regVal[0];
    }
    e = ReadOne(inputs.Proto(), inputs.Id(), protocol::kSampleFractionRegister, inputs.Count());
    if (e.cancelled) return false;
    if (e.rxResult > 0) {
      ++successes;
      s.fraction = static_cast<std::uint16_t>(e.regVal[0]);
    }
    // The two reads are replayed into FixedPointRead. Its second Take returns false, so at least
    // one more read of the integer part always follows. Trace: integer 5, fraction 999 and a
    // re-read of 5 give whole 5/999. A re-read of 6 moves to phase 3, and the fraction is read
    // again and taken with 6.
    if (successes == 2) {
      // The check reads of FixedPointRead. A check that fails leaves nothing
      // to vouch for the pair, and the sample fails.
      FixedPointRead pair;
      pair.Take(static_cast<std::uint16_t>(s.integerPart));
      bool whole = pair.Take(s.fraction);
      while (!whole) {
        e = ReadOne(inputs.Proto(), inputs.Id(),
                    pair.ReadsFraction() ? protocol::kSampleFractionRegister
                                         : protocol::kSampleIntegerRegister,
                    inputs.Count());
        if (e.cancelled) return false;
        if (e.rxResult <= 0) {
          // Zeroing successes makes s.ok false, so a failed check read fails the whole sample.
          successes = 0;
          break;
        }
        whole = pair.Take(static_cast<std::uint16_t>(e.regVal[0]));
      }
      // The register's 16 bits are taken back as signed, as integerPart holds them.
      s.integerPart = static_cast<std::int16_t>(pair.integer);
      s.fraction = pair.fraction;
    }
    s.ok = successes == 2;
    if (s.ok) {
      s.value = text::SampleValue(s.integerPart, s.fraction);
      if (s.value > highest) highest = s.value;
      if (s.value < lowest) lowest = s.value;
    }
    // A failed sample still carries the running extremes.
    s.highest = highest;
    s.lowest = lowest;
    observer.SampleTaken(s);
    // The interval is waited after every sample, the last one included.
    clock_.WaitMs(kSampleIntervalMs);
    if (clock_.Cancelled()) return false;
  }
  return true;
}

OpenOutcome Session::Open(const LineChoice& choice, Rs485 rs485) {
  return Open(choice.port, choice.line, rs485);
}

std::optional<Session::OpenedPort> Session::Opened() const {
  // The record stays when its port closes: whether one is open decides.
  if (!IsOpen() || !opened_.port) return std::nullopt;
  OpenedPort open = *opened_.port;
  // A port with no serial line has no line settings to report, so line is emptied.
  if (link_.hComm->Line() == nullptr) open.line.reset();
  return open;
}

}  // namespace pelk::session
