// SPDX-License-Identifier: GPL-3.0-or-later
// The commands of pelk as plain C++, under both adapters: the window and
// pelk-cli. The session owns the link; each command takes plain inputs and
// returns what it left, and the adapters show it. Every wait goes through
// the link's clock, so commands pressed inside another command's wait run
// to their end there, on the same link state, as they always did.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "editions/edition.h"
#include "link/clock.h"
#include "link/frame_observer.h"
#include "link/link.h"
#include "link/serial_port.h"
#include "protocol/framing.h"
#include "protocol/names.h"
#include "session/line_choice.h"
#include "session/listening.h"
#include "traffic/judge.h"
#include "traffic/record.h"

namespace pelk::session {

using Protocol = protocol::Protocol;

// What an exchange left in the link state, read right after it.
struct Exchange {
  std::int32_t rxResult = 0;  // 0 no reply, -1 bad reply, n > 0 values (or quantity written)
  std::array<std::int16_t, 4> regVal{};
  std::uint8_t check = 0;  // TxBuf[6]: a seven-byte checksum, or a CRC low byte
  bool hasCheck = true;    // false where the frame has none (MBAP): check means nothing
  bool cancelled = false;  // the clock was cancelled: show nothing
};

// One exchange of the fast kind, judged as the traffic record judges it.
struct Transaction {
  std::vector<std::uint8_t> reply;  // what followed the echo, whole
  traffic::Verdict verdict;
  // From the request drained to the reply's last byte; absent without a reply.
  std::optional<std::uint32_t> responseMs;
  bool cancelled = false;
  // With the outcome "not sent": the system's reason.
  std::string failure;
};

struct OpenOutcome {
  enum class Failure { kNone, kOpen, kSetState, kTimeouts, kCancelled };
  // The reason of every failure comes from the port layer, or, where a call
  // failed without one, names the call.
  Failure failure = Failure::kNone;
  link::FailureKind kind = link::FailureKind::kNone;
  std::string reason;  // why, in a sentence, where the port layer could tell
  bool ok() const { return failure == Failure::kNone; }
};

// The message box of a failed open: "Open com port error!!" / "Comm Error"
// and the two others. Null texts for kNone and kCancelled.
struct FailureBox {
  const char* text;
  const char* caption;
};
FailureBox BoxFor(OpenOutcome::Failure failure);

// Told of the port's life, for the record and the status bar.
class PortObserver {
 public:
  virtual ~PortObserver() = default;
  virtual void PortOpened(const std::string& /*name*/, const link::LineState&) {}
  virtual void PortOpenFailed(const std::string& /*name*/, const OpenOutcome&) {}
  virtual void PortClosed() {}
  // The open port hung up (an adapter pulled out): told once per open port.
  virtual void PortHungUp() {}
  // Something the operator should know that is no exchange: a command
  // refused before it sent anything, an RS-485 mode the driver lacks.
  virtual void PortNotice(const std::string& /*text*/) {}
};

// How Open treats the driver's RS-485 mode: off, on where the driver has it
// (the window: a driver without it opens, with a notice), or on and required
// (the command line: a driver without it fails like the line settings).
enum class Rs485 { kOff, kWhereSupported, kRequired };

// One sample of a sampling run.
struct Sample {
  int counter = 0;  // 0 .. samples - 1
  bool ok = false;  // both registers read
  std::int16_t integerPart = 0;
  std::uint16_t fraction = 0;
  float value = 0;    // integerPart + fraction / 65536, when ok
  float highest = 0;  // so far in this run
  float lowest = 0;
};

// What a sampling run looks at afresh before each read.
class SampleInputs {
 public:
  virtual ~SampleInputs() = default;
  virtual std::uint8_t Id() = 0;
  virtual std::uint16_t Count() = 0;  // registers per read, 1 to 4
  virtual Protocol Proto() = 0;
};

class SampleObserver {
 public:
  virtual ~SampleObserver() = default;
  virtual void SampleStarted(int /*counter*/) {}
  virtual void SampleTaken(const Sample&) {}
};

// A run takes this many samples; the last one is number kSamples - 1.
inline constexpr int kSamples = 200;
inline constexpr std::uint32_t kSampleIntervalMs = 500;
inline constexpr float kHighestStart = -1000.0f;  // a run's extremes start here,
inline constexpr float kLowestStart = 1000.0f;    // not at its first sample

class Session {
 public:
  Session(const editions::Edition& edition, link::Clock& clock, link::PortOpener& ports,
          link::ExchangeSettings& settings);
  ~Session();  // closes an open port as Close does, telling no one

