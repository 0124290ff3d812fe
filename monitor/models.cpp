// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/models.h"

#include <algorithm>
#include <array>

#include "protocol/modbus.h"

namespace pelk::monitor {
namespace {

using traffic::Outcome;

// R and r are the seven-byte read letters.
bool IsRead7(std::uint8_t letter) {
  return letter == 'R' || letter == 'r';
}

}  // namespace

std::optional<Table> TableOf(const Entry& e) {
  // Every seven-byte frame maps to the one seven-byte table, whatever its letter.
  if (e.framing == protocol::FramingKind::kSevenByte) return Table::kSevenByte;
  switch (e.function) {
    case protocol::kMbReadCoils:
    case protocol::kMbWriteCoil:
    case protocol::kMbWriteCoils:
      return Table::kCoils;
    case protocol::kMbReadDiscreteInputs:
      return Table::kDiscreteInputs;
    case protocol::kMbReadInput:
      return Table::kInputRegisters;
    case protocol::kMbReadHolding:
    case protocol::kMbWriteSingle:
    case protocol::kMbWriteMultiple:
      return Table::kHoldingRegisters;
    default:
      return std::nullopt;
  }
}

void Stations::Add(const Entry& e) {
  if (e.kind == Kind::kNoise) return;
  // An exception reply's function has its high bit masked off, so function 0x83 is counted in the
  // row for function 3. Seven-byte letters are kept whole.
  const std::uint8_t fn = e.framing == protocol::FramingKind::kSevenByte
                              ? e.function
                              : static_cast<std::uint8_t>(e.function & 0x7F);
  // The map's operator[] makes a new row the first time a protocol, station and function are seen.
  Row& row = rows_[Key{e.protocol(), e.station, fn}];
  StationRow& c = row.counts;
  c.protocol = e.protocol();
  c.station = e.station;
  c.function = fn;
  // A bad check counts for requests and replies alike.
  if (!e.checks) ++c.badChecks;
  if (e.kind == Kind::kRequest) {
    // The first request fixes the start of the poll-rate span, and every later request moves only
    // its end.
    if (c.requests == 0) row.firstRequestUs = e.firstUs;
    row.lastRequestUs = e.firstUs;
    ++c.requests;
    if (e.outcome == Outcome::kNoReply) ++c.noReply;
    // Eleven requests, the first at 0 us and the last at 5,000,000 us, give 10 intervals over 5 s,
    // which is 2 polls per second. When all requests share one time, the rate stays as it was.
    if (c.requests > 1 && row.lastRequestUs > row.firstRequestUs) {
      c.pollsPerSecond = static_cast<double>(c.requests - 1) * 1e6 /
                         static_cast<double>(row.lastRequestUs - row.firstRequestUs);
    }
    return;
  }
  // A reply without a request counts only here; it adds nothing to replies, exceptions or the
  // turnaround.
  if (e.outcome == Outcome::kReplyWithoutRequest) {
    ++c.withoutRequest;
    return;
  }
  ++c.replies;
  if (e.outcome == Outcome::kException) ++c.exceptions;
  // A reply without a turnaround is counted but leaves the bounds and the window unchanged.
  if (!e.turnaroundMs) return;
  const double t = *e.turnaroundMs;
  // The first turnaround seeds low and high, so their starting zeros never count as readings.
  if (row.turnarounds.empty()) {
    row.low = row.high = t;
    row.turnarounds.reserve(kTurnaroundWindow);
  }
  // Low and high cover every turnaround since the row began, not only those in the window.
  row.low = std::min(row.low, t);
  row.high = std::max(row.high, t);
  // The window grows until it is full. After that, slot next is overwritten, so the 257th
  // turnaround replaces the first.
  if (row.turnarounds.size() < kTurnaroundWindow) {
    row.turnarounds.push_back(t);
  } else {
    row.turnarounds[row.next] = t;
  }
  // While the window fills, next equals the count modulo the window, so overwriting starts at slot
  // 0 once it is full.
  row.next = (row.next + 1) % kTurnaroundWindow;
  c.turnaroundLowMs = row.low;
  c.turnaroundHighMs = row.high;
}

// The row with its median, taken when asked for rather than at every reply.
StationRow Stations::Shown(const Row& row) {
  StationRow c = row.counts;
  const auto n = static_cast<std::ptrdiff_t>(row.turnarounds.size());
  if (n == 0) return c;
  // The median works on a copy, so the row's ring keeps its order. n is at most kTurnaroundWindow,
  // so the copy fits.
  std::array<double, kTurnaroundWindow> sorted;
  std::copy(row.turnarounds.begin(), row.turnarounds.end(), sorted.begin());
  // nth_element puts the n/2-th smallest value at n/2 and every smaller value before it.
  std::nth_element(sorted.begin(), sorted.begin() + n / 2, sorted.begin() + n);
  double median = sorted[static_cast<std::size_t>(n / 2)];
  if (n % 2 == 0) {
    // For an even n the median is that value averaged with the largest value before it. For
    // example, 2, 4, 6 and 8 give (6 + 4) / 2 = 5.
    median = (median + *std::max_element(sorted.begin(), sorted.begin() + n / 2)) / 2;
  }
  c.turnaroundMedianMs = median;
  return c;
}

void Stations::Clear() {
  rows_.clear();
}

std::vector<StationRow> Stations::Rows() const {
  std::vector<StationRow> rows;
  rows.reserve(rows_.size());
  for (const auto& [key, row] : rows_) rows.push_back(Shown(row));
  return rows;
}

std::optional<StationRow> Stations::Find(protocol::Protocol protocol, std::uint8_t station,
                                         std::uint8_t function) const {
  const auto it = rows_.find(Key{protocol, station, function});
  if (it == rows_.end()) return std::nullopt;
  return Shown(it->second);
}

void RegistersSeen::Put(const Entry& e, Table table, std::uint16_t address, std::uint16_t value) {
  // The key has no protocol, so a later value for the same station, table and address replaces the
  // earlier one from either protocol.
  SeenValue& v = values_[Key{e.station, table, address}];
  v.protocol = e.protocol();
  v.station = e.station;
  v.table = table;
  v.address = address;
  v.value = value;
  v.seenUs = e.firstUs;
}

void RegistersSeen::Add(const Entry& e) {
  // A frame that fails its check, or has no address or no values, adds nothing.
  if (e.kind == Kind::kNoise || !e.checks || !e.address || e.values.empty()) return;
  const auto table = TableOf(e);
  if (!table) return;
  const bool seven = e.framing == protocol::FramingKind::kSevenByte;
  // MODBUS functions at or below kMbReadInput count as reads, and every higher one counts as a
  // write.
  const bool read = seven ? IsRead7(e.function) : e.function <= protocol::kMbReadInput;
  if (read) {
    // A read's values come with its reply, and only a good one says them.
    if (e.kind != Kind::kReply || e.outcome != Outcome::kOk) return;
  } else {
    // A write's values are the request's; they hold once it went through.
    if (e.kind != Kind::kRequest) return;
    // kNotAwaited is the outcome of a write that expects no reply.
    if (e.outcome != Outcome::kOk && e.outcome != Outcome::kNotAwaited) return;
  }
  for (std::size_t i = 0; i < e.values.size(); ++i) {
    // Values go to consecutive addresses from the frame's start. The 16-bit cast wraps a run that
    // passes 65535 back to 0.
    Put(e, *table, static_cast<std::uint16_t>(*e.address + i), e.values[i]);
  }
}

void RegistersSeen::Clear() {
  values_.clear();
}

std::vector<SeenValue> RegistersSeen::Rows() const {
  std::vector<SeenValue> rows;
  rows.reserve(values_.size());
  for (const auto& [key, value] : values_) rows.push_back(value);
  // The map already orders rows by station, table and address. The stable sort by protocol puts
  // protocol first and keeps that order within each protocol.
  std::stable_sort(rows.begin(), rows.end(),
                   [](const SeenValue& a, const SeenValue& b) { return a.protocol < b.protocol; });
  return rows;
}

std::optional<SeenValue> RegistersSeen::Find(std::uint8_t station, Table table,
                                             std::uint16_t address) const {
  const auto it = values_.find(Key{station, table, address});
  if (it == values_.end()) return std::nullopt;
  return it->second;
}

}  // namespace pelk::monitor
