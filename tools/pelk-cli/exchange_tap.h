// SPDX-License-Identifier: GPL-3.0-or-later
// Listens to the link for the frames of each exchange and judges them as
// the window does: the outcome comes from the link's RxResult, and the bytes
// tell a MODBUS exception from other replies that carry no values.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "link/frame_observer.h"
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

class ExchangeTap : public link::FrameObserver {
 public:
  struct Entry {
    std::vector<std::uint8_t> request;
    bool awaitsReply = true;
    bool replied = false;  // the reply poll ran to its end
    std::vector<std::uint8_t> reply;
    std::size_t kept = 0;  // how many reply bytes were judged
    bool modbus = false;
    std::int32_t rxResult = 0;
    std::int64_t unixMs = 0;
  };

  // Forgets the entries so far; the next command's start here.
  void Clear() { entries_.clear(); }
  const std::vector<Entry>& entries() const { return entries_; }

  void FrameWritten(const link::WrittenFrame& frame) override;
  void ReplyRead(const link::ReadReply& reply) override;

 private:
  std::vector<Entry> entries_;
};

// The outcome of one exchange; exceptionCode is set for kException.
Outcome Judge(const ExchangeTap::Entry& entry, std::uint8_t& exceptionCode);

// Wall-clock milliseconds since 1970.
std::int64_t UnixMs();

}  // namespace pelk::cli
