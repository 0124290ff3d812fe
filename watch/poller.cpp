// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/poller.h"

#include <algorithm>
#include <utility>

#include "protocol/modbus.h"

namespace pelk::watch {

std::string OutcomeText(traffic::Outcome outcome, std::uint8_t exceptionCode) {
  std::string text(traffic::OutcomeWord(outcome));
  if (outcome == traffic::Outcome::kException) text += " " + std::to_string(exceptionCode);
  return text;
}

std::string OutcomeText(const RowState& state) {
  if (!state.polled()) return "not polled";
  if (!state.attempted) return "";
  return OutcomeText(state.outcome, state.exceptionCode);
}

// Unsigned subtraction keeps the age right across a wrap: a read at tick 4294967290 seen at tick
// 10 is 16 ms old.
std::optional<std::uint32_t> AgeMs(const RowState& state, std::uint32_t nowMs) {
  if (!state.readAtMs) return std::nullopt;
  return nowMs - *state.readAtMs;  // ticks wrap like a 32-bit counter
}

// A cycle that takes exactly the period is not late; 1200 ms against a 1000 ms period is late by
// 200.
std::optional<std::uint32_t> LateByMs(const CycleReport& cycle, std::uint32_t periodMs) {
  if (cycle.durationMs <= periodMs) return std::nullopt;
  return cycle.durationMs - periodMs;
}

// A write with no frame written is never ok, and "not awaited" counts as success only here, for
// seven-byte writes that get no answer.
bool WriteOutcome::ok() const {
  return problem.empty() && !cancelled && frames > 0 &&
         (outcome == traffic::Outcome::kOk || outcome == traffic::Outcome::kNotAwaited);
}

std::string WriteOutcome::Text() const {
  if (!problem.empty()) return problem;
  if (cancelled) return "cancelled";
  return OutcomeText(outcome, exceptionCode);
}

// Unlike a write, a read is ok only with a real reply: every frame it sends expects one.
bool ReadOutcome::ok() const {
  return problem.empty() && !cancelled && frames > 0 && outcome == traffic::Outcome::kOk;
}

std::string ReadOutcome::Text() const {
  if (!problem.empty()) return problem;
  if (cancelled) return "cancelled";
  return OutcomeText(outcome, exceptionCode);
}

Poller::Poller(session::Session& session, const link::FastTiming& timing)
    : session_(session), timing_(timing) {}

// Each old state is taken at most once, in order, so duplicates pair up one to one: old [A, A] and
// new [A, B, A] give the new first A the old first A's state, validate B afresh, and give the
// second A the old second A's state. Bumping generation_ is what makes a Send waiting inside this
// call drop its reply; the plan is built from the moved rows, and the cycle restarts from request
// 0.
void Poller::SetRows(std::vector<Row> rows) {
  std::vector<RowState> states(rows.size());
  std::vector<bool> taken(rows_.size(), false);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    std::size_t j = 0;
    while (j < rows_.size() && (taken[j] || !(rows_[j] == rows[i]))) ++j;
    if (j < rows_.size()) {
      taken[j] = true;
      states[i] = std::move(states_[j]);
    } else {
      states[i].problems = Validate(rows[i]);
    }
  }
  rows_ = std::move(rows);
  states_ = std::move(states);
  ++generation_;
  plan_.Build(rows_);
  inCycle_ = false;
  next_ = 0;
  seven_ = {};
}

// hasValue, registers, reading and readAtMs are left alone, so each row keeps its last value and
// age.
void Poller::ResetCounts() {
  for (RowState& s : states_) {
    s.okCount = 0;
    s.failedCount = 0;
    s.responseMs.reset();
    s.lowestMs.reset();
    s.highestMs.reset();
  }
}

bool Poller::PortGone() {
  return !session_.IsOpen() || session_.CheckHangUp();
}

