// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor fed arbitrary bytes at arbitrary times, in any protocol
// and at any rate, with Tick at each deadline it names and Flush at the end.
// Every byte read is in exactly one entry, no frame is longer than the
// longest RTU frame, entries go out numbered in order, and a deadline once
// ticked never comes back (a caller would spin on it).
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <span>
#include <vector>

#include "monitor/monitor.h"

using pelk::monitor::Entry;
using pelk::monitor::Kind;
using pelk::monitor::Monitor;
using pelk::monitor::Protocols;
using pelk::monitor::Settings;

namespace {

constexpr int kBauds[] = {1200, 9600, 19200, 115200};

void Check(bool ok) {
  if (!ok) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  Settings s;
  s.protocols = static_cast<Protocols>(data[0] % 3);
  s.baud = kBauds[(data[0] >> 2) % 4];
  s.deliveryUs = 1000 * (1 + ((data[0] >> 4) & 15));
  if (data[1] & 1) s.gapUs = 100 * (data[1] >> 1);
  Monitor monitor(s);
  std::vector<Entry> out;
  std::uint64_t given = 0;
  std::size_t taken = 0;
  const auto take = [&]() {
    for (; taken < out.size(); ++taken) {
      const Entry& e = out[taken];
      Check(e.seq == taken);
      Check(!e.bytes.empty());
      if (e.kind != Kind::kNoise) Check(e.bytes.size() <= 256);
      Check(e.firstUs <= e.lastUs);
      given += e.bytes.size();
    }
    Check(monitor.counts().bytesInEntries == given);
  };
  const auto tickUntil = [&](std::int64_t t) {
    for (int i = 0; i < 64; ++i) {
      const std::optional<std::int64_t> due = monitor.NextDeadlineUs();
      if (!due || *due > t) return;
      monitor.Tick(*due, out);
      take();
      const std::optional<std::int64_t> next = monitor.NextDeadlineUs();
      Check(!next || *next > *due);
    }
  };

  // Pieces: a pause (two bytes, in units of 50 µs: up to 3.3 s), a length
  // (0..63), then that many bytes read at once.
  std::int64_t at = 1'000'000;
  std::size_t i = 2;
  while (i + 3 <= size) {
    at += 50 * ((data[i] << 8) | data[i + 1]);
    const std::size_t n = data[i + 2] & 63;
    i += 3;
    const std::size_t len = n < size - i ? n : size - i;
    tickUntil(at);
    monitor.Feed(at, std::span<const std::uint8_t>(data + i, len), out);
    take();
    i += len;
  }
  tickUntil(at + 5'000'000);
  monitor.Flush(at + 5'000'000, out);
  take();
  Check(!monitor.NextDeadlineUs());
  Check(monitor.counts().bytesRead == given);
  return 0;
}
