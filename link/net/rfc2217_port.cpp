// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/net/rfc2217_port.h"

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstring>
#include <iterator>
#include <utility>

#include "link/net/tcp_connect.h"

namespace pelk::link {

namespace {

using SteadyClock = std::chrono::steady_clock;

// Code sent in SetState; kNone leaves the switch and takes the code after it.
std::uint8_t ParityCode(Parity p) {
  switch (p) {
    case Parity::kOdd:
      return telnet::kParityOdd;
    case Parity::kEven:
      return telnet::kParityEven;
    case Parity::kNone:
      break;
  }
  return telnet::kParityNone;
}

std::optional<Parity> ParityOfCode(std::uint32_t code) {
  switch (code) {
    case telnet::kParityNone:
      return Parity::kNone;
    case telnet::kParityOdd:
      return Parity::kOdd;
    case telnet::kParityEven:
      return Parity::kEven;
    default:
      return std::nullopt;
  }
}

char ParityLetter(Parity p) {
  return p == Parity::kOdd ? 'O' : p == Parity::kEven ? 'E' : 'N';
}

}  // namespace

std::unique_ptr<Rfc2217Port> Rfc2217Port::Connect(const NetName& name,
                                                  std::uint32_t connectTimeoutMs, OpenFailure& why,
                                                  std::uint32_t answerWaitMs) {
  // The TCP connection first (ConnectTcp fills why on failure), then the Telnet offer, then
  // pumping until options_ reports the com-port option agreed; a failure recorded on the way, such
  // as a hang-up, wins over kNotSerial.
  const int fd = ConnectTcp(name, connectTimeoutMs, why);
  if (fd < 0) return nullptr;
  // Plain new since the constructor is private; a nullptr return destroys the port, and its
  // SocketStream closes fd.
  std::unique_ptr<Rfc2217Port> port(new Rfc2217Port(fd, name, answerWaitMs));
  const std::string where = NetNameText(name);
  if (!port->SendRaw(port->options_.Offer()) ||
      !port->PumpUntil([&] { return port->options_.comPort(); })) {
    why = port->failure_.kind != FailureKind::kNone
              ? port->failure_
              : OpenFailure{FailureKind::kNotSerial,
                            where +
                                " did not agree to the serial port's settings (Telnet "
                                "COM-PORT-OPTION) within " +
                                std::to_string(answerWaitMs) + " ms: a raw port is rtu+tcp://"};
    return nullptr;
  }
  return port;
}

Rfc2217Port::Rfc2217Port(int fd, NetName name, std::uint32_t answerWaitMs)
    : socket_(fd), name_(std::move(name)), answerWaitMs_(answerWaitMs) {}

// Keeps the first reason only; hungUp_ is never cleared, so every later call fails at once.
void Rfc2217Port::MarkHungUp(const std::string& why) {
  if (hungUp_) return;
  hungUp_ = true;
  failure_ = Disconnected(name_, why);
}

bool Rfc2217Port::Fail(FailureKind kind, std::string reason) {
  failure_ = {kind, std::move(reason)};
  return false;
}

// A lost connection marks the port hung up; a timeout or other send error records kWriteFailed and
// leaves the port open for another try.
bool Rfc2217Port::SendRaw(const std::vector<std::uint8_t>& bytes) {
  if (hungUp_) return false;
  std::size_t written = 0;
  const int error = socket_.SendAll(bytes.data(), bytes.size(), written, kSendBudgetMs);
  if (error == 0) return true;
  const OpenFailure why = SendFailure(name_, error, written, bytes.size(), kSendBudgetMs);
  if (why.kind == FailureKind::kDisconnected) {
    MarkHungUp("reset the connection");
    return false;
  }
  return Fail(why.kind, why.reason);
}

void Rfc2217Port::Note(const telnet::ComPortAnswer& answer) {
  // Kept by code for SetState's check; confirmed_ keeps the latest value. Unlisted stop or control
  // values change nothing, and dtr and rts are only ever set true here.
  answers_[answer.code] = answer.value;
  switch (answer.code) {
    case telnet::kSetBaudRate:
      confirmed_.baudRate = answer.value;
      break;
    case telnet::kSetDataSize:
      confirmed_.byteSize = static_cast<std::uint8_t>(answer.value);
      break;
    case telnet::kSetParity:
      confirmed_.parity = ParityOfCode(answer.value);
      break;
    case telnet::kSetStopSize:
      if (answer.value == telnet::kStopOne) confirmed_.stopBits = StopBits::kOne;
      if (answer.value == telnet::kStopTwo) confirmed_.stopBits = StopBits::kTwo;
      break;
    case telnet::kSetControl:
      if (answer.value == telnet::kDtrOn) confirmed_.dtr = true;
      if (answer.value == telnet::kRtsOn) confirmed_.rts = true;
      break;
    default:
      break;
  }
}

bool Rfc2217Port::Pump() {
  if (hungUp_) return false;
  std::uint8_t buf[512];
  std::size_t got = 0;
  int error = 0;
  switch (socket_.Receive(buf, sizeof buf, got, error)) {
    case SocketStream::Got::kNothing:
      return true;
    case SocketStream::Got::kEnd:
      MarkHungUp("closed the connection");
      return false;
    case SocketStream::Got::kFailed:
      MarkHungUp(LossText(error));
      return false;
    case SocketStream::Got::kData:
      break;
  }
  // Drop what was read before, so the queue holds only what is unread.
  if (queuedAt_ > 0) {
    queued_.erase(queued_.begin(), queued_.begin() + static_cast<std::ptrdiff_t>(queuedAt_));
    queuedAt_ = 0;
  }
  // The decoder appends data to queued_ and returns Telnet events; each may draw a negotiation
  // reply from options_, all sent together, and com-port answers are noted.
  std::vector<telnet::Event> events;
  decoder_.Feed(std::span<const std::uint8_t>(buf, got), queued_, events);
  std::vector<std::uint8_t> answers;
  for (const telnet::Event& e : events) {
    const std::vector<std::uint8_t> a = options_.Answer(e);
    answers.insert(answers.end(), a.begin(), a.end());
    if (const std::optional<telnet::ComPortAnswer> c = telnet::ReadComPortAnswer(e)) Note(*c);
  }
  // Without replies nothing is sent; otherwise a failed send fails the pump too.
  return answers.empty() || SendRaw(answers);
}

template <typename Done>
bool Rfc2217Port::PumpUntil(Done done) {
  // The deadline is fixed once, so the whole wait stays within answerWaitMs_ however the input
  // arrives in pieces.
  const SteadyClock::time_point end = SteadyClock::now() + std::chrono::milliseconds(answerWaitMs_);
  while (!done()) {
    // ceil keeps a partial millisecond (0.6 ms left polls 1 ms), and INT_MAX bounds poll's int.
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(end - SteadyClock::now()).count();
    if (left <= 0) return false;
    const SocketStream::Look look =
        socket_.Poll(static_cast<int>(std::min<std::int64_t>(left, INT_MAX)));
    if (look == SocketStream::Look::kFailed) {
      MarkHungUp("reset the connection");
      return false;
    }
    // kNothing just loops to recheck the clock; a failed Pump means a hang-up or a failed reply.
    if (look == SocketStream::Look::kInput && !Pump()) return false;
  }
  return true;
}

// Example: 10 queued, queuedAt_ 4, max 8: n = 6, queuedAt_ reaches the size, so the vector is
// emptied and reset instead of growing.
std::size_t Rfc2217Port::TakeQueued(std::uint8_t* dst, std::size_t max) {
  const std::size_t n = std::min(max, queued_.size() - queuedAt_);
  std::copy_n(queued_.begin() + static_cast<std::ptrdiff_t>(queuedAt_), n, dst);
  queuedAt_ += n;
  if (queuedAt_ == queued_.size()) {
    queued_.clear();
    queuedAt_ = 0;
  }
  return n;
}

// The frame group needs all three parts (8, even, one stop: "8E1"); DTR and RTS count as refused
// whenever unconfirmed, even before any answer.
std::string Rfc2217Port::ConfirmedText() const {
  std::string text;
  if (confirmed_.baudRate) text += std::to_string(*confirmed_.baudRate) + " baud";
  if (confirmed_.byteSize && confirmed_.parity && confirmed_.stopBits) {
    text += (text.empty() ? "" : ", ") + std::to_string(*confirmed_.byteSize) +
            ParityLetter(*confirmed_.parity) + (*confirmed_.stopBits == StopBits::kTwo ? "2" : "1");
  }
  text = text.empty() ? "nothing confirmed by the server" : "confirmed by the server: " + text;
  if (!confirmed_.dtr && !confirmed_.rts) return text + "; DTR and RTS refused";
  if (!confirmed_.dtr) return text + "; DTR refused";
  if (!confirmed_.rts) return text + "; RTS refused";
  return text;
}

bool Rfc2217Port::GetState(LineState& state) {
  if (hungUp_) return false;
  // The state last confirmed by SetState, not read from the server.
  state = state_;
  return true;
}

bool Rfc2217Port::SetState(const LineState& state) {
  const std::string where = NetNameText(name_);
  // Checked before the hang-up test, so an unsendable setting is named even on a dead connection.
  if (std::find(std::begin(kSettableRates), std::end(kSettableRates), state.baudRate) ==
      std::end(kSettableRates)) {
    return Fail(FailureKind::kSettingsRefused,
                where + ": the baud rate " + std::to_string(state.baudRate) + " is not settable");
  }
  if (state.byteSize < 5 || state.byteSize > 8) {
    return Fail(FailureKind::kSettingsRefused,
                where + ": " + std::to_string(state.byteSize) + " data bits are not settable");
  }
  if (hungUp_) return false;

  struct Setting {
    std::uint8_t code;
    std::uint32_t value;
    const char* what;
    std::string text;
  };
  // Each value is what the answer must equal, so parity and stop bits are held as their com-port
  // codes rather than the enums.
  const Setting settings[] = {
      {telnet::kSetBaudRate, state.baudRate, "the baud rate", std::to_string(state.baudRate)},
      {telnet::kSetDataSize, state.byteSize, "the data bits", std::to_string(state.byteSize)},
      {telnet::kSetParity, ParityCode(state.parity), "the parity",
       std::string(1, ParityLetter(state.parity))},
      {telnet::kSetStopSize, state.stopBits == StopBits::kTwo ? telnet::kStopTwo : telnet::kStopOne,
       "the stop bits", state.stopBits == StopBits::kTwo ? "2" : "1"},
  };
  std::vector<std::uint8_t> request;
  for (const Setting& s : settings) {
    // Forgetting the earlier answer means only an answer to this request can satisfy the wait
    // below.
    answers_[s.code].reset();
    // The baud rate has its own encoder; the other three go as one byte each, all four in one
    // send.
    const std::vector<std::uint8_t> c =
        s.code == telnet::kSetBaudRate
            ? telnet::SetBaudRate(s.value)
            : telnet::ComPort(s.code,
                              std::vector<std::uint8_t>{static_cast<std::uint8_t>(s.value)});
    request.insert(request.end(), c.begin(), c.end());
  }
  if (!SendRaw(request)) return false;
  // Waits for all four answers or the deadline; the result is unused, as the loop below tells
  // which is missing.
  const bool answered = PumpUntil([&] {
    return std::all_of(std::begin(settings), std::end(settings),
                       [&](const Setting& s) { return answers_[s.code].has_value(); });
  });
  if (hungUp_) return false;
  // Checked in request order, so the first missing or differing answer names the failure: asking
  // 19200 and hearing 9600 gives "refused the baud rate 19200".
  for (const Setting& s : settings) {
    if (!answers_[s.code]) {
      return Fail(FailureKind::kSettingsRefused, where + " did not confirm " + s.what + " " +
                                                     s.text + " within " +
                                                     std::to_string(answerWaitMs_) + " ms");
    }
    if (*answers_[s.code] != s.value) {
      return Fail(FailureKind::kSettingsRefused, where + " refused " + s.what + " " + s.text);
    }
  }
  (void)answered;
  state_ = state;
  // As on a local port: what came before the line was set is dropped, so
  // it cannot pose as the first reply.
  queued_.clear();
  queuedAt_ = 0;
  return true;
}

bool Rfc2217Port::GetTimeouts(Timeouts& timeouts) {
  if (hungUp_) return false;
  timeouts = timeouts_;
  return true;
}

bool Rfc2217Port::SetTimeouts(const Timeouts& timeouts) {
  if (hungUp_) return false;
  timeouts_ = timeouts;
  return true;
}

bool Rfc2217Port::RaiseDtr() {
  // One SetControl command each; the server's answer comes through a later Pump and Note.
  const std::uint8_t on[] = {telnet::kDtrOn};
  return SendRaw(telnet::ComPort(telnet::kSetControl, on));
}

bool Rfc2217Port::RaiseRts() {
  const std::uint8_t on[] = {telnet::kRtsOn};
  return SendRaw(telnet::ComPort(telnet::kSetControl, on));
}

bool Rfc2217Port::DropRts() {
  const std::uint8_t off[] = {telnet::kRtsOff};
  return SendRaw(telnet::ComPort(telnet::kSetControl, off));
}

bool Rfc2217Port::SetRs485(bool /*on*/) {
  return Fail(FailureKind::kSettingsRefused,
              NetNameText(name_) + ": a serial port on a network server has no RS-485 mode to set");
}

bool Rfc2217Port::HungUp() {
  if (hungUp_) return true;
  // Input is pumped so an orderly close (kEnd) is noticed now; data it brings stays queued.
  const SocketStream::Look look = socket_.Poll(0);
  if (look == SocketStream::Look::kFailed) {
    MarkHungUp("reset the connection");
  } else if (look == SocketStream::Look::kInput) {
    Pump();
  }
  return hungUp_;
}

bool Rfc2217Port::BytesWaiting(std::size_t& count) {
  count = 0;
  if (hungUp_) return false;
  if (socket_.Poll(0) == SocketStream::Look::kInput) Pump();
  // Counts decoded data only; true while data is queued even if this pump found the hang-up, so
  // the last bytes stay readable.
  count = queued_.size() - queuedAt_;
  return count > 0 || !hungUp_;
}

bool Rfc2217Port::Read(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = TakeQueued(dst, max);
  if (hungUp_) return got > 0;
  const int interval = static_cast<int>(std::min<std::uint32_t>(timeouts_.readInterval, INT_MAX));
  // Ends at max, a hang-up, or a quiet line longer than readInterval: at 20 ms, a reply in two
  // pieces 5 ms apart is read whole. A pump bringing only negotiation adds nothing and loops.
  while (got < max) {
    const SocketStream::Look look = socket_.Poll(interval);
    if (look == SocketStream::Look::kNothing) break;  // idle longer than the interval
    if (look == SocketStream::Look::kFailed) {
      MarkHungUp("reset the connection");
      break;
    }
    if (!Pump()) break;
    got += TakeQueued(dst + got, max - got);
  }
  // After a hang-up the read still succeeds if it took bytes.
  return got > 0 || !hungUp_;
}

bool Rfc2217Port::ReadWaiting(std::uint8_t* dst, std::size_t max, std::size_t& got) {
  got = 0;
  if (hungUp_) return false;
  // max 0 is a status check: a look that may pump, then the hang-up state.
  if (max == 0) return !HungUp();
  // Queued data first; the receive only when none is queued, so that one
  // call brings what a wait told of.
  got = TakeQueued(dst, max);
  if (got == 0) {
    // Its result is not needed: a hang-up shows in hungUp_ for the return.
    Pump();
    got = TakeQueued(dst, max);
  }
  return got > 0 || !hungUp_;
}

bool Rfc2217Port::Write(const std::uint8_t* src, std::size_t n, std::size_t& written) {
  written = 0;
  if (hungUp_) return false;
  // Data goes out escaped for Telnet; written reports the caller's n, not the escaped length, and
  // stays 0 if the send failed.
  if (!SendRaw(telnet::Escape(std::span<const std::uint8_t>(src, n)))) return false;
  written = n;
  return true;
}

}  // namespace pelk::link
