// SPDX-License-Identifier: GPL-3.0-or-later
// The link state and the frame exchange: building requests in TxBuf, sending
// them, polling the reply into RxBuf and decoding it. The link never touches
// a widget. What it looks at while an exchange runs comes through
// ExchangeSettings, its waits and cancellation through the Clock, and what
// went over the wire goes out to FrameObservers (the monitor grid, the
// traffic record).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <vector>

#include "link/clock.h"
#include "link/frame_observer.h"
#include "link/serial_port.h"
#include "protocol/frames.h"

namespace pelk::link {

// Settings an exchange looks at while it runs, at the moment it needs them.
class ExchangeSettings {
 public:
  virtual ~ExchangeSettings() = default;
  // The number of receive passes, looked at before every pass.
  virtual int ReceivePasses() = 0;
  // Whether replies are judged as MODBUS, looked at when a reply is decoded.
  virtual bool ModbusChecked() = 0;
};

// The fast exchange: instead of polling in fixed passes, the link waits on
// the port until the reply is as long as its framing says (see
// protocol::ExpectedReply) and takes it at once.
struct FastTiming {
  // How long the first byte of a reply may take.
  std::uint32_t responseTimeoutMs = 1000;
  // The longest silence inside a reply, after which it is judged as it
  // stands. USB adapters hand bytes over in chunks, up to their latency
  // timer apart (16 ms by default), hence 20.
  std::uint32_t byteGapMs = 20;
  // The least silence between the end of a reply and the next request.
  std::uint32_t requestGapMs = 0;
  // The adapter hears its own request (a 2-wire adapter without echo
  // suppression): the echo is checked and taken off before the reply.
  bool echo = false;
};

// One request of the fast kind and what came back.
struct Transaction {
  std::vector<std::uint8_t> reply;  // what followed the echo, whole
  protocol::Echo echo = protocol::Echo::kOk;
  std::int32_t rxResult = 0;     // 1 for a good check, -1 for a bad one, 0 for no reply
  std::uint32_t writtenMs = 0;   // tick: the request drained
  std::uint32_t completeMs = 0;  // tick: the last byte of the reply read
  bool cancelled = false;
  bool hungUp = false;  // the port hung up while waiting: no reply
  bool cut = false;     // the reply ended by silence short of its framing's length
};

struct LinkOptions {
  // Whether MODBUS write requests (functions 6 and 16) show on the Tx row.
  bool echoModbusWrites = true;
};

class Link {
 public:
  Link(ExchangeSettings& settings, Clock& clock, LinkOptions options);

  // Observers are told in the order they were added; they must outlive the
  // link or be removed first.
  void AddObserver(FrameObserver* observer);
  void RemoveObserver(FrameObserver* observer);

  Clock& clock() { return clock_; }

  // The way to receive: the fixed passes of the form (nullopt, the
  // default), or the fast exchange for every command (pelk-cli --fast). In
  // the fast way the fixed waits after a request (10 ms after function 3,
  // 10 ms a value after 16, 50 ms after M, W and w) are left out as well:
  // the request gap stands for them.
  void SetFast(std::optional<FastTiming> timing) { fast_ = timing; }
  const std::optional<FastTiming>& fast() const { return fast_; }

  // A request of any length and function, sent the fast way with the given
  // timing; RxBuf, TxBuf and RxResult are left as they were. The observers
  // see the exchange as any other (shown: on the monitor grid), judged on
  // the whole reply. awaitsReply false: nothing is read but an echo.
  Transaction Transact(std::span<const std::uint8_t> request, const FastTiming& timing,
                       bool awaitsReply = true, bool shown = false);

  // Exchanges under way: a request written whose reply (or the wait after
  // it) has not ended yet. Commands run inside another's wait nest, so this
  // counts; FastInFlight tells whether one of them is of the fast kind.
  int InFlight() const { return inFlight_; }
  bool FastInFlight() const { return fastInFlight_ > 0; }
  // Called each time InFlight drops to 0.
  std::function<void()> onLineFree;

