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
#include <memory>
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
  void Built(std::size_t length);  // a MODBUS request of length bytes is in TxBuf
  void Wait(std::uint32_t ms);
  void WriteModbus(bool awaitsReply);

  ExchangeSettings& settings_;
  Clock& clock_;
  LinkOptions options_;
  std::vector<FrameObserver*> observers_;
  std::vector<std::uint8_t> received_;  // the replies being polled, innermost last
};

}  // namespace pelk::link
