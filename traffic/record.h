// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic record: the last entries of the line, in a ring that reuses its
// storage, each with a sequence number a view can map rows by, and listeners
// told of every entry appended. Single-threaded: append, read and listen from
// one thread.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "traffic/entry.h"
#include "traffic/judge.h"

namespace pelk::traffic {

using WallTime = std::chrono::system_clock::time_point;

// One exchange as the link saw it. Ticks are a steady clock in milliseconds.
struct Exchange {
  std::span<const std::uint8_t> request;  // exactly as written
  std::span<const std::uint8_t> reply;    // every byte received, any length
  bool awaited = true;                    // false when nothing was read (M, W, w)
  // The framing the request was written in, and the one the reply was
  // checked by (the form's MODBUS box chooses it when the reply is decoded).
  const protocol::Framing* askedBy = nullptr;
  const protocol::Framing* judgedBy = nullptr;
  std::int32_t rxResult = 0;  // what the decoder gave
  // How many reply bytes the decoder saw: the form's exchanges decode what
  // RxBuf holds, the fast exchange the whole reply.
  std::size_t decoded = protocol::kBufSize;
  // The request's echo, where the adapter hears its own request (the reply
  // holds what followed the echo).
  protocol::Echo echo = protocol::Echo::kOk;
  // The reply ended by silence before it was as long as its framing says
  // (the fast exchange's byte gap): it is too short, whatever its check.
  bool cut = false;
  // The write or its drain failed: nothing was read, the exchange is "not
  // sent" (the reason is an event of its own).
  bool notSent = false;
  WallTime wall{};               // when the request was written
  std::int64_t writtenMs = 0;    // tick: request written
  std::int64_t replyDoneMs = 0;  // tick: reply complete (looked at only with a reply)
};

// An exchange heard on a line that another master drives, already judged
// (the bus monitor pairs and judges what it hears), or a run of noise.
struct Heard {
  Protocol protocol = Protocol::kModbus;
  std::span<const std::uint8_t> request;  // empty for a reply without request, and for noise
  std::span<const std::uint8_t> reply;    // empty for a request without reply; noise's bytes
  Outcome outcome = Outcome::kOk;
  std::uint8_t exceptionCode = 0;
  // The controller's turnaround: from the request's last byte to the
  // reply's first on the line.
  std::optional<std::int32_t> responseMs;
  std::string_view meaning;
  WallTime wall{};          // when the first byte was heard
  std::int64_t tickMs = 0;  // the same, on the steady clock of the other entries
};

// The verdict on one exchange, as the record keeps it and as everything that
// judges a reply takes it: Judge over its bytes, then what only the exchange
// knows (an echo missing or different, a reply cut short).
Verdict JudgeExchange(const Exchange& exchange);

class RecordListener {
 public:
  virtual ~RecordListener() = default;
  virtual void EntryAppended(const Entry& entry) = 0;
  virtual void RecordCleared() {}
};

class Record {
 public:
  static constexpr std::size_t kDefaultCapacity = 100000;

  explicit Record(std::size_t capacity = kDefaultCapacity);
  Record(const Record&) = delete;
  Record& operator=(const Record&) = delete;

  // Judges the exchange and appends it. Its elapsed time counts from the last
  // port opened, while that port is open.
  const Entry& AddExchange(const Exchange& exchange);

  // An exchange or noise heard, not sent: marked heard.
  const Entry& AddHeard(const Heard& heard);

  // Events. tickMs is the same steady clock as the exchanges'.
  // portAndSettings as the status bar shows it: "/dev/ttyUSB0 9600 O_81".
  const Entry& AddOpened(WallTime wall, std::int64_t tickMs, std::string_view portAndSettings);
  const Entry& AddClosed(WallTime wall, std::int64_t tickMs, std::string_view port);
  // The port stays open in the record until it is closed.
  const Entry& AddHangUp(WallTime wall, std::int64_t tickMs, std::string_view port);
  // Bytes that waited in the input queue before a request: a late reply or
  // stray bytes, kept in the reply column.
  const Entry& AddLateBytes(WallTime wall, std::int64_t tickMs,
                            std::span<const std::uint8_t> bytes);
  // reason: the port and why, e.g. "/dev/ttyUSB9: No such file or directory".
  const Entry& AddOpenFailed(WallTime wall, std::int64_t tickMs, std::string_view reason);
  // text: one sentence, e.g. "XDATA holds no value to write: type one".
  const Entry& AddNotice(WallTime wall, std::int64_t tickMs, std::string_view text);
  // reason: the port and the system's reason, e.g. "/dev/ttyUSB0: Input/output error".
  const Entry& AddWriteFailed(WallTime wall, std::int64_t tickMs, std::string_view reason);

  // Drops every entry (and the count of dropped ones); sequence numbers go on.
  void Clear();

  std::size_t size() const { return static_cast<std::size_t>(nextSeq_ - firstSeq_); }
  std::size_t capacity() const { return capacity_; }
  // Storage slots in use: grows to capacity() and never beyond.
  std::size_t slotCount() const { return ring_.size(); }
  // Entries pushed out by the cap since the last Clear.
  std::uint64_t dropped() const { return dropped_; }
  // Sequence numbers held: firstSeq() up to, not including, nextSeq().
  std::uint64_t firstSeq() const { return firstSeq_; }
  std::uint64_t nextSeq() const { return nextSeq_; }
  // The entry with this sequence number, or nullptr once it is gone.
  const Entry* Find(std::uint64_t seq) const;

  // Listeners are not owned. Removing one while it is being told is allowed.
  void AddListener(RecordListener* listener);
  void RemoveListener(RecordListener* listener);

 private:
  Entry& NewEntry(WallTime wall, std::int64_t tickMs);
  const Entry& AddEvent(Event event, WallTime wall, std::int64_t tickMs, std::string_view text,
                        std::span<const std::uint8_t> bytes = {});
  template <typename F>
  void Notify(F tell);
  const Entry& Tell(const Entry& entry);

  std::size_t capacity_;
  std::vector<Entry> ring_;  // the entry with sequence s sits at s % capacity_
  std::uint64_t firstSeq_ = 0;
  std::uint64_t nextSeq_ = 0;
  std::uint64_t dropped_ = 0;
  std::optional<std::int64_t> openTickMs_;
  std::vector<RecordListener*> listeners_;
  int telling_ = 0;  // nesting depth of Tell; removals meanwhile leave a null
};

}  // namespace pelk::traffic
