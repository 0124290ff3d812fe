// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/heard.h"

#include <cmath>
#include <string>

namespace pelk::monitor {

std::size_t AddToRecord(traffic::Record& record, std::span<const Entry> entries,
                        const TimeBase& base) {
  std::size_t added = 0;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const Entry& e = entries[i];
    traffic::Heard h;
    h.protocol = e.protocol();
    h.outcome = e.outcome;
    h.exceptionCode = e.exceptionCode;
    h.meaning = e.meaning;
    h.wall = base.WallAt(e.firstUs);
    h.tickMs = e.firstUs / 1000;
    std::string noise;
    // A request pairs only with the very next entry, and only when that entry's seq equals the
    // request's pairSeq; anything else is recorded alone.
    const bool paired = e.kind == Kind::kRequest && e.pairSeq && i + 1 < entries.size() &&
                        entries[i + 1].seq == *e.pairSeq;
    if (paired) {
      // The ++i uses up the reply, so the loop skips it and the pair counts once in added.
      const Entry& reply = entries[++i];
      h.request = e.bytes;
      h.reply = reply.bytes;
      if (reply.turnaroundMs) {
        // A turnaround of 12.5 ms becomes 13, because lround rounds halves away from zero.
        h.responseMs = static_cast<std::int32_t>(std::lround(*reply.turnaroundMs));
      }
    } else if (e.kind == Kind::kRequest) {
      h.request = e.bytes;
    } else {
      h.reply = e.bytes;
      if (e.kind == Kind::kNoise) {
        // Noise goes in the reply column, and its meaning is replaced by its size, such as "1
        // byte" or "5 bytes".
        noise = std::to_string(e.bytes.size()) + (e.bytes.size() == 1 ? " byte" : " bytes");
        h.meaning = noise;
      }
    }
    record.AddHeard(h);
    ++added;
  }
  return added;
}

}  // namespace pelk::monitor
