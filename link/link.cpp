// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link.h"

#include <algorithm>
#include <span>

#include "protocol/bytes.h"
#include "protocol/modbus.h"

namespace pelk::link {

namespace {
// The station ID every station takes as its own, and how long the master
// keeps the line quiet after a broadcast.
constexpr std::uint8_t kBroadcastId = 0;
constexpr std::uint32_t kBroadcastTurnaroundMs = 100;
// The most values a function-16 request can carry in TxBuf: 7 header bytes,
// 2 a value and 2 CRC bytes.
constexpr std::size_t kMaxTxValues = (protocol::kBufSize - 9) / 2;
}  // namespace

// Counts an exchange as under way for as long as it lives.
class Link::InFlightScope {
 public:
  InFlightScope(Link& link, bool fast) : link_(link), fast_(fast) {
    ++link_.inFlight_;
    if (fast_) ++link_.fastInFlight_;
  }
  ~InFlightScope() {
    if (fast_) --link_.fastInFlight_;
    if (--link_.inFlight_ == 0 && link_.onLineFree) link_.onLineFree();
  }
  InFlightScope(const InFlightScope&) = delete;
  InFlightScope& operator=(const InFlightScope&) = delete;

 private:
  Link& link_;
  bool fast_;
};

Link::Link(ExchangeSettings& settings, Clock& clock, LinkOptions options)
    : settings_(settings), clock_(clock), options_(options), exchange_(hComm, clock, observers_) {
  received_.reserve(protocol::kBufSize);
}

void Link::AddObserver(FrameObserver* observer) {
  observers_.push_back(observer);
}

void Link::RemoveObserver(FrameObserver* observer) {
  observers_.erase(std::remove(observers_.begin(), observers_.end(), observer), observers_.end());
}

void Link::Wait(std::uint32_t ms) {
  if (!clock_.Cancelled()) clock_.WaitMs(ms);
}

void Link::PrescribedWait(std::uint32_t ms) {
  if (!fast_) Wait(ms);
}

void Link::Write(std::size_t n, bool shown, bool awaitsReply) {
  if (clock_.Cancelled()) return;
  n = std::min(n, TxBuf.size());
  const std::span<const std::uint8_t> request(TxBuf.data(), n);
  Transaction sent;
  if (fast_) {
    if (!exchange_.Send(request, *fast_, sent)) return;
  } else if (hComm) {
    DropLateBytes(*hComm, clock_, observers_);
    WriteRequest(*hComm, request, false, sent);  // the form's way drains nothing
  }
  lastWritten_ = n;
  lastNotSent_ = sent.notSent;
  tookReply_ = false;
  const WrittenFrame frame{request,    shown,         awaitsReply, clock_.TickMs(),
                           txFraming_, !sent.notSent, sent.failure};
  for (FrameObserver* o : observers_) o->FrameWritten(frame);
}

void Link::SendFrame(std::size_t n) {
  Write(n, true, true);
}

const protocol::Framing& Link::Decode(std::size_t kept) {
  // The MODBUS box, as it stands now, chooses how the reply is judged.
  const std::span<const std::uint8_t> reply(RxBuf.data(), kept);
  if (settings_.ModbusChecked()) {
    const protocol::Framing& framing = ModbusFraming();
    RxResult = protocol::DecodeModbusReply(framing, reply, RegVal.data());
    return framing;
  }
  RxResult = protocol::CheckReply7(reply, RegVal.data());
  return protocol::SevenByteFraming();
}

void Link::ReceiveReplyFast() {
  RxResult = 0;
  // The request as written: a command run inside a wait of ours would have
  // written its own, which is why it is taken before the first wait.
  const std::vector<std::uint8_t> request(
      TxBuf.begin(), TxBuf.begin() + static_cast<std::ptrdiff_t>(lastWritten_));
  const protocol::Framing& asked = *txFraming_;
  const bool notSent = lastNotSent_;
  Transaction t;
  if (!notSent) exchange_.Receive(asked, request, *fast_, true, t);
  if (t.cancelled) return;
  const std::size_t kept = std::min(t.reply.size(), RxBuf.size());
  std::copy_n(t.reply.begin(), kept, RxBuf.begin());
  ReadReply reply;
  reply.bytes = t.reply;
  reply.kept = kept;
  reply.framing = &asked;
  reply.echo = t.echo;
  reply.cut = t.cut;
  if (kept > 0) reply.framing = &Decode(kept);
  t.rxResult = RxResult;
  exchange_.Judged(t);
  tookReply_ = t.TookReply();
  reply.rxResult = RxResult;
  reply.completeMs = t.completeMs;
  reply.endMs = clock_.TickMs();
  reply.notSent = notSent;
  for (FrameObserver* o : observers_) o->ReplyRead(reply);
}

Transaction Link::Transact(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                           const FastTiming& timing, bool awaitsReply, bool shown) {
  InFlightScope scope(*this, true);
  Transaction t = exchange_.Transact(framing, request, timing, awaitsReply, shown);
  tookReply_ = t.TookReply();
  return t;
}

void Link::ReceiveReply() {
  if (fast_) {
    ReceiveReplyFast();
    return;
  }
  const protocol::Framing& asked = *txFraming_;
  const bool notSent = lastNotSent_;
  Wait(10);
  RxResult = 0;
  std::size_t received = 0;
  int reads = 0;
  // A command run inside one of our waits polls its own reply into the same
  // vector after ours and takes it out again before we go on.
  const std::size_t base = received_.size();
  std::uint32_t complete = clock_.TickMs();
  for (int pass = 0; pass < settings_.ReceivePasses(); ++pass) {
    Wait(10);
    if (clock_.Cancelled()) {
      received_.resize(base);
      return;
    }
    // hComm is looked at afresh after every wait: Close may have run inside it.
    Port* port = hComm.get();
    std::size_t waiting = 0;
    if (port == nullptr || !port->BytesWaiting(waiting)) continue;
    if (waiting > 0) {
      std::size_t got = 0;
      if (received < RxBuf.size()) {
        if (port->Read(RxBuf.data() + received, RxBuf.size() - received, got)) {
          got = std::min(got, RxBuf.size() - received);
          received_.insert(received_.end(), RxBuf.begin() + static_cast<std::ptrdiff_t>(received),
                           RxBuf.begin() + static_cast<std::ptrdiff_t>(received + got));
          received += got;
          ++reads;
        }
      } else {
        // RxBuf is full: whatever more the device sends is read and dropped,
        // so it cannot pose as the next reply.
        std::uint8_t scratch[protocol::kBufSize];
        if (port->Read(scratch, sizeof scratch, got)) {
          received_.insert(received_.end(), scratch, scratch + std::min(got, sizeof scratch));
          ++reads;
        }
      }
      if (got > 0) complete = clock_.TickMs();
      continue;
    }
    if (reads > 0) break;  // queue empty after data: the reply is complete
  }

  ReadReply reply;
  reply.bytes = std::span<const std::uint8_t>(received_).subspan(base);
  reply.kept = received;
  reply.framing = &asked;
  reply.notSent = notSent;
  if (received == 0) {
    // No reply, even when a command run inside one of our waits left its own
    // outcome in RxResult meanwhile.
    RxResult = 0;
  } else {
    reply.framing = &Decode(received);
  }
  reply.rxResult = RxResult;
  reply.endMs = clock_.TickMs();
  reply.completeMs = received == 0 ? reply.endMs : complete;
  for (FrameObserver* o : observers_) o->ReplyRead(reply);
  received_.resize(base);
}

bool Link::XRead(char letter, std::uint8_t id, std::uint16_t address) {
  InFlightScope scope(*this, fast_.has_value());
  Built7(letter, id, address, 0);
  SendFrame(protocol::kFrame7Len);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::XModify(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  InFlightScope scope(*this, fast_.has_value());
  Built7('M', id, address, value);
  Write(protocol::kFrame7Len, true, false);
  PrescribedWait(50);
  return true;
}

bool Link::XWrite(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  InFlightScope scope(*this, fast_.has_value());
  Built7(letter, id, address, value);
  Write(protocol::kFrame7Len, false, false);  // not shown on the Tx row
  PrescribedWait(50);
  return true;
}

void Link::MbCrcByte(std::uint8_t b) {
  protocol::MbCrcByte(Crc16, b);
}

std::uint16_t Link::MbCrc(const std::uint8_t* bytes, std::size_t n) {
  Crc16 = 0xFFFF;
  for (std::size_t i = 0; i < n; ++i) MbCrcByte(bytes[i]);
  return Crc16;
}

void Link::Built7(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t data) {
  txFraming_ = &protocol::SevenByteFraming();
  const std::vector<std::uint8_t> frame =
      txFraming_->Wrap(id, protocol::Pdu7(letter, address, data));
  std::copy(frame.begin(), frame.end(), TxBuf.begin());
}

void Link::BuiltModbus(std::uint8_t id, std::span<const std::uint8_t> pdu) {
  const protocol::Framing& framing = ModbusFraming();
  if (framing.kind() == protocol::FramingKind::kRtu) {
    BuiltRtu(id, pdu);
    return;
  }
  // A framing without a CRC (MBAP): the CRC register keeps what it held.
  txFraming_ = &framing;
  const std::vector<std::uint8_t> frame = framing.Wrap(id, pdu);
  const std::size_t n = std::min(frame.size(), TxBuf.size());
  std::copy_n(frame.begin(), n, TxBuf.begin());
  TxLen = static_cast<std::uint16_t>(n);
}

const protocol::Framing& Link::ModbusFraming() {
  const protocol::Framing* framing =
      hComm ? hComm->FramingOf(protocol::Protocol::kModbus) : nullptr;
  return framing != nullptr ? *framing : protocol::RtuFraming();
}

void Link::BuiltRtu(std::uint8_t id, std::span<const std::uint8_t> pdu) {
  txFraming_ = &protocol::RtuFraming();
  const std::size_t n = 1 + std::min(pdu.size(), TxBuf.size() - 3);
  TxBuf[0] = id;
  std::copy_n(pdu.begin(), n - 1, TxBuf.begin() + 1);
  // The CRC register holds the request's CRC, which goes low byte first.
  MbCrc(TxBuf.data(), n);
  TxBuf[n] = protocol::Lo(Crc16);
  TxBuf[n + 1] = protocol::Hi(Crc16);
  TxLen = static_cast<std::uint16_t>(n + 2);
}

void Link::WriteModbus(bool awaitsReply) {
  Write(TxLen, options_.echoModbusWrites, awaitsReply);
}

bool Link::MbReadHolding(std::uint8_t id, std::uint16_t address, std::uint16_t quantity) {
  InFlightScope scope(*this, fast_.has_value());
  BuiltModbus(id, protocol::MbReadPdu(protocol::kMbReadHolding, address, quantity));
  SendFrame(TxLen);
  PrescribedWait(10);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::MbWriteSingle(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  InFlightScope scope(*this, fast_.has_value());
  BuiltModbus(id, protocol::MbWriteRegisterPdu(address, value));
  WriteModbus(true);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::MbWriteMultiple(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                           std::uint16_t quantity) {
  if (quantity == 1) return MbWriteSingle(id, address, values[0]);
  InFlightScope scope(*this, fast_.has_value());
  BuiltModbus(id, protocol::MbWriteRegistersPdu(
                      address, std::span<const std::uint16_t>(
                                   values, std::min<std::size_t>(quantity, kMaxTxValues))));
  if (clock_.Cancelled()) return false;
  const std::string line = protocol::MemoLine(std::span<const std::uint8_t>(TxBuf.data(), TxLen));
  for (FrameObserver* o : observers_) o->MemoLine(line);
  WriteModbus(true);
  PrescribedWait(10u * quantity);
  ReceiveReply();
  return RxResult > 0;
}

void Link::MbWriteBroadcast(std::uint16_t address, const std::uint16_t* values,
                            std::uint16_t quantity) {
  InFlightScope scope(*this, fast_.has_value());
  if (quantity == 1) {
    BuiltModbus(kBroadcastId, protocol::MbWriteRegisterPdu(address, values[0]));
  } else {
    BuiltModbus(kBroadcastId,
                protocol::MbWriteRegistersPdu(
                    address, std::span<const std::uint16_t>(
                                 values, std::min<std::size_t>(quantity, kMaxTxValues))));
  }
  WriteModbus(false);
  Wait(kBroadcastTurnaroundMs);
}

}  // namespace pelk::link
