#include "link/link.h"

#include <algorithm>
#include <span>

namespace pelk::link {

Link::Link(LinkHost& host, LinkOptions options) : host_(host), options_(options) {}

void Link::Wait(std::uint32_t ms) {
  if (!host_.Stopping()) host_.WaitMs(ms);
}

void Link::WriteDirect(std::size_t n) {
  // The result is not looked at: a failed write shows as a missing reply.
  if (!hComm || host_.Stopping()) return;
  std::size_t written = 0;
  hComm->Write(TxBuf.data(), std::min(n, TxBuf.size()), written);
}

void Link::ShowRow(int row, const std::uint8_t* bytes, std::size_t n) {
  n = std::min<std::size_t>(n, kMonitorColumns);
  for (std::size_t i = 0; i < n; ++i) {
    host_.SetCell(static_cast<int>(i) + 1, row, protocol::Hex2(bytes[i]));
  }
  // Stale cells of a longer earlier frame are cleared up to the first empty one.
  for (int c = static_cast<int>(n) + 1; c <= kMonitorColumns; ++c) {
    if (host_.Cell(c, row).empty()) break;
    host_.SetCell(c, row, "");
  }
}

void Link::SendFrame(std::size_t n) {
  if (host_.Stopping()) return;
  WriteDirect(n);
  ShowRow(0, TxBuf.data(), n);
}

void Link::ReceiveReply() {
  Wait(10);
  RxResult = 0;
  std::size_t received = 0;
  int reads = 0;
  for (int pass = 0; pass < host_.ReceivePasses(); ++pass) {
    Wait(10);
    if (host_.Stopping()) return;
    // hComm is looked at afresh after every wait: Close may have run inside it.
    SerialPort* port = hComm.get();
    std::size_t waiting = 0;
    if (port == nullptr || !port->BytesWaiting(waiting)) continue;
    if (waiting > 0) {
      std::size_t got = 0;
      if (received < RxBuf.size()) {
        if (port->Read(RxBuf.data() + received, RxBuf.size() - received, got)) {
          received += std::min(got, RxBuf.size() - received);
          ++reads;
        }
      } else {
        // RxBuf is full: whatever more the device sends is read and dropped,
        // so it cannot pose as the next reply.
        std::uint8_t scratch[protocol::kBufSize];
        if (port->Read(scratch, sizeof scratch, got)) ++reads;
      }
      continue;
    }
    if (reads > 0) break;  // queue empty after data: the reply is complete
  }

  ShowRow(1, RxBuf.data(), received);
  if (received == 0) {
    // No reply, even when a command run inside one of our waits left its own
    // outcome in RxResult meanwhile.
    RxResult = 0;
    return;
  }
  const std::span<const std::uint8_t> reply(RxBuf.data(), received);
  RxResult = host_.ModbusChecked() ? protocol::DecodeModbusReply(reply, RegVal.data())
                                   : protocol::CheckReply7(reply, RegVal.data());
}

bool Link::XRead(char letter, std::uint8_t id, std::uint16_t address) {
  protocol::BuildFrame7(std::span<std::uint8_t, 7>(TxBuf.data(), 7), letter, id, address, 0);
  SendFrame(protocol::kFrame7Len);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::XModify(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  protocol::BuildFrame7(std::span<std::uint8_t, 7>(TxBuf.data(), 7), 'M', id, address, value);
  SendFrame(protocol::kFrame7Len);
  Wait(50);
  return true;
}

bool Link::XWrite(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  protocol::BuildFrame7(std::span<std::uint8_t, 7>(TxBuf.data(), 7), letter, id, address, value);
  WriteDirect(protocol::kFrame7Len);  // not shown on the Tx row
  Wait(50);
  return true;
}

void Link::MbCrcByte(std::uint8_t b) { protocol::MbCrcByte(Crc16, b); }

std::uint16_t Link::MbCrc(const std::uint8_t* bytes, std::size_t n) {
  Crc16 = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) MbCrcByte(bytes[i]);
  return Crc16;
}

void Link::Built(std::size_t length) {
  TxLen = static_cast<std::uint16_t>(length);
  // The CRC register holds the request's CRC, which goes low byte first.
  Crc16 = static_cast<std::uint16_t>(TxBuf[length - 2] | (TxBuf[length - 1] << 8));
}

bool Link::MbReadHolding(std::uint8_t id, std::uint16_t address, std::uint16_t quantity) {
  Built(protocol::BuildReadHolding(TxBuf, id, address, quantity));
  SendFrame(TxLen);
  Wait(10);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::MbWriteSingle(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  Built(protocol::BuildWriteSingle(TxBuf, id, address, value));
  if (options_.echoModbusWrites) {
    SendFrame(TxLen);
  } else {
    WriteDirect(TxLen);
  }
  ReceiveReply();
  return RxResult > 0;
}

bool Link::MbWriteMultiple(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                           std::uint16_t quantity) {
  if (quantity == 1) return MbWriteSingle(id, address, values[0]);
  Built(protocol::BuildWriteMultiple(TxBuf, id, address,
                                     std::span<const std::uint16_t>(values, quantity)));
  if (host_.Stopping()) return false;
  host_.AppendMemo(protocol::MemoLine(std::span<const std::uint8_t>(TxBuf.data(), TxLen)));
  if (options_.echoModbusWrites) {
    SendFrame(TxLen);
  } else {
    WriteDirect(TxLen);
  }
  Wait(10u * quantity);
  ReceiveReply();
  return RxResult > 0;
}

}  // namespace pelk::link
