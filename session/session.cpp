// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/session.h"

#include <chrono>

#include "protocol/frames.h"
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

trend::Sample TrendSample(const Sample& sample, double elapsedSeconds) {
  trend::Sample t;
  t.time = std::chrono::system_clock::now();
  t.elapsedSeconds = elapsedSeconds;
  t.number = sample.counter;
  t.ok = sample.ok;
  t.integerPart = sample.integerPart;
  t.fraction = sample.fraction;
  t.value = sample.value;
  t.highest = sample.highest;
  t.lowest = sample.lowest;
  return t;
}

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
      link_(settings, clock, {.echoModbusWrites = edition.echoModbusWrites}) {}

OpenOutcome Session::Open(const std::string& name, const link::LineState& line, bool rs485) {
  OpenOutcome outcome;
  auto fail = [&](OpenOutcome::Failure failure, const link::OpenFailure& why) {
    outcome.failure = failure;
    outcome.kind = why.kind;
    outcome.reason = why.reason;
    link_.hComm.reset();
    for (PortObserver* o : portObservers_) o->PortOpenFailed(name, outcome);
    return outcome;
  };
  link::OpenFailure why;
  auto port = ports_.Open(name, why);
  if (!port) {
    // hComm keeps what it had: a second press finds the port held.
    outcome.failure = OpenOutcome::Failure::kOpen;
    outcome.kind = why.kind;
    outcome.reason = why.reason;
    for (PortObserver* o : portObservers_) o->PortOpenFailed(name, outcome);
    return outcome;
  }
  link_.hComm = std::move(port);
  link::SerialPort& p = *link_.hComm;

  link::LineState state;
  p.GetState(state);
  state.baudRate = line.baudRate;
  state.byteSize = line.byteSize;
  state.parity = line.parity;
  state.stopBits = line.stopBits;
  if (!p.SetState(state)) return fail(OpenOutcome::Failure::kSetState, p.LastFailure());
  // The driver switches the transmitter itself: RTS on while sending.
  if (rs485 && !p.SetRs485(true)) return fail(OpenOutcome::Failure::kSetState, p.LastFailure());

  link::Timeouts timeouts;
  p.GetTimeouts(timeouts);
  timeouts = kTimeouts;
  if (!p.SetTimeouts(timeouts)) return fail(OpenOutcome::Failure::kTimeouts, p.LastFailure());

  p.RaiseDtr();
  p.RaiseRts();
  for (PortObserver* o : portObservers_) o->PortOpened(name, state);
  clock_.WaitMs(50);
  if (clock_.Cancelled()) outcome.failure = OpenOutcome::Failure::kCancelled;
  return outcome;
}

void Session::Close() {
  const bool wasOpen = IsOpen();
  link_.hComm.reset();
  if (wasOpen) {
    for (PortObserver* o : portObservers_) o->PortClosed();
  }
}

Exchange Session::Result() const {
  Exchange e;
  e.rxResult = link_.RxResult;
  e.regVal = link_.RegVal;
  e.check = link_.TxBuf[6];
  e.cancelled = clock_.Cancelled();
  return e;
}

Exchange Session::Probe(std::uint8_t id) {
  link_.XRead('R', id, editions::kProbeRegister);
  return Result();
}

Exchange Session::ReadOne(Protocol protocol, std::uint8_t id, std::uint16_t address,
                          std::uint16_t count) {
  if (protocol == Protocol::kModbus) {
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
  if (protocol == Protocol::kModbus) {
    link_.MbWriteMultiple(id, address, values.data(), static_cast<std::uint16_t>(values.size()));
  } else {
    link_.XWrite('W', id, address, values[0]);  // only the first value goes
  }
  return Result();
}

void Session::Modify(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  link_.XModify(id, address, value);
}

Exchange Session::ReadLower(std::uint8_t id, std::uint16_t address) {
  link_.XRead('r', id, address);
  return Result();
}

void Session::WriteLower(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  link_.XWrite('w', id, address, value);
}

std::uint16_t Session::Crc(std::span<const std::uint8_t> bytes) {
  return link_.MbCrc(bytes.data(), bytes.size());
}

bool Session::RunSampling(SampleInputs& inputs, SampleObserver& observer, int samples) {
  float highest = kHighestStart;
  float lowest = kLowestStart;
  for (int counter = 0; counter < samples; ++counter) {
    observer.SampleStarted(counter);
    Sample s;
    s.counter = counter;
    int successes = 0;
    // Id, count and protocol are looked at afresh for each read.
    Exchange e = ReadOne(inputs.Proto(), inputs.Id(), protocol::kSampleIntegerRegister, inputs.Count());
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
    s.ok = successes == 2;
    if (s.ok) {
      s.value = text::SampleValue(s.integerPart, s.fraction);
      if (s.value > highest) highest = s.value;
      if (s.value < lowest) lowest = s.value;
    }
    s.highest = highest;
    s.lowest = lowest;
    observer.SampleTaken(s);
    clock_.WaitMs(kSampleIntervalMs);
    if (clock_.Cancelled()) return false;
  }
  return true;
}

}  // namespace pelk::session
