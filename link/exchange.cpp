// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/exchange.h"

#include <algorithm>

#include "protocol/frames.h"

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

}  // namespace

void WriteRequest(ByteStream& stream, std::span<const std::uint8_t> request, bool drain,
                  Transaction& t) {
  std::size_t written = 0;
  const char* failed = !stream.Write(request.data(), request.size(), written) ? "write"
                       : drain && !stream.Drain()                             ? "drain"
                                                                              : nullptr;
  if (failed == nullptr || stream.HungUp()) return;
  t.notSent = true;
  t.failure = stream.LastFailure().reason;
  if (t.failure.empty()) t.failure = std::string(failed) + " failed";
}

void DropLateBytes(ByteStream& stream, Clock& clock, std::span<FrameObserver* const> observers) {
  std::vector<std::uint8_t> late;
  for (int i = 0; i < kDrainReads; ++i) {
    std::size_t waiting = 0;
    if (!stream.BytesWaiting(waiting) || waiting == 0) break;
    std::uint8_t chunk[protocol::kBufSize];
    std::size_t got = 0;
    if (!stream.Read(chunk, sizeof chunk, got) || got == 0) break;
    late.insert(late.end(), chunk, chunk + std::min(got, sizeof chunk));
  }
  if (late.empty()) return;
  const std::uint32_t at = clock.TickMs();
  for (FrameObserver* o : observers) o->LateBytes(late, at);
}

void FastExchange::AwaitQuiet(std::uint32_t gapMs, std::uint32_t quietSince) {
  const std::uint32_t start = clock_.TickMs();
  for (;;) {
    Port* port = port_.get();
    if (port == nullptr) return;
    std::size_t waiting = 0;
    if (!port->BytesWaiting(waiting)) return;  // hung up: the exchange learns it
    if (waiting > 0) {
      DropLateBytes(*port, clock_, observers_);
      quietSince = clock_.TickMs();
    }
    const std::uint32_t now = clock_.TickMs();
    if (clock_.Cancelled() || now - quietSince >= gapMs || now - start >= kMaxResyncMs) return;
    clock_.WaitInput(*port, std::min(gapMs - (now - quietSince), kMaxResyncMs - (now - start)));
  }
}

bool FastExchange::Send(std::span<const std::uint8_t> request, const FastTiming& timing,
                        Transaction& t) {
  if (clock_.Cancelled()) return false;
  if (lastReplyMs_ && timing.requestGapMs > 0) {
    const std::uint32_t quiet = clock_.TickMs() - *lastReplyMs_;
    if (quiet < timing.requestGapMs) clock_.WaitMs(timing.requestGapMs - quiet);
    if (clock_.Cancelled()) return false;
  }
  if (resyncSince_) AwaitQuiet(timing.byteGapMs, *resyncSince_);
  resyncSince_.reset();
  if (clock_.Cancelled()) return false;
  if (Port* port = port_.get()) {
    DropLateBytes(*port, clock_, observers_);
    WriteRequest(*port, request, true, t);
  }
  t.writtenMs = clock_.TickMs();
  return true;
}

void FastExchange::Receive(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                           const FastTiming& timing, bool awaitsReply, Transaction& result) {
  using Kind = protocol::ReplyLength::Kind;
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
    Port* port = port_.get();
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
          if (TakeWhole(framing, request, echoLen, bytes)) break;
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
    result.cut =
        framing.ExpectedReply(request, std::span(bytes).subspan(echoLen)).kind == Kind::kNeedMore;
  }
  result.reply.assign(bytes.begin() + static_cast<std::ptrdiff_t>(std::min(echoLen, bytes.size())),
                      bytes.end());
  result.completeMs = result.reply.empty() ? clock_.TickMs() : last;
  lastReplyMs_ = clock_.TickMs();
}

bool FastExchange::TakeWhole(const protocol::Framing& framing,
                             std::span<const std::uint8_t> request, std::size_t echoLen,
                             std::vector<std::uint8_t>& bytes) {
  // Replies to earlier requests (another transaction ID) go as late bytes,
  // as many as came; the wait for this one goes on, until its time-out.
  for (;;) {
    const std::span<const std::uint8_t> reply = std::span(bytes).subspan(echoLen);
    const protocol::ReplyLength length = framing.ExpectedReply(request, reply);
    if (length.kind != protocol::ReplyLength::Kind::kComplete) return false;
    const std::span<const std::uint8_t> whole = reply.first(length.expected);
    if (framing.Fits(request, whole) != protocol::Fit::kLate) return true;
    const std::vector<std::uint8_t> late(whole.begin(), whole.end());
    const auto at = bytes.begin() + static_cast<std::ptrdiff_t>(echoLen);
    bytes.erase(at, at + static_cast<std::ptrdiff_t>(late.size()));
    const std::uint32_t now = clock_.TickMs();
    for (FrameObserver* o : observers_) o->LateBytes(late, now);
  }
}

void FastExchange::Judged(const Transaction& t) {
  if (!t.reply.empty() && (t.cut || t.rxResult < 0)) resyncSince_ = lastReplyMs_;
}

Transaction FastExchange::Transact(const protocol::Framing& framing,
                                   std::span<const std::uint8_t> request, const FastTiming& timing,
                                   bool awaitsReply, bool shown) {
  Transaction t;
  if (!Send(request, timing, t)) {
    t.cancelled = clock_.Cancelled();
    return t;
  }
  const WrittenFrame frame{request,  shown,      awaitsReply, t.writtenMs,
                           &framing, !t.notSent, t.failure};
  for (FrameObserver* o : observers_) o->FrameWritten(frame);
  if (!t.notSent) {
    Receive(framing, request, timing, awaitsReply, t);
    if (t.cancelled) return t;
    if (!awaitsReply) return t;
    if (!t.reply.empty()) {
      t.rxResult = framing.Checks(protocol::Direction::kReply, t.reply) ? 1 : -1;
    }
    Judged(t);
  } else if (!awaitsReply) {
    return t;
  }
  ReadReply reply;
  reply.bytes = t.reply;
  reply.kept = std::min(t.reply.size(), protocol::kBufSize);
  reply.framing = &framing;
  reply.rxResult = t.rxResult;
  reply.decoded = t.reply.size();
  reply.shown = shown;
  reply.echo = t.echo;
  reply.cut = t.cut;
  reply.completeMs = t.notSent ? t.writtenMs : t.completeMs;
  reply.endMs = lastReplyMs_.value_or(t.writtenMs);
  reply.notSent = t.notSent;
  for (FrameObserver* o : observers_) o->ReplyRead(reply);
  return t;
}

}  // namespace pelk::link