  link::Link& link() { return link_; }
  const editions::Edition& edition() const { return edition_; }
  bool Cancelled() const { return clock_.Cancelled(); }
  bool IsOpen() const { return static_cast<bool>(link_.hComm); }
  // The serial line of the port open now; nullptr when none is open or the
  // port has no line.
  link::SerialLine* Line() { return link_.hComm ? link_.hComm->Line() : nullptr; }
  // The framing a protocol goes out in on the open port (the serial line's
  // while none is open); nullptr where the port cannot carry the protocol.
  const protocol::Framing* FramingOf(Protocol protocol);
  // Whether the open port refuses the protocol; when it does, the operator
  // is told why (a notice: the status bar and the record).
  bool Refuses(Protocol protocol);
  // The line settings of the open port as the record and the status bar
  // show them: "9600 O_81", or where the port has no line of its own what
  // it says instead ("set on the gateway").
  std::string SettingsText(const link::LineState& line) const;
  // A sampling run's protocol as its header names it on the open port:
  // "MODBUS TCP" where MODBUS goes in MBAP.
  std::string RunProtocolText(Protocol protocol);

  void AddFrameObserver(link::FrameObserver* observer) { link_.AddObserver(observer); }
  void RemoveFrameObserver(link::FrameObserver* observer) { link_.RemoveObserver(observer); }
  void AddPortObserver(PortObserver* observer) { portObservers_.push_back(observer); }
  // Safe from inside a notice, the observer's own among them: one removed
  // then is told nothing more, one added then is told from the next notice on.
  void RemovePortObserver(PortObserver* observer);

  // Opens the named port (an exclusive open), sets the line and the
  // time-outs, raises DTR and RTS and waits 50 ms. On a failure after the
  // open the port is closed again and hComm stays empty; a failed open
  // leaves hComm as it was. rs485: switch the driver's RS-485 mode on
  // (see Rs485). Whether the driver has the mode is learned here, from the
  // open port; a driver that has it and refuses fails like the line
  // settings.
  OpenOutcome Open(const std::string& name, const link::LineState& line, Rs485 rs485 = Rs485::kOff);
  // The same for the port and line of an operator's choice.
  OpenOutcome Open(const LineChoice& choice, Rs485 rs485 = Rs485::kOff);
  // Opens the named port for listening to a line that another master
  // drives: RTS is dropped at once after the open (an adapter that keys its
  // transmitter on RTS then never drives the line), the line is set as Open
  // sets it, DTR and RTS are not raised, and the port is held as a
  // ListeningPort, which nothing can write to. A port without a line to
  // listen to (MODBUS TCP) is refused with the reason. No settle wait: the
  // first bytes heard may come at once. Close ends listening.
  OpenOutcome Listen(const std::string& name, const link::LineState& line);
  OpenOutcome Listen(const LineChoice& choice) { return Listen(choice.port, choice.line); }
  // Whether the open port listens. While it does, every command that would
  // write refuses with kListeningRefusal (told as a notice).
  bool Listening() const { return listening_ && IsOpen(); }
  // Waits for heard bytes until untilUs on clock (at once when it has
  // passed) and reads what has come into buffer, timed as it was read:
  // without spinning, one wait on the stream at a time. A hang-up is told to
  // the port observers (the record) as CheckHangUp tells it; the port stays
  // open for the caller to close.
  Heard WaitHeard(MicroClock& clock, std::int64_t untilUs, std::span<std::uint8_t> buffer);
  void Close();

  // The port open now: the name it was opened by and, on a serial line, the
  // line Open set (none for a stream such as a TCP connection); nullopt
  // while none is open.
  struct OpenedPort {
    std::string name;
    std::optional<link::LineState> line;
  };
  std::optional<OpenedPort> Opened() const;

  // Whether the open port has hung up. The first time it has, the observers
  // are told (once per open port). Every command looks after its exchanges;
  // a timer may look in between.
  bool CheckHangUp();
  bool HungUp() const { return hungUp_; }
  // CheckHangUp after an exchange: no look of its own where the exchange
  // has just read a reply off the port (the fast way), which a hang-up
  // would have ended.
  bool CheckHangUpAfterExchange();

  // Tells the observers of something that is no exchange (see PortNotice).
  void Notice(const std::string& text);

