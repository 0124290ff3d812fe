// SPDX-License-Identifier: GPL-3.0-or-later
// A line heard by the monitor in virtual time: pieces of bytes, each after a
// pause, sent back to back at the line's rate; the ways a reader may get
// them (whole pieces, byte by byte, a few bytes a read, an adapter's
// latency timer); and the monitor run over those reads with Tick at every
// deadline it names and Flush at the end.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "monitor/monitor.h"
#include "protocol/frames.h"

namespace pelk::monitor::testing {

struct Piece {
  std::int64_t pauseUs = 0;  // silence on the line before its first byte
  std::vector<std::uint8_t> bytes;
};

struct Read {
  std::int64_t atUs = 0;
  std::vector<std::uint8_t> bytes;
};

// Every byte with the time its last bit left the line.
struct TimedByte {
  std::int64_t endUs = 0;
  std::size_t piece = 0;
  std::uint8_t value = 0;
};

inline constexpr std::int64_t kStartUs = 1'000'000;

inline std::vector<TimedByte> OnTheLine(const std::vector<Piece>& pieces, std::int64_t charUs) {
  std::vector<TimedByte> line;
  std::int64_t t = kStartUs;
  for (std::size_t p = 0; p < pieces.size(); ++p) {
    t += pieces[p].pauseUs;
    for (std::uint8_t b : pieces[p].bytes) {
      t += charUs;
      line.push_back({t, p, b});
    }
  }
  return line;
}

enum class Delivery {
  kWhole,      // each piece in one read when its last byte is in
  kBytes,      // each byte in a read of its own as it comes
  kThrees,     // reads of up to three bytes of a piece
  kLatency4,   // an adapter handing over what it holds every 4 ms
  kLatency16,  // the same every 16 ms, as common USB chips do by default
};

inline const char* DeliveryName(Delivery d) {
  switch (d) {
    case Delivery::kWhole:
      return "whole";
    case Delivery::kBytes:
      return "bytes";
    case Delivery::kThrees:
      return "threes";
    case Delivery::kLatency4:
      return "latency 4 ms";
    case Delivery::kLatency16:
      return "latency 16 ms";
  }
  return "";
}

// How much later than on the line a byte is read, the monitor's bound.
inline std::int64_t DeliveryUs(Delivery d) {
  return d == Delivery::kLatency16 ? 16000 : d == Delivery::kLatency4 ? 4000 : 1000;
}

inline std::vector<Read> Deliver(const std::vector<TimedByte>& line, Delivery d) {
  std::vector<Read> reads;
  const auto add = [&reads](std::int64_t at, std::uint8_t b) {
    if (reads.empty() || reads.back().atUs != at) reads.push_back({at, {}});
    reads.back().bytes.push_back(b);
  };
  // A piece's bytes run from first to last; group: how many go in a read.
  const auto byGroups = [&](std::size_t group) {
    for (std::size_t first = 0; first < line.size();) {
      std::size_t last = first;
      while (last + 1 < line.size() && line[last + 1].piece == line[first].piece) ++last;
      for (std::size_t i = first; i <= last; i += group) {
        const std::size_t j = std::min(last, i + group - 1);
        reads.push_back({line[j].endUs, {}});
        for (std::size_t k = i; k <= j; ++k) reads.back().bytes.push_back(line[k].value);
      }
      first = last + 1;
    }
  };
  switch (d) {
    case Delivery::kWhole:
      byGroups(1u << 20);
      break;
    case Delivery::kBytes:
      byGroups(1);
      break;
    case Delivery::kThrees:
      byGroups(3);
      break;
    case Delivery::kLatency4:
    case Delivery::kLatency16: {
      const std::int64_t period = DeliveryUs(d);
      for (const TimedByte& b : line) add((b.endUs + period - 1) / period * period, b.value);
      break;
    }
  }
  return reads;
}

struct Run {
  std::vector<Entry> entries;
  Counts counts;
};

// Feeds the reads, ticking at each deadline the monitor names before the
// next read, then waits out the line for afterUs and flushes.
inline Run Listen(Settings settings, const std::vector<Read>& reads,
                  std::int64_t afterUs = 3'000'000) {
  Monitor monitor(settings);
  Run run;
  // Each read and each deadline once; a deadline that does not move on would
  // stop the loop here rather than hang the test.
  std::size_t ticks = 0;
  const std::size_t maxTicks = 8 * reads.size() + 64;
  const auto tickUntil = [&](std::int64_t t) {
    while (ticks < maxTicks) {
      const auto due = monitor.NextDeadlineUs();
      if (!due || *due > t) return;
      monitor.Tick(*due, run.entries);
      ++ticks;
    }
  };
  std::int64_t last = kStartUs;
  for (const Read& r : reads) {
    tickUntil(r.atUs);
    monitor.Feed(r.atUs, r.bytes, run.entries);
    last = r.atUs;
  }
  tickUntil(last + afterUs);
  monitor.Flush(last + afterUs, run.entries);
  run.counts = monitor.counts();
  return run;
}

}  // namespace pelk::monitor::testing