// The number follows the last ended cycle, not the dropped one, so a cycle cut off by SetRows
// gives its number to its successor. Clearing readThisCycle makes a row show only what this cycle
// read.
void Poller::StartCycle() {
  inCycle_ = true;
  cycle_ = CycleReport{};
  cycle_.number = lastCycle_.number + 1;
  cycle_.startMs = session_.link().clock().TickMs();
  next_ = 0;
  seven_ = {};
  for (RowState& s : states_) s.readThisCycle = false;
}

// durationMs uses the same wrapping subtraction as AgeMs. Returning kCycleDone lets each caller
// end a Step with return EndCycle(...).
Poller::StepResult Poller::EndCycle(CycleReport::End end) {
  cycle_.end = end;
  cycle_.durationMs = session_.link().clock().TickMs() - cycle_.startMs;
  lastCycle_ = cycle_;
  inCycle_ = false;
  next_ = 0;
  seven_ = {};
  return StepResult::kCycleDone;
}

// seven_ is reset so the next seven-byte row starts its own read, not one left over from this row.
Poller::StepResult Poller::Advance() {
  ++next_;
  seven_ = {};
  if (next_ >= plan_.size()) return EndCycle(CycleReport::End::kComplete);
  return StepResult::kMore;
}

// The generation is taken before Transact because the wait can run the event loop, and SetRows may
// replace the rows there. Cancelled and dropped frames return before the report counts are
// touched, so they never count in cycle_.
Poller::Frame Poller::Send(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                           bool inCycle) {
  Frame f;
  const std::uint64_t generation = generation_;
  session::Transaction t = session_.Transact(framing, request, timing_);
  f.cancelled = t.cancelled;
  if (f.cancelled) return f;
  // New rows came during the wait: the reply belongs to rows that are gone.
  f.dropped = generation_ != generation;
  if (f.dropped) return f;
  if (inCycle) ++cycle_.requests;
  // A port closed inside the wait (or hung up) leaves no reply that says
  // anything of the device. Transact tells of a hang-up its exchange met.
  f.portGone = !session_.IsOpen() || session_.HungUp();
  f.outcome = t.verdict.outcome;
  f.exceptionCode = t.verdict.exceptionCode;
  f.responseMs = t.responseMs;
  f.reply = std::move(t.reply);
  if (inCycle && (f.portGone || f.outcome != traffic::Outcome::kOk)) ++cycle_.failed;
  return f;
}

// Dereferences without a check: callers reach this only after PortGone said a port is open.
const protocol::Framing& Poller::ModbusFraming() {
  return *session_.FramingOf(Protocol::kModbus);
}

