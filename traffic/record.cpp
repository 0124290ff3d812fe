// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/record.h"

#include <algorithm>
#include <string>
#include <utility>

#include "traffic/judge.h"

namespace pelk::traffic {

// A capacity of 0 becomes 1, so seq % capacity_ never divides by zero.
Record::Record(std::size_t capacity) : capacity_(std::max<std::size_t>(capacity, 1)) {
  // Reserved address space costs no resident memory until a slot is used.
  ring_.reserve(capacity_);
}

template <typename F>
void Record::Notify(F tell) {
  // Rounds can nest when a listener appends an entry. Listeners removed meanwhile are left as
  // nulls and skipped, and are erased only when the outermost round ends, so no round's indices
  // shift.
  ++telling_;
  // By index: a listener may add another meanwhile, which hears from the next time on.
  for (std::size_t i = 0, n = listeners_.size(); i < n; ++i) {
    if (listeners_[i] != nullptr) tell(*listeners_[i]);
  }
  --telling_;
  if (telling_ == 0) std::erase(listeners_, nullptr);
}

const Entry& Record::Tell(const Entry& entry) {
  Notify([&entry](RecordListener& l) { l.EntryAppended(entry); });
  return entry;
}

Entry& Record::NewEntry(WallTime wall, std::int64_t tickMs) {
  // When the ring is full the oldest entry leaves: with capacity 3, seqs 0 to 2 fill slots 0 to 2,
  // then seq 3 makes firstSeq_ 1 and reuses slot 0.
  if (size() == capacity_) {
    ++firstSeq_;
    ++dropped_;
  }
  const std::uint64_t seq = nextSeq_++;
  const std::size_t slot = static_cast<std::size_t>(seq % capacity_);
  // Sequence numbers run on without gaps, so a slot is either reused or the next new one.
  if (slot == ring_.size()) ring_.emplace_back();
  Entry& e = ring_[slot];
  // Only the shared fields are reset here; each Add method sets isEvent, meaning and the bytes
  // itself.
  e.seq = seq;
  e.wall = wall;
  e.elapsedMs.reset();
  if (openTickMs_) e.elapsedMs = tickMs - *openTickMs_;
  e.protocol = Protocol::kSevenByte;
  e.outcome = Outcome::kOk;
  e.exceptionCode = 0;
  e.responseMs.reset();
  e.event = Event::kOpened;
  e.heard = false;
  return e;
}

Verdict JudgeExchange(const Exchange& x) {
  // Without a framing the request is taken as RTU, and the reply is judged by the request's
  // framing.
  const protocol::Framing& askedBy = x.askedBy != nullptr ? *x.askedBy : protocol::RtuFraming();
  const protocol::Framing& judgedBy = x.judgedBy != nullptr ? *x.judgedBy : askedBy;
  Verdict v = Judge(askedBy, x.request, judgedBy, x.reply, x.awaited, x.rxResult, x.decoded);
  // Not sent overrides every other outcome but keeps the meaning of what was asked.
  if (x.notSent) {
    v.outcome = Outcome::kNotSent;
    return v;
  }
  if (!x.awaited) return v;
  // An adapter that should have heard the request and did not, or heard it
  // otherwise: the reply, if any, cannot be told from the line's noise.
  if (x.echo != protocol::Echo::kOk) {
    v.outcome = EchoOutcome(x.echo);
  } else if (x.cut && !x.reply.empty() &&
             (v.outcome == Outcome::kBadCheck || v.outcome == Outcome::kOk)) {
    // A cut reply overrides only ok and bad check; an exception or an answer to another request
    // keeps its outcome.
    v.outcome = Outcome::kTooShort;
  }
  return v;
}

const Entry& Record::AddExchange(const Exchange& x) {
  Entry& e = NewEntry(x.wall, x.writtenMs);
  Verdict v = JudgeExchange(x);
  e.isEvent = false;
  e.protocol = x.askedBy != nullptr ? x.askedBy->protocol() : Protocol::kModbus;
  e.outcome = v.outcome;
  e.exceptionCode = v.exceptionCode;
  // Only a reply gives a response time: writtenMs 1200 and replyDoneMs 1245 give 45 ms.
  if (!x.reply.empty()) e.responseMs = static_cast<std::int32_t>(x.replyDoneMs - x.writtenMs);
  e.meaning = std::move(v.meaning);
  e.SetBytes(x.request, x.reply);
  return Tell(e);
}

const Entry& Record::AddHeard(const Heard& h) {
  Entry& e = NewEntry(h.wall, h.tickMs);
  e.isEvent = false;
  e.heard = true;
  e.protocol = h.protocol;
  e.outcome = h.outcome;
  e.exceptionCode = h.exceptionCode;
  e.responseMs = h.responseMs;
  e.meaning.assign(h.meaning);
  e.SetBytes(h.request, h.reply);
  return Tell(e);
}

const Entry& Record::AddEvent(Event event, WallTime wall, std::int64_t tickMs,
                              std::string_view text, std::span<const std::uint8_t> bytes) {
  // openTickMs_ is set before NewEntry and reset after it, so the opened entry shows elapsed 0 and
  // the closed one still shows how long the port was open.
  if (event == Event::kOpened) openTickMs_ = tickMs;
  Entry& e = NewEntry(wall, tickMs);
  if (event == Event::kClosed) openTickMs_.reset();
  e.isEvent = true;
  e.event = event;
  e.meaning.assign(text);
  e.SetBytes({}, bytes);
  return Tell(e);
}

const Entry& Record::AddOpened(WallTime wall, std::int64_t tickMs,
                               std::string_view portAndSettings) {
  return AddEvent(Event::kOpened, wall, tickMs, portAndSettings);
}

const Entry& Record::AddClosed(WallTime wall, std::int64_t tickMs, std::string_view port) {
  return AddEvent(Event::kClosed, wall, tickMs, port);
}

const Entry& Record::AddHangUp(WallTime wall, std::int64_t tickMs, std::string_view port) {
  return AddEvent(Event::kHangUp, wall, tickMs, port);
}

const Entry& Record::AddLateBytes(WallTime wall, std::int64_t tickMs,
                                  std::span<const std::uint8_t> bytes) {
  const std::string text = std::to_string(bytes.size()) + (bytes.size() == 1 ? " byte" : " bytes");
  return AddEvent(Event::kLateBytes, wall, tickMs, text, bytes);
}

const Entry& Record::AddOpenFailed(WallTime wall, std::int64_t tickMs, std::string_view reason) {
  return AddEvent(Event::kOpenFailed, wall, tickMs, reason);
}

const Entry& Record::AddWriteFailed(WallTime wall, std::int64_t tickMs, std::string_view reason) {
  return AddEvent(Event::kWriteFailed, wall, tickMs, reason);
}

const Entry& Record::AddNotice(WallTime wall, std::int64_t tickMs, std::string_view text) {
  return AddEvent(Event::kNotice, wall, tickMs, text);
}

void Record::Clear() {
  // The slots keep their storage for the entries to come.
  firstSeq_ = nextSeq_;
  dropped_ = 0;
  Notify([](RecordListener& l) { l.RecordCleared(); });
}

const Entry* Record::Find(std::uint64_t seq) const {
  // Seqs before firstSeq_ have had their slot reused or been cleared; those from nextSeq_ on do
  // not exist yet.
  if (seq < firstSeq_ || seq >= nextSeq_) return nullptr;
  return &ring_[static_cast<std::size_t>(seq % capacity_)];
}

void Record::AddListener(RecordListener* listener) {
  // There is no duplicate check: a listener added twice is told twice, and each RemoveListener
  // call takes out one copy.
  listeners_.push_back(listener);
}

void Record::RemoveListener(RecordListener* listener) {
  const auto it = std::find(listeners_.begin(), listeners_.end(), listener);
  if (it == listeners_.end()) return;
  // Inside a round the slot is nulled rather than erased, so Notify's index loop keeps its place.
  if (telling_ > 0) {
    *it = nullptr;
  } else {
    listeners_.erase(it);
  }
}

}  // namespace pelk::traffic
