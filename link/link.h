// SPDX-License-Identifier: GPL-3.0-or-later
// The link: the open port, and the form's exchange with its link state:
// building requests in TxBuf, sending them, polling the reply into RxBuf in
// fixed passes and decoding it. The fast exchange (exchange.h) runs on the
// same port and observers with state of its own. The link never touches a
// widget. What it looks at while an exchange runs comes through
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
#include "link/exchange.h"
#include "link/frame_observer.h"
#include "link/serial_port.h"
#include "protocol/frames.h"
#include "protocol/framing.h"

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

  // A request of any length and function in its framing, sent the fast way
  // with the given timing; RxBuf, TxBuf and RxResult are left as they were.
  // The observers see the exchange as any other (shown: on the monitor
  // grid), checked on the whole reply by the request's framing. awaitsReply
  // false: nothing is read but an echo.
  Transaction Transact(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                       const FastTiming& timing, bool awaitsReply = true, bool shown = false);

  // Exchanges under way: a request written whose reply (or the wait after
  // it) has not ended yet. Commands run inside another's wait nest, so this
  // counts; FastInFlight tells whether one of them is of the fast kind.
  int InFlight() const { return inFlight_; }
  bool FastInFlight() const { return fastInFlight_ > 0; }
  // Called each time InFlight drops to 0.
  std::function<void()> onLineFree;
  // Whether the last exchange ended with a reply read off a port that had
  // not hung up: it has just looked, and a look for a hang-up after it
  // would learn nothing new.
  bool TookReply() const { return tookReply_; }
  // The framing of the request in TxBuf: whether TxBuf[6] is a check byte.
  const protocol::Framing& TxFraming() const { return *txFraming_; }

  // The port every command goes through: empty when none is open; every
  // operation on an empty hComm fails silently.
  std::unique_ptr<Port> hComm;
  // The form's link state, shared by the form's commands (the fast exchange
  // keeps its own).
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
  // A seven-byte frame into TxBuf.
  void Built7(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t data);
  // A MODBUS request for station id with this PDU into TxBuf, in the
  // port's MODBUS framing: RTU with its CRC computed in the CRC register as
  // the form does (BuiltRtu), or another framing's frame.
  void BuiltModbus(std::uint8_t id, std::span<const std::uint8_t> pdu);
  void BuiltRtu(std::uint8_t id, std::span<const std::uint8_t> pdu);
  // The port's MODBUS framing; RTU while no port is open.
  const protocol::Framing& ModbusFraming();
  void Wait(std::uint32_t ms);
  void WriteModbus(bool awaitsReply);
  void ReceiveReplyFast();
  // Decodes the first kept bytes of RxBuf into RxResult and RegVal, as the
  // MODBUS box says at this moment; returns the framing that judged them.
  const protocol::Framing& Decode(std::size_t kept);
  // The fixed wait after a request, left out in the fast way.
  void PrescribedWait(std::uint32_t ms);
  class InFlightScope;

  ExchangeSettings& settings_;
  Clock& clock_;
  LinkOptions options_;
  std::vector<FrameObserver*> observers_;
  std::vector<std::uint8_t> received_;  // the replies being polled, innermost last
  std::optional<FastTiming> fast_;
  FastExchange exchange_;
  std::size_t lastWritten_ = 0;  // bytes of TxBuf the last Write sent
  // The framing of the request in TxBuf, and whether the last Write failed.
  const protocol::Framing* txFraming_ = &protocol::SevenByteFraming();
  bool lastNotSent_ = false;
  bool tookReply_ = false;
  int inFlight_ = 0;
  int fastInFlight_ = 0;
};

}  // namespace pelk::link
