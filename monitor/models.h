// SPDX-License-Identifier: GPL-3.0-or-later
// What the monitor's entries add up to: one row per station and function
// (requests, replies, no reply, exceptions, bad checks, the turnaround,
// polls per second), and every register value the traffic carries with the
// time it was seen. Both are bounded by what a line can address (station x
// function, station x table x address); the turnaround's median is taken
// over a bounded window of the latest pairs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <tuple>
#include <vector>

#include "monitor/monitor.h"

namespace pelk::monitor {

struct StationRow {
  protocol::Protocol protocol = protocol::Protocol::kModbus;
  std::uint8_t station = 0;
  std::uint8_t function = 0;  // without the exception bit; the letter for seven-byte
  std::uint64_t requests = 0;
  std::uint64_t replies = 0;  // every reply paired with a request, exceptions and bad ones too
  std::uint64_t noReply = 0;
  std::uint64_t exceptions = 0;
  std::uint64_t badChecks = 0;
  std::uint64_t withoutRequest = 0;  // replies heard with no request before them
  // The turnarounds of its pairs, in milliseconds.
  std::optional<double> turnaroundLowMs;
  std::optional<double> turnaroundMedianMs;
  std::optional<double> turnaroundHighMs;
  // Requests per second, over the time from its first request to its last.
  std::optional<double> pollsPerSecond;
};

class Stations {
 public:
  // The latest turnarounds kept per row for the median.
  static constexpr std::size_t kTurnaroundWindow = 256;

  // Takes requests, replies and their pairs; noise counts nowhere.
  void Add(const Entry& entry);
  void Clear();

  // Ordered by protocol, station and function.
  std::vector<StationRow> Rows() const;
  std::optional<StationRow> Find(protocol::Protocol protocol, std::uint8_t station,
                                 std::uint8_t function) const;
  std::size_t size() const { return rows_.size(); }

 private:
  struct Row {
    StationRow counts;
    std::int64_t firstRequestUs = 0;
    std::int64_t lastRequestUs = 0;
    std::vector<double> turnarounds;  // a ring of kTurnaroundWindow
    std::size_t next = 0;
    double low = 0;
    double high = 0;
  };
  static StationRow Shown(const Row& row);
  using Key = std::tuple<protocol::Protocol, std::uint8_t, std::uint8_t>;
  std::map<Key, Row> rows_;
};

struct SeenValue {
  protocol::Protocol protocol = protocol::Protocol::kModbus;
  std::uint8_t station = 0;
  Table table = Table::kHoldingRegisters;
  std::uint16_t address = 0;
  std::uint16_t value = 0;  // a bit's as 0 or 1
  std::int64_t seenUs = 0;  // the read time of the frame that carried it; age = now - seenUs
};

class RegistersSeen {
 public:
  // Takes the values of good replies of reads (functions 1 to 4, R and r)
  // at their request's address, and of writes (5, 6, 15, 16, M, W, w) that
  // went through (ok, or a broadcast).
  void Add(const Entry& entry);
  void Clear();

  // Ordered by protocol, station, table and address.
  std::vector<SeenValue> Rows() const;
  std::optional<SeenValue> Find(std::uint8_t station, Table table, std::uint16_t address) const;
  std::size_t size() const { return values_.size(); }

 private:
  void Put(const Entry& entry, Table table, std::uint16_t address, std::uint16_t value);
  using Key = std::tuple<std::uint8_t, Table, std::uint16_t>;
  std::map<Key, SeenValue> values_;
};

// The table the frame's function reads or writes; nullopt for functions
// that carry no register values (17, exceptions, unknown codes).
std::optional<Table> TableOf(const Entry& entry);

}  // namespace pelk::monitor
