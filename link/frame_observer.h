// SPDX-License-Identifier: GPL-3.0-or-later
// What the link tells about the traffic: each frame written, each reply
// read, the memo line of a function-16 request, and bytes that came after
// their exchange had ended. The frame monitor is one observer, the traffic
// record another.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "protocol/framing.h"

namespace pelk::link {

struct WrittenFrame {
  std::span<const std::uint8_t> bytes;         // exactly as handed to the port
  bool shown = true;                           // goes on the Tx row of the monitor
  bool awaitsReply = true;                     // a reply poll follows
  std::uint32_t atMs = 0;                      // clock tick after the write
  const protocol::Framing* framing = nullptr;  // what the request was written in
  // The write or its drain failed: failure holds the system's reason. A
  // reply read is told all the same (notSent), so that every frame written
  // has its end.
  bool sent = true;
  std::string_view failure;
};

struct ReadReply {
  std::span<const std::uint8_t> bytes;  // every byte received, even past RxBuf
  std::size_t kept = 0;                 // how many of them RxBuf holds (at most 32)
  // The framing the reply was checked by: the form's MODBUS box chooses it
  // at decode time, the fast exchange takes the request's.
  const protocol::Framing* framing = nullptr;
  std::int32_t rxResult = 0;
  std::size_t decoded = 32;  // how many bytes the decoder saw
  bool shown = true;         // goes on the Rx row of the monitor
  // Where the adapter hears its own request: whether that echo came as
  // written. bytes holds what followed it.
  protocol::Echo echo = protocol::Echo::kOk;
  // The reply ended by silence before it was as long as its framing says.
  bool cut = false;
  std::uint32_t completeMs = 0;  // tick of the last read that brought bytes
  std::uint32_t endMs = 0;       // tick when the poll ended
  bool notSent = false;          // its request was never sent whole
};

class FrameObserver {
 public:
  virtual ~FrameObserver() = default;
  virtual void FrameWritten(const WrittenFrame&) {}
  virtual void ReplyRead(const ReadReply&) {}
  virtual void MemoLine(const std::string&) {}
  // Bytes found waiting before a request was written: a late reply, an
  // acknowledgement nobody awaited, or noise. They were read and dropped.
  virtual void LateBytes(std::span<const std::uint8_t>, std::uint32_t /*atMs*/) {}
};

}  // namespace pelk::link