// The busy line is checked before StartCycle, so a busy line neither opens a cycle nor clears
// readThisCycle. A plan with no requests ends complete at once.
Poller::StepResult Poller::Step() {
  if (session_.LineBusy()) return StepResult::kLineBusy;
  if (!inCycle_) StartCycle();
  if (session_.Cancelled()) return EndCycle(CycleReport::End::kCancelled);
  if (PortGone()) return EndCycle(CycleReport::End::kPortClosed);
  if (next_ >= plan_.size()) return EndCycle(CycleReport::End::kComplete);

  // A copy: a split below replaces the plan's entry.
  const Request request = plan_.requests()[next_];
  // A seven-byte request carries one row, so rows[0] is all of it.
  if (request.protocol == Protocol::kSevenByte) {
    const std::size_t row = request.rows[0];
    const Row& r = rows_[row];
    if (session_.FramingOf(Protocol::kSevenByte) == nullptr) {
      // The port carries no seven-byte frames (MODBUS TCP): nothing goes.
      Failed(row, traffic::Outcome::kNotSent, 0);
      return Advance();
    }
    // seven_ decides which register this frame reads: the integer part first, then the fraction
    // for a fixed row.
    const auto address =
        static_cast<std::uint16_t>(seven_.ReadsFraction() ? FractionAddress(r) : r.address);
    const Frame f = Send(protocol::SevenByteFraming(), ReadFrame7(r, address));
    // SetRows has already reset next_ and inCycle_, so the next Step starts a new cycle.
    if (f.dropped) return StepResult::kMore;  // r is gone with the old rows
    if (f.cancelled) return EndCycle(CycleReport::End::kCancelled);
    if (f.portGone) return EndCycle(CycleReport::End::kPortClosed);
    Responded(row, f.responseMs);
    if (f.outcome != traffic::Outcome::kOk) {
      // A row whose read failed sends nothing more this cycle: a silent
      // station costs one time-out per row, not four.
      Failed(row, f.outcome, f.exceptionCode);
      return Advance();
    }
    // Bytes 5 and 6 of the reply hold the register, high byte first.
    const auto value = static_cast<std::uint16_t>((f.reply[5] << 8) | f.reply[6]);
    // While Take wants another frame, next_ stays put, so the next Step reads the same row again
    // with the state seven_ kept.
    if (!seven_.Take(value, r.type == Type::kFixed)) return StepResult::kMore;
    Good(row, seven_.integer, seven_.fraction);
    return Advance();
  }

  const Frame f = Send(ModbusFraming(), ReadFrame(request, ModbusFraming()));
  if (f.dropped) return StepResult::kMore;
  if (f.cancelled) return EndCycle(CycleReport::End::kCancelled);
  if (f.portGone) return EndCycle(CycleReport::End::kPortClosed);
  // The refused reply still counts as a request and a failure in the report, but no row state is
  // touched; the split rows are read by the Steps that follow.
  if (f.outcome == traffic::Outcome::kException &&
      f.exceptionCode == protocol::kMbIllegalDataAddress && plan_.SplitOnException(next_)) {
    // The device refuses some address of the merged range: its rows go one
    // by one, from this cycle on. next_ now names the first of them.
    return StepResult::kMore;
  }
  StepModbus(request, f);
  return Advance();
}

// Every row of the request records the response time, even when the reply fails them all.
void Poller::StepModbus(const Request& request, const Frame& f) {
  for (std::size_t row : request.rows) Responded(row, f.responseMs);
  auto failAll = [&](traffic::Outcome outcome, std::uint8_t code) {
    for (std::size_t row : request.rows) Failed(row, outcome, code);
  };
  if (f.outcome != traffic::Outcome::kOk) {
    failAll(f.outcome, f.exceptionCode);
    return;
  }
  if (ReadsBits(request.function)) {
    const protocol::BitsReply bits = protocol::DecodeBits(ModbusFraming(), f.reply, request.count);
    // The judge compares the reply with the request; this only guards the indexes.
    if (bits.status != protocol::ReplyStatus::kOk) {
      failAll(traffic::Outcome::kAnswersAnother, 0);
      return;
    }
    for (std::size_t row : request.rows) {
      // A bit offset is the row's address less the request's: with a request at 100, a row at 103
      // takes values[3].
      Good(row, bits.values[rows_[row].address - request.address] ? 1 : 0, 0);
    }
    return;
  }
  const protocol::RegistersReply regs =
      protocol::DecodeRegisters(ModbusFraming(), f.reply, request.count);
  if (regs.status != protocol::ReplyStatus::kOk) {
    failAll(traffic::Outcome::kAnswersAnother, 0);
    return;
  }
  for (std::size_t row : request.rows) {
    const Row& r = rows_[row];
    // With a request at 100 of count 4, a row at 102 with RegisterCount 2 takes values[2] and
    // values[3]. A fixed row takes its two registers by their own offsets, whichever is lower.
    const auto at = static_cast<std::size_t>(r.address - request.address);
    if (r.type == Type::kFixed) {
      const auto fraction = static_cast<std::size_t>(FractionAddress(r) - request.address);
      Good(row, regs.values[at], regs.values[fraction]);
    } else {
      Good(row, std::span<const std::uint16_t>(regs.values)
                    .subspan(at, static_cast<std::size_t>(RegisterCount(r))));
    }
  }
}