  // Every command of this session the fast way (pelk-cli --fast), or the
  // form's fixed passes (nullopt, the default).
  void SetFast(std::optional<link::FastTiming> timing) { link_.SetFast(timing); }
  // How long Open waits once the port is set: 50 ms, as the form does,
  // unless told otherwise (the fast way waits only where an adapter needs it).
  void SetSettleMs(std::uint32_t ms) { settleMs_ = ms; }

  // One request of any function and length in its framing, the fast way,
  // judged whole. awaitsReply false: a broadcast, or a frame that nothing
  // answers. A hang-up that the exchange met is told as CheckHangUp tells
  // it; one that came after its last look shows at the next CheckHangUp or
  // exchange. A write that failed is "not sent".
  Transaction Transact(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                       const link::FastTiming& timing, bool awaitsReply = true);

  // The line carries one exchange at a time. An exchange under way is a
  // unit: what polls (the watch) starts only while the line is free, and a
  // command pressed while a fast exchange waits starts when it has ended.
  bool LineBusy() const { return link_.InFlight() > 0; }
  bool FastInFlight() const { return link_.FastInFlight(); }
  // Runs fn at once when the line is free, otherwise as soon as the
  // exchanges under way have ended (in the order asked).
  void WhenLineFree(std::function<void()> fn);

  // The basic edition's presence probe: a seven-byte read of register 255.
  Exchange Probe(std::uint8_t id);

  // Read: function 3 of count registers, or an "R" frame (one register).
  Exchange Read(Protocol protocol, std::uint8_t id, std::uint16_t address, std::uint16_t count);
  // Write: one value as function 6, more as function 16, or a "W" frame with
  // the first value only. values holds 1 to 4 entries.
  Exchange Write(Protocol protocol, std::uint8_t id, std::uint16_t address,
                 std::span<const std::uint16_t> values);
  // A MODBUS write to every station (ID 0): function 6 for one value, 16 for
  // more (values holds 1 to 4 entries). It awaits no reply.
  Exchange WriteBroadcast(std::uint16_t address, std::span<const std::uint16_t> values);
  // The "M" frame, which awaits no reply.
  void Modify(std::uint8_t id, std::uint16_t address, std::uint16_t value);
  // The lower-case letters: "r" (read) and "w" (write).
  Exchange ReadLower(std::uint8_t id, std::uint16_t address);
  void WriteLower(std::uint8_t id, std::uint16_t address, std::uint16_t value);
  // The CRC-16 of the bytes, left in the link's CRC register too.
  std::uint16_t Crc(std::span<const std::uint8_t> bytes);

  // The sampling run: samples of registers 156 (integer part) and 155
  // (fraction), each followed by a 500 ms wait. The two registers are read
  // tens of milliseconds apart, so a value crossing a whole number between
  // them would join the integer part from before the crossing with the
  // fraction from after it: the integer part is read once more after the
  // fraction, and where it moved, the fraction again, taken with the second
  // integer part. Returns false when the clock was cancelled before the run
  // ended, or when the port listens (nothing is read then).
  bool RunSampling(SampleInputs& inputs, SampleObserver& observer, int samples = kSamples);

 private:
  OpenOutcome OpenPort(const std::string& name, const link::LineState& line, Rs485 rs485,
                       bool listen);
  // True, with the notice told, while the port listens.
  bool RefusesWhileListening();
  Exchange Result();
  // A port that connected again since the last exchange: told as a notice.
  void NoteReconnect();
  // Closes the port (the clock told first), if one is open.
  void DropPort();
  // Tells every port observer, in the order they were added (see RemovePortObserver).
  template <typename Tell>
  void TellPortObservers(Tell tell);
  Exchange ReadOne(Protocol protocol, std::uint8_t id, std::uint16_t address, std::uint16_t count);

  const editions::Edition& edition_;
  link::Clock& clock_;
  link::PortOpener& ports_;
  link::Link link_;
  // What Open told of last, for Opened(): the first port observer, so that
  // the others find it when they are told.
  struct OpenRecord : PortObserver {
    void PortOpened(const std::string& name, const link::LineState& line) override {
      port = OpenedPort{name, line};
    }
    std::optional<OpenedPort> port;
  } opened_;
  // A slot of an observer removed during a notice is emptied, and the list
  // closed up once the outermost notice has ended.
  std::vector<PortObserver*> portObservers_{&opened_};
  int telling_ = 0;         // notices under way (one may start inside another)
  bool hungUp_ = false;     // told for the port open now
  bool listening_ = false;  // the port open now was opened by Listen
  std::uint32_t settleMs_ = 50;
  std::vector<std::function<void()>> whenFree_;
};

}  // namespace pelk::session
