// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor: the bytes heard on a line that another master drives,
// split into frames and paired into exchanges. Bytes in, entries out, with
// the read time of every byte given by the caller (a monotonic clock in
// microseconds: a 3.5-character gap is under 2 ms above 19200 baud). Pure:
// no I/O, no clock of its own, no Qt.
//
// A frame is taken where its framing says its length is met and its check
// holds (protocol/framing.h sizes and checks it, both ways: as a request
// and as a reply). Silence of the gap separates frames; silence never ends
// a frame still short of its length unless it passes the byte gap, because
// adapters deliver in chunks. Frames joined without a gap (a USB adapter's
// latency timer) are split by length and check. Bytes that form no frame
// that checks become noise entries, so that every byte read is in exactly
// one entry: after Flush, counts().bytesRead equals the sum of the entries'
// bytes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/framing.h"
#include "protocol/names.h"
#include "traffic/entry.h"

namespace pelk::monitor {

// Which protocols the line speaks. kAuto takes each frame as the protocol
// it checks in.
enum class Protocols : std::uint8_t { kModbus, kSevenByte, kAuto };

struct Settings {
  Protocols protocols = Protocols::kModbus;
  int baud = 9600;
  // Start, data, parity and stop bits: the time of one character on the line.
  int bitsPerChar = 10;
  // Silence that separates frames; absent: 3.5 characters at the line's rate.
  std::optional<std::int64_t> gapUs;
  // A frame short of its length waits this long for the rest.
  std::int64_t byteGapUs = 20000;
  // A request unanswered this long is "no reply".
  std::int64_t timeoutUs = 1000000;
  // How much later than it was on the line a byte may be read: the adapter's
  // latency timer (LatencyTimerMs, latency.h), or the reader's own poll. It
  // bounds the turnaround's estimate.
  std::int64_t deliveryUs = 1000;
};

// The time of one character at the line's rate, and the gap in force.
std::int64_t CharUs(const Settings& settings);
std::int64_t GapUs(const Settings& settings);

enum class Kind : std::uint8_t { kRequest, kReply, kNoise };

// The table a value belongs to: MODBUS's four, and the seven-byte
// protocol's registers.
enum class Table : std::uint8_t {
  kCoils,             // functions 1, 5, 15
  kDiscreteInputs,    // 2
  kInputRegisters,    // 4
  kHoldingRegisters,  // 3, 6, 16
  kSevenByte,         // R, r, M, W, w
};

// One frame or one run of noise.
struct Entry {
  std::uint64_t seq = 0;  // in the order the entries go out, from 0
  // Read times of its first and last byte.
  std::int64_t firstUs = 0;
  std::int64_t lastUs = 0;
  Kind kind = Kind::kNoise;
  protocol::FramingKind framing = protocol::FramingKind::kRtu;
  bool checks = false;     // its CRC or checksum holds (false for noise)
  bool ambiguous = false;  // it checked both ways: the pairing took it this way
  // MODBUS: station and function code (an exception's with bit 7).
  // Seven-byte: station and letter.
  std::uint8_t station = 0;
  std::uint8_t function = 0;
  // Requests, and replies from their request: the first address and how many.
  std::optional<std::uint16_t> address;
  std::optional<std::uint16_t> count;
  // The registers, or bits as 0 and 1: a read's reply, a write's request.
  std::vector<std::uint16_t> values;
  // A request and its reply carry the pair's outcome, judged by
  // traffic::Judge with the record's words; a request that got none has
  // kNoReply, a broadcast kNotAwaited (and so a seven-byte M, W or w that
  // no reply followed), a reply without a request before it
  // kReplyWithoutRequest, a frame that fails its check on its own
  // kBadCheck, a reply the byte gap cut short kTooShort, noise kNoise.
  traffic::Outcome outcome = traffic::Outcome::kNoise;
  std::uint8_t exceptionCode = 0;
  // The pair's other entry: a request's reply, a reply's request.
  std::optional<std::uint64_t> pairSeq;
  // A pair's turnaround on the line: from the request's last byte to the
  // reply's first byte, estimated from the read times and the character
  // time; the spread says how far the truth may lie either side.
  std::optional<double> turnaroundMs;
  double turnaroundSpreadMs = 0;
  // The record's one-line meaning of the pair, as the judge gives it.
  std::string meaning;
  std::vector<std::uint8_t> bytes;

  protocol::Protocol protocol() const {
    return framing == protocol::FramingKind::kSevenByte ? protocol::Protocol::kSevenByte
                                                        : protocol::Protocol::kModbus;
  }
};

// "request", "reply", "noise": the words of pelk-cli's JSON and the window.
std::string_view KindWord(Kind kind);

struct Counts {
  std::uint64_t bytesRead = 0;       // every byte fed
  std::uint64_t bytesInEntries = 0;  // bytes of the entries given out
  std::uint64_t noiseBytes = 0;
  std::uint64_t noiseEntries = 0;
  std::uint64_t frames = 0;  // requests and replies, checking or not
  std::uint64_t requests = 0;
  std::uint64_t replies = 0;
  std::uint64_t noReply = 0;
  std::uint64_t repliesWithoutRequest = 0;
  std::uint64_t badChecks = 0;  // frames that fail their check (or were cut short)
  std::uint64_t tooShort = 0;   // replies the byte gap cut short of their length
  std::uint64_t exceptions = 0;
  std::uint64_t ambiguous = 0;  // frames that checked both ways

  friend bool operator==(const Counts&, const Counts&) = default;
};

class Monitor {
 public:
  explicit Monitor(Settings settings = {});
  ~Monitor();
  Monitor(const Monitor&) = delete;
  Monitor& operator=(const Monitor&) = delete;

  const Settings& settings() const { return settings_; }

  // Bytes that one read returned at readUs. Entries whose fate is known are
  // appended to out, in the order of their first byte on the line, except
  // that a request goes out once its fate is known (a reply, or no reply)
  // and then right before its reply, in the same call.
  void Feed(std::int64_t readUs, std::span<const std::uint8_t> bytes, std::vector<Entry>& out);
  // Nothing more was read up to nowUs: the silence ends what it ends (a
  // frame of unknown length, noise, a short frame past the byte gap, a
  // request past the time-out).
  void Tick(std::int64_t nowUs, std::vector<Entry>& out);
  // Listening ends: everything held goes out, nothing is held back (a
  // request still awaiting its reply as "no reply").
  void Flush(std::int64_t nowUs, std::vector<Entry>& out);
  // When Tick must come at the latest for the entries to go out in time;
  // nullopt while nothing is held.
  std::optional<std::int64_t> NextDeadlineUs() const;

  const Counts& counts() const { return counts_; }

 private:
  struct Impl;
  Settings settings_;
  Counts counts_;
  std::unique_ptr<Impl> impl_;
};

}  // namespace pelk::monitor