// Only the first RegisterCount values are kept, so a one-register row drops second.
void Poller::Good(std::size_t row, std::uint16_t first, std::uint16_t second) {
  const std::array<std::uint16_t, 2> registers{first, second};
  Good(row, std::span<const std::uint16_t>(registers).first(
                static_cast<std::size_t>(RegisterCount(rows_[row]))));
}

// hasValue is checked first, so the first good read always decodes, even against an empty register
// list.
void Poller::Good(std::size_t row, std::span<const std::uint16_t> registers) {
  RowState& s = states_[row];
  const Row& r = rows_[row];
  // Equal registers of the same row decode to the same reading: most rows
  // read what they read the cycle before, and the texts cost their formatting.
  if (!s.hasValue ||
      !std::equal(s.registers.begin(), s.registers.end(), registers.begin(), registers.end())) {
    s.registers.assign(registers.begin(), registers.end());
    s.registerCount = static_cast<int>(s.registers.size());
    s.reading = Decode(r, s.registers);
  }
  s.hasValue = true;
  s.readAtMs = session_.link().clock().TickMs();
  s.attempted = true;
  s.ok = true;
  s.outcome = traffic::Outcome::kOk;
  s.exceptionCode = 0;
  s.readThisCycle = true;
  ++s.okCount;
}

// hasValue, registers, reading and readAtMs are not touched: the last good value stays in sight
// while reads fail.
void Poller::Failed(std::size_t row, traffic::Outcome outcome, std::uint8_t exceptionCode) {
  RowState& s = states_[row];
  s.attempted = true;
  s.ok = false;
  s.outcome = outcome;
  s.exceptionCode = exceptionCode;
  s.readThisCycle = true;
  ++s.failedCount;
}

// A frame with no reply clears the latest time but leaves the least and most seen.
void Poller::Responded(std::size_t row, const std::optional<std::uint32_t>& ms) {
  RowState& s = states_[row];
  s.responseMs = ms;
  if (!ms) return;
  if (!s.lowestMs || *ms < *s.lowestMs) s.lowestMs = ms;
  if (!s.highestMs || *ms > *s.highestMs) s.highestMs = ms;
}

// On a busy line the cycle stays open with next_ where it stood, so the next call goes on from the
// same request.
std::optional<CycleReport> Poller::RunCycle() {
  for (;;) {
    switch (Step()) {
      case StepResult::kLineBusy:
        return std::nullopt;
      case StepResult::kCycleDone:
        return lastCycle_;
      case StepResult::kMore:
        break;
    }
  }
}

// The index is checked before Encode, which reads rows_[row].
WriteOutcome Poller::Write(std::size_t row, double value) {
  if (row >= rows_.size()) return WriteOutcome{"no such row"};
  return Write(row, Encode(rows_[row], value));
}

WriteOutcome Poller::WriteText(std::size_t row, std::string_view text) {
  if (row >= rows_.size()) return WriteOutcome{"no such row"};
  return Write(row, EncodeText(rows_[row], text));
}

// The checks run in order: encoding, busy line, port, then framing. With no framing for the row's
// protocol, an opened port can only mean it carries no seven-byte frames.
WriteOutcome Poller::Write(std::size_t row, const Encoded& encoded) {
  WriteOutcome out;
  if (!encoded.ok()) {
    out.problem = encoded.problem;
    return out;
  }
  if (session_.LineBusy()) {
    out.problem = "the line is busy";
    return out;
  }
  if (PortGone()) {
    out.problem = "no port is open";
    return out;
  }
  if (session_.FramingOf(rows_[row].protocol) == nullptr) {
    out.problem = session_.Opened() ? "the port carries no seven-byte frames" : "no port is open";
    return out;
  }
  // The frames go in order and stop at the first one that fails, so out holds that frame's outcome
  // or the last one's. A cancelled frame is not counted in frames.
  for (const WriteFrame& frame : WriteFrames(rows_[row], encoded, ModbusFraming())) {
    const session::Transaction t =
        session_.Transact(*frame.framing, frame.bytes, timing_, frame.awaitsReply);
    if (t.cancelled) {
      out.cancelled = true;
      return out;
    }
    ++out.frames;
    out.outcome = t.verdict.outcome;
    out.exceptionCode = t.verdict.exceptionCode;
    if (out.outcome != traffic::Outcome::kOk && out.outcome != traffic::Outcome::kNotAwaited) {
      return out;
    }
    if (PortGone()) {
      out.problem = "the port closed during the write";
      return out;
    }
  }
  return out;
}

