// The link state and the frame exchange: building requests in TxBuf, sending
// them, polling the reply into RxBuf, showing both on the frame monitor and
// decoding the reply. The link never touches a widget: what it needs from
// the window comes through LinkHost.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>

#include "link/serial_port.h"
#include "protocol/frames.h"

namespace pelk::link {

class LinkHost {
 public:
  virtual ~LinkHost() = default;
  // The frame monitor: column 0 holds the row titles, columns 1 to 32 one
  // byte each; row 0 is Tx, row 1 is Rx.
  virtual std::string Cell(int col, int row) = 0;
  virtual void SetCell(int col, int row, const std::string& text) = 0;
  // The number of receive passes, looked at before every pass.
  virtual int ReceivePasses() = 0;
  // Whether replies are judged as MODBUS, looked at when a reply is decoded.
  virtual bool ModbusChecked() = 0;
  virtual void AppendMemo(const std::string& line) = 0;
  // Waits while window events keep being handled.
  virtual void WaitMs(std::uint32_t ms) = 0;
  // True once the window is closing: no further request goes out, no wait
  // lasts, and the monitor is not touched.
  virtual bool Stopping() = 0;
};

struct LinkOptions {
  // Whether MODBUS write requests (functions 6 and 16) show on the Tx row.
  bool echoModbusWrites = true;
};

class Link {
 public:
  static constexpr int kMonitorColumns = 32;

  Link(LinkHost& host, LinkOptions options);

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

 private:
  void WriteDirect(std::size_t n);
  void Built(std::size_t length);  // a MODBUS request of length bytes is in TxBuf
  void ShowRow(int row, const std::uint8_t* bytes, std::size_t n);
  void Wait(std::uint32_t ms);

  LinkHost& host_;
  LinkOptions options_;
};

}  // namespace pelk::link
