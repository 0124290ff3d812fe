// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/link.h"

#include <algorithm>
#include <span>

#include "protocol/framing.h"

namespace pelk::link {

namespace {
// How much a drain before a request reads at most: a device that floods the
// line must not keep the request from going out.
constexpr int kDrainReads = 16;
// The most a fast reply takes in: the longest RTU frame (256 bytes) and a
// little more, so that a device that never stops sending cannot keep the
// exchange from ending. What it sends beyond is late bytes.
constexpr std::size_t kMaxFastReply = 260;
// The longest wait for a quiet line after a bad reply: a device that never
// stops sending costs no more than this before each request.
constexpr std::uint32_t kMaxResyncMs = 500;
// The station ID every station takes as its own, and how long the master
// keeps the line quiet after a broadcast.
constexpr std::uint8_t kBroadcastId = 0;
constexpr std::uint32_t kBroadcastTurnaroundMs = 100;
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
    : settings_(settings), clock_(clock), options_(options) {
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

void Link::DropLateBytes(SerialPort& port) {
  // A reply that came after its poll ended, or an answer to a frame that
  // awaits none, would otherwise pass for the answer to the next request.
  std::vector<std::uint8_t> late;
  for (int i = 0; i < kDrainReads; ++i) {
    std::size_t waiting = 0;
    if (!port.BytesWaiting(waiting) || waiting == 0) break;
    std::uint8_t chunk[protocol::kBufSize];
    std::size_t got = 0;
    if (!port.Read(chunk, sizeof chunk, got) || got == 0) break;
    late.insert(late.end(), chunk, chunk + std::min(got, sizeof chunk));
  }
  if (late.empty()) return;
  const std::uint32_t at = clock_.TickMs();
  for (FrameObserver* o : observers_) o->LateBytes(late, at);
}

void Link::AwaitQuiet(std::uint32_t gapMs, std::uint32_t quietSince) {
  const std::uint32_t start = clock_.TickMs();
  for (;;) {
    // hComm is looked at afresh after every wait: Close may have run inside it.
    SerialPort* port = hComm.get();
    if (port == nullptr) return;
    std::size_t waiting = 0;
    if (!port->BytesWaiting(waiting)) return;  // hung up: the exchange learns it
    if (waiting > 0) {
      DropLateBytes(*port);
      quietSince = clock_.TickMs();
    }
    const std::uint32_t now = clock_.TickMs();
    if (clock_.Cancelled() || now - quietSince >= gapMs || now - start >= kMaxResyncMs) return;
    clock_.WaitInput(*port, std::min(gapMs - (now - quietSince), kMaxResyncMs - (now - start)));
  }
}

void Link::PrescribedWait(std::uint32_t ms) {
  if (!fast_) Wait(ms);
}

bool Link::WriteFast(std::span<const std::uint8_t> request, const FastTiming& timing) {
  if (clock_.Cancelled()) return false;
  if (lastReplyMs_ && timing.requestGapMs > 0) {
    const std::uint32_t quiet = clock_.TickMs() - *lastReplyMs_;
    if (quiet < timing.requestGapMs) Wait(timing.requestGapMs - quiet);
    if (clock_.Cancelled()) return false;
  }
  if (resyncSince_) AwaitQuiet(timing.byteGapMs, *resyncSince_);
  resyncSince_.reset();
  if (clock_.Cancelled()) return false;
  if (hComm) {
    DropLateBytes(*hComm);
    std::size_t written = 0;
    hComm->Write(request.data(), request.size(), written);
    // The response time counts from the last bit on the line.
    hComm->Drain();
  }
  return true;
}

void Link::Write(std::size_t n, bool shown, bool awaitsReply) {
  if (clock_.Cancelled()) return;
  n = std::min(n, TxBuf.size());
  if (fast_) {
    if (!WriteFast(std::span<const std::uint8_t>(TxBuf.data(), n), *fast_)) return;
  } else if (hComm) {
    DropLateBytes(*hComm);
    // The result is not looked at: a failed write shows as a missing reply.
    std::size_t written = 0;
    hComm->Write(TxBuf.data(), n, written);
  }
  lastWritten_ = n;
  const WrittenFrame frame{std::span<const std::uint8_t>(TxBuf.data(), n), shown, awaitsReply,
                           clock_.TickMs()};
  for (FrameObserver* o : observers_) o->FrameWritten(frame);
}

void Link::SendFrame(std::size_t n) {
  Write(n, true, true);
}

void Link::ReceiveFast(std::span<const std::uint8_t> request, const FastTiming& timing,
                       bool awaitsReply, Transaction& result) {
  const std::size_t echoLen = timing.echo ? request.size() : 0;
  const std::size_t cap = echoLen + kMaxFastReply;
  std::vector<std::uint8_t> bytes;
  bytes.reserve(cap);
  bool echoDone = echoLen == 0;
  std::uint32_t phaseStart = clock_.TickMs();  // request drained, or echo complete
  std::uint32_t last = phaseStart;             // the last read that brought bytes
  // How long the next wait may take: within a reply (or an echo) the byte
  // gap ends it, before its first byte the response time-out; 0 when the
  // exchange ends at the next look.
  auto waitLeft = [&]() -> std::uint32_t {
    if (echoDone && !awaitsReply) return 0;
    const bool started = echoDone ? bytes.size() > echoLen : !bytes.empty();
    const std::uint32_t limit = started ? timing.byteGapMs : timing.responseTimeoutMs;
    const std::uint32_t spent = clock_.TickMs() - (started ? last : phaseStart);
    return spent >= limit ? 0 : limit - spent;
  };
  // The request has only just drained: the first look comes after a wait,
  // which ends at once when the reply (or a hang-up) is there already.
  bool look = waitLeft() == 0;
  for (;;) {
    if (clock_.Cancelled()) {
      result.cancelled = true;
      return;
    }
    // hComm is looked at afresh after every wait: Close may have run inside it.
    SerialPort* port = hComm.get();
    if (port == nullptr) break;
    if (look) {
      const std::size_t at = bytes.size();
      const std::size_t room = cap - at;
      bytes.resize(cap);
      std::size_t got = 0;
      const bool ok = port->ReadWaiting(bytes.data() + at, room, got);
      bytes.resize(at + std::min(got, room));
      if (!ok) {
        if (port->HungUp()) {
          // Whatever came before the hang-up is no reply to judge.
          result.hungUp = true;
          bytes.clear();
        }
        break;
      }
      if (got > 0) {
        last = clock_.TickMs();
        if (!echoDone && bytes.size() >= echoLen) {
          echoDone = true;
          phaseStart = last;
          result.echo = protocol::CheckEcho(request, std::span(bytes).first(echoLen));
        }
        if (echoDone) {
          if (!awaitsReply) break;
          const auto length = protocol::ExpectedReply(request, std::span(bytes).subspan(echoLen));
          if (length.kind == protocol::ReplyLength::Kind::kComplete) break;
        }
        if (bytes.size() >= cap) break;
        // The read took all there was; with no wait left, one more look
        // before the exchange ends, as more may have come meanwhile.
        if (waitLeft() == 0) continue;
      }
    }
    look = true;
    const std::uint32_t wait = waitLeft();
    if (wait == 0) break;
    clock_.WaitInput(*port, wait);
  }
  if (!echoDone) {
    result.echo = bytes.empty() ? protocol::Echo::kMissing : protocol::CheckEcho(request, bytes);
  } else if (awaitsReply && bytes.size() > echoLen) {
    result.cut = protocol::ExpectedReply(request, std::span(bytes).subspan(echoLen)).kind ==
                 protocol::ReplyLength::Kind::kNeedMore;
  }
  result.reply.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(echoLen, bytes.size())),
                      bytes.end());
  result.completeMs = result.reply.empty() ? clock_.TickMs() : last;
}

void Link::ReceiveReplyFast() {
  RxResult = 0;
  // The request as written: a command run inside a wait of ours would have
  // written its own, which is why it is taken before the first wait.
  const std::vector<std::uint8_t> request(
      TxBuf.begin(), TxBuf.begin() + static_cast<std::ptrdiff_t>(lastWritten_));
  Transaction t;
  ReceiveFast(request, *fast_, true, t);
  if (t.cancelled) return;
  const std::size_t kept = std::min(t.reply.size(), RxBuf.size());
  std::copy_n(t.reply.begin(), kept, RxBuf.begin());
  ReadReply reply;
  reply.bytes = t.reply;
  reply.kept = kept;
  reply.echo = t.echo;
  reply.cut = t.cut;
  if (kept > 0) {
    const std::span<const std::uint8_t> judged(RxBuf.data(), kept);
    reply.modbus = settings_.ModbusChecked();
    RxResult = reply.modbus ? protocol::DecodeModbusReply(judged, RegVal.data())
                            : protocol::CheckReply7(judged, RegVal.data());
  }
  reply.rxResult = RxResult;
  reply.completeMs = t.completeMs;
  reply.endMs = clock_.TickMs();
  lastReplyMs_ = reply.endMs;
  if (!t.reply.empty() && (t.cut || RxResult < 0)) resyncSince_ = reply.endMs;
  for (FrameObserver* o : observers_) o->ReplyRead(reply);
}

Transaction Link::Transact(std::span<const std::uint8_t> request, const FastTiming& timing,
                           bool awaitsReply, bool shown) {
  InFlightScope scope(*this, true);
  Transaction t;
  if (!WriteFast(request, timing)) {
    t.cancelled = clock_.Cancelled();
    return t;
  }
  t.writtenMs = clock_.TickMs();
  const WrittenFrame frame{request, shown, awaitsReply, t.writtenMs};
  for (FrameObserver* o : observers_) o->FrameWritten(frame);
  ReceiveFast(request, timing, awaitsReply, t);
  if (t.cancelled) return t;
  lastReplyMs_ = clock_.TickMs();
  if (!awaitsReply) return t;
  const bool modbus = protocol::RequestProtocol(request) == protocol::Protocol::kModbus;
  if (!t.reply.empty()) {
    std::int16_t values[protocol::kRegVals];
    t.rxResult =
        modbus ? (protocol::MbCrc(t.reply) == 0 ? 1 : -1) : protocol::CheckReply7(t.reply, values);
  }
  if (!t.reply.empty() && (t.cut || t.rxResult < 0)) resyncSince_ = lastReplyMs_;
  ReadReply reply;
  reply.bytes = t.reply;
  reply.kept = std::min(t.reply.size(), protocol::kBufSize);
  reply.modbus = modbus;
  reply.rxResult = t.rxResult;
  reply.decoded = t.reply.size();
  reply.shown = shown;
  reply.echo = t.echo;
  reply.cut = t.cut;
  reply.completeMs = t.completeMs;
  reply.endMs = lastReplyMs_.value_or(0);
  for (FrameObserver* o : observers_) o->ReplyRead(reply);
  return t;
}

void Link::ReceiveReply() {
  if (fast_) {
    ReceiveReplyFast();
    return;
  }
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
    SerialPort* port = hComm.get();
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
  if (received == 0) {
    // No reply, even when a command run inside one of our waits left its own
    // outcome in RxResult meanwhile.
    RxResult = 0;
  } else {
    const std::span<const std::uint8_t> kept(RxBuf.data(), received);
    reply.modbus = settings_.ModbusChecked();
    RxResult = reply.modbus ? protocol::DecodeModbusReply(kept, RegVal.data())
                            : protocol::CheckReply7(kept, RegVal.data());
  }
  reply.rxResult = RxResult;
  reply.endMs = clock_.TickMs();
  reply.completeMs = received == 0 ? reply.endMs : complete;
  for (FrameObserver* o : observers_) o->ReplyRead(reply);
  received_.resize(base);
}

bool Link::XRead(char letter, std::uint8_t id, std::uint16_t address) {
  InFlightScope scope(*this, fast_.has_value());
  protocol::BuildFrame7(std::span<std::uint8_t, 7>(TxBuf.data(), 7), letter, id, address, 0);
  SendFrame(protocol::kFrame7Len);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::XModify(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  InFlightScope scope(*this, fast_.has_value());
  protocol::BuildFrame7(std::span<std::uint8_t, 7>(TxBuf.data(), 7), 'M', id, address, value);
  Write(protocol::kFrame7Len, true, false);
  PrescribedWait(50);
  return true;
}

bool Link::XWrite(char letter, std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  InFlightScope scope(*this, fast_.has_value());
  protocol::BuildFrame7(std::span<std::uint8_t, 7>(TxBuf.data(), 7), letter, id, address, value);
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

void Link::Built(std::size_t length) {
  TxLen = static_cast<std::uint16_t>(length);
  // The CRC register holds the request's CRC, which goes low byte first.
  Crc16 = static_cast<std::uint16_t>(TxBuf[length - 2] | (TxBuf[length - 1] << 8));
}

void Link::WriteModbus(bool awaitsReply) {
  Write(TxLen, options_.echoModbusWrites, awaitsReply);
}

bool Link::MbReadHolding(std::uint8_t id, std::uint16_t address, std::uint16_t quantity) {
  InFlightScope scope(*this, fast_.has_value());
  Built(protocol::BuildReadHolding(TxBuf, id, address, quantity));
  SendFrame(TxLen);
  PrescribedWait(10);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::MbWriteSingle(std::uint8_t id, std::uint16_t address, std::uint16_t value) {
  InFlightScope scope(*this, fast_.has_value());
  Built(protocol::BuildWriteSingle(TxBuf, id, address, value));
  WriteModbus(true);
  ReceiveReply();
  return RxResult > 0;
}

bool Link::MbWriteMultiple(std::uint8_t id, std::uint16_t address, const std::uint16_t* values,
                           std::uint16_t quantity) {
  if (quantity == 1) return MbWriteSingle(id, address, values[0]);
  InFlightScope scope(*this, fast_.has_value());
  Built(protocol::BuildWriteMultiple(TxBuf, id, address,
                                     std::span<const std::uint16_t>(values, quantity)));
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
    Built(protocol::BuildWriteSingle(TxBuf, kBroadcastId, address, values[0]));
  } else {
    Built(protocol::BuildWriteMultiple(TxBuf, kBroadcastId, address,
                                       std::span<const std::uint16_t>(values, quantity)));
  }
  WriteModbus(false);
  Wait(kBroadcastTurnaroundMs);
}

}  // namespace pelk::link