// The checks run before anything goes out, in order: the index, a polled row, the line,
// cancellation, then the port.
ReadOutcome Poller::ReadRow(std::size_t row) {
  ReadOutcome out;
  if (row >= rows_.size()) {
    out.problem = "no such row";
    return out;
  }
  if (!states_[row].polled()) {
    out.problem = "the row is not polled: " + ProblemsText(states_[row].problems);
    return out;
  }
  if (session_.LineBusy()) {
    out.problem = "the line is busy";
    return out;
  }
  if (session_.Cancelled()) {
    out.cancelled = true;
    return out;
  }
  if (PortGone()) {
    out.problem = "no port is open";
    return out;
  }
  // Whatever a frame's wait lets happen, what it gives is checked before the
  // row is touched: the rows may be new (dropped), the port gone.
  auto came = [&](const Frame& f) {
    if (f.cancelled) {
      out.cancelled = true;
      return false;
    }
    if (f.dropped) {
      out.problem = "the rows changed during the read";
      return false;
    }
    ++out.frames;
    if (f.portGone) {
      out.problem = "the port closed during the read";
      return false;
    }
    out.outcome = f.outcome;
    out.exceptionCode = f.exceptionCode;
    return true;
  };

  const Row& r = rows_[row];
  if (r.protocol == Protocol::kSevenByte) {
    if (session_.FramingOf(Protocol::kSevenByte) == nullptr) {
      out.problem = "the port carries no seven-byte frames";
      return out;
    }
    // A local SevenByteRead leaves the cycle's seven_ alone, so a cycle waiting between two frames
    // of a fixed row goes on where it stood.
    SevenByteRead seven;
    for (;;) {
      const auto address =
          static_cast<std::uint16_t>(seven.ReadsFraction() ? FractionAddress(r) : r.address);
      // inCycle false keeps these frames out of the cycle's report.
      const Frame f = Send(protocol::SevenByteFraming(), ReadFrame7(r, address), false);
      if (!came(f)) return out;
      Responded(row, f.responseMs);
      if (f.outcome != traffic::Outcome::kOk) {
        Failed(row, f.outcome, f.exceptionCode);
        return out;
      }
      const auto value = static_cast<std::uint16_t>((f.reply[5] << 8) | f.reply[6]);
      if (seven.Take(value, r.type == Type::kFixed)) {
        Good(row, seven.integer, seven.fraction);
        return out;
      }
    }
  }

  // The row alone, as a cycle reads a row whose merge the device refused.
  const Span span = RowSpan(r);
  Request request;
  request.protocol = r.protocol;
  request.station = static_cast<std::uint8_t>(r.station);
  request.function = r.function;
  request.address = span.address;
  request.count = span.count;
  request.rows = {row};
  const Frame f = Send(ModbusFraming(), ReadFrame(request, ModbusFraming()), false);
  if (!came(f)) return out;
  StepModbus(request, f);
  // A reply that answers another request fails the row there too.
  if (out.outcome == traffic::Outcome::kOk && !states_[row].ok) {
    out.outcome = states_[row].outcome;
    out.exceptionCode = states_[row].exceptionCode;
  }
  return out;
}

}  // namespace pelk::watch
