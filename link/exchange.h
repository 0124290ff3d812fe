// SPDX-License-Identifier: GPL-3.0-or-later
// One exchange on a byte stream, the fast way: the request gap, the drain of
// late bytes, the write and its drain, then a wait on the stream until the
// reply is as long as the request's framing says, taken at once and checked
// by that framing. The form's fixed passes are the link's (link.h); both
// tell the same observers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "link/clock.h"
#include "link/frame_observer.h"
#include "link/serial_port.h"
#include "protocol/framing.h"

namespace pelk::link {

struct FastTiming {
  // How long the first byte of a reply may take.
  std::uint32_t responseTimeoutMs = 1000;
  // The longest silence inside a reply, after which it is judged as it
  // stands. USB adapters hand bytes over in chunks, up to their latency
  // timer apart (16 ms by default), hence 20.
  std::uint32_t byteGapMs = 20;
  // The least silence between the end of a reply and the next request.
  std::uint32_t requestGapMs = 0;
  // The adapter hears its own request (a 2-wire adapter without echo
  // suppression): the echo is checked and taken off before the reply.
  bool echo = false;
};

// One request of the fast kind and what came back.
struct Transaction {
  std::vector<std::uint8_t> reply;  // what followed the echo, whole
  protocol::Echo echo = protocol::Echo::kOk;
  std::int32_t rxResult = 0;     // 1 for a good check, -1 for a bad one, 0 for no reply
  std::uint32_t writtenMs = 0;   // tick: the request drained
  std::uint32_t completeMs = 0;  // tick: the last byte of the reply read
  bool cancelled = false;
  bool hungUp = false;  // the port hung up while waiting: no reply
  bool cut = false;     // the reply ended by silence short of its framing's length
  // The write or its drain failed or timed out: nothing was read. failure
  // holds the system's reason.
  bool notSent = false;
  std::string failure;

  // A reply was read off a stream that had not hung up.
  bool TookReply() const { return !reply.empty() && !hungUp; }
};

// Reads and drops what waits in the stream's input queue, telling the
// observers: a reply that came after its poll ended, or an answer to a
// frame that awaits none, would otherwise pass for the answer to the next
// request.
void DropLateBytes(ByteStream& stream, Clock& clock, std::span<FrameObserver* const> observers);

// Writes the request, and drains it where asked (the response time counts
// from its last bit on the line). A write or drain that fails on a stream
// that has not hung up sets t.notSent, with the stream's reason in
// t.failure; a hang-up is no failure of the write: the wait that follows
// learns of it at once, and it is told as one.
void WriteRequest(ByteStream& stream, std::span<const std::uint8_t> request, bool drain,
                  Transaction& t);

class FastExchange {
 public:
  // port is looked at afresh after every wait: the port may close inside
  // one. Both it and the observers belong to the link.
  FastExchange(std::unique_ptr<Port>& port, Clock& clock,
               const std::vector<FrameObserver*>& observers)
      : port_(port), clock_(clock), observers_(observers) {}

  // The whole exchange, told to the observers (shown: on the monitor grid).
  // awaitsReply false: nothing is read but an echo.
  Transaction Transact(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                       const FastTiming& timing, bool awaitsReply = true, bool shown = false);

  // Its two halves, for the form's commands taken the fast way (pelk-cli
  // --fast), which keep their own link state and tell the observers
  // themselves. Send: the request gap, the resync after a bad reply, the
  // drain of late bytes, the write and its drain; false when the clock was
  // cancelled before anything went out. A failed write returns true with
  // t.notSent set.
  bool Send(std::span<const std::uint8_t> request, const FastTiming& timing, Transaction& t);
  // Reads the echo and the reply into t, then remembers when the line fell
  // quiet and whether what came must be waited out before the next request.
  void Receive(const protocol::Framing& framing, std::span<const std::uint8_t> request,
               const FastTiming& timing, bool awaitsReply, Transaction& t);
  // After Receive: the reply was judged; a bad one (rxResult < 0) may still
  // have its rest on the way.
  void Judged(const Transaction& t);

 private:
  // Drops what arrives until the line has been quiet for gapMs since the
  // tick quietSince (at most kMaxResyncMs in all): after a reply that was
  // cut or failed its check, its rest may still be on its way (a device or
  // an adapter that stalled longer than the byte gap), and would pass for
  // the next reply. quietSince is where that exchange ended: the line gets
  // one byte gap more than the one that ended it.
  void AwaitQuiet(std::uint32_t gapMs, std::uint32_t quietSince);
  // Whether the bytes after the echo hold the whole reply to request, once
  // replies to earlier requests that came first are taken off as late
  // bytes (told to the observers).
  bool TakeWhole(const protocol::Framing& framing, std::span<const std::uint8_t> request,
                 std::size_t echoLen, std::vector<std::uint8_t>& bytes);

  std::unique_ptr<Port>& port_;
  Clock& clock_;
  const std::vector<FrameObserver*>& observers_;
  std::optional<std::uint32_t> lastReplyMs_;  // tick: the end of the last fast reply
  // The last fast reply was cut or bad: the tick its exchange ended, for the
  // AwaitQuiet before the next request.
  std::optional<std::uint32_t> resyncSince_;
};

}  // namespace pelk::link