  // Link state shared by every command. hComm is empty when no port is open;
  // every operation on an empty hComm fails silently.
  std::unique_ptr<SerialPort> hComm;
  std::array<std::uint8_t, protocol::kBufSize> TxBuf{};
  std::array<std::uint8_t, protocol::kBufSize> RxBuf{};
  std::int32_t RxResult = 0;
  std::array<std::int16_t, protocol::kRegVals> RegVal{};
  std::uint16_t TxLen = 0;
  std::uint16_t Crc16 = 0;

  // Frame exchange.
  void SendFrame(std::size_t n);
  void ReceiveReply();

  // Seven-byte protocol.
  bool XRead(char letter, std::uint8_t id, std::uint16_t address);
  bool XModify(std::uint8_t id, std::uint16_t address, std::uint16_t value);
  bool XWrite(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t value);

  // MODBUS RTU master.
  void MbCrcByte(std::uint8_t b);
  std::uint16_t MbCrc(const std::uint8_t* bytes, std::size_t n);
  bool MbReadHolding(std::uint8_t id, std::uint16_t address, std::uint16_t quantity);
  bool MbWriteSingle(std::uint8_t id, std::uint16_t address, std::uint16_t value);
  bool MbWriteMultiple(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                       std::uint16_t quantity);
  // A write to every station at once (ID 0): function 6 for one value, 16
  // for more. No station answers a broadcast, so no reply is polled; the
  // turnaround delay after it leaves the stations time to act on it before
  // the next request.
  void MbWriteBroadcast(std::uint16_t address, const std::uint16_t* values, std::uint16_t quantity);

 private:
  // Writes the first n bytes of TxBuf, after dropping whatever waits in the
  // input queue, and tells the observers.
  void Write(std::size_t n, bool shown, bool awaitsReply);
  void DropLateBytes(SerialPort& port);
  // Drops what arrives until the line has been quiet for gapMs since the
  // tick quietSince (at most kMaxResyncMs in all): after a reply that was
  // cut or failed its check, its rest may still be on its way (a device or
  // an adapter that stalled longer than the byte gap), and would pass for
  // the next reply. quietSince is where that exchange ended: the line gets
  // one byte gap more than the one that ended it.
  void AwaitQuiet(std::uint32_t gapMs, std::uint32_t quietSince);
  void Built(std::size_t length);  // a MODBUS request of length bytes is in TxBuf
  void Wait(std::uint32_t ms);
  void WriteModbus(bool awaitsReply);
  // The fast way's half of an exchange: the request gap, the drain of late
  // bytes, the write and its drain. False when nothing went out.
  bool WriteFast(std::span<const std::uint8_t> request, const FastTiming& timing);
  // Reads the echo and the reply the fast way into result.
  void ReceiveFast(std::span<const std::uint8_t> request, const FastTiming& timing,
                   bool awaitsReply, Transaction& result);
  void ReceiveReplyFast();
  // The fixed wait after a request, left out in the fast way.
  void PrescribedWait(std::uint32_t ms);
  class InFlightScope;

  ExchangeSettings& settings_;
  Clock& clock_;
  LinkOptions options_;
  std::vector<FrameObserver*> observers_;
  std::vector<std::uint8_t> received_;  // the replies being polled, innermost last
  std::optional<FastTiming> fast_;
  std::optional<std::uint32_t> lastReplyMs_;  // tick: the end of the last fast reply
  // The last fast reply was cut or bad: the tick its exchange ended, for the
  // AwaitQuiet before the next request.
  std::optional<std::uint32_t> resyncSince_;
  std::size_t lastWritten_ = 0;               // bytes of TxBuf the last Write sent
  int inFlight_ = 0;
  int fastInFlight_ = 0;
};

}  // namespace pelk::link
