// SPDX-License-Identifier: GPL-3.0-or-later
#include "watch/plan.h"

#include <algorithm>
#include <array>
#include <map>
#include <tuple>

#include "protocol/frames.h"
#include "protocol/modbus.h"

namespace pelk::watch {
namespace {

std::uint16_t Cap(int function) {
  // Largest count one read may ask for, bits or registers by function.
  return ReadsBits(function) ? protocol::kMbMaxReadBits : protocol::kMbMaxReadRegisters;
}

GroupKey KeyOf(const Request& r) {
  // Identifies a merged read by station, function, address and count; readAlone_ remembers reads
  // by this key.
  return {r.station, r.function, r.address, r.count};
}

std::vector<std::uint8_t> Frame7(char letter, std::uint8_t station, std::uint16_t address,
                                 std::uint16_t data) {
  return protocol::SevenByteFraming().Wrap(station, protocol::Pdu7(letter, address, data));
}

const protocol::Framing& Rtu() {
  return protocol::RtuFraming();
}

// A request with its place in the cycle: the first of its rows.
struct Placed {
  std::size_t firstRow;
  Request request;
};

}  // namespace

Span RowSpan(const Row& row) {
  const auto address = static_cast<std::uint16_t>(row.address);
  // A MODBUS fixed row is read as two registers from the lower of its integer and fraction
  // addresses.
  if (row.type == Type::kFixed && row.protocol == Protocol::kModbus) {
    const auto fraction = static_cast<std::uint16_t>(FractionAddress(row));
    return {std::min(address, fraction), 2};
  }
  // Seven-byte reads cover one address each.
  if (row.protocol == Protocol::kSevenByte) return {address, 1};
  return {address, static_cast<std::uint16_t>(RegisterCount(row))};
}

std::vector<Request> Plan::Alone(const Request& merged) const {
  // One request per row of a merged read, each with that row's own span.
  std::vector<Request> alone;
  for (std::size_t i : merged.rows) {
    Request r = merged;
    r.address = spans_[i].address;
    r.count = spans_[i].count;
    r.rows = {i};
    alone.push_back(std::move(r));
  }
  return alone;
}

void Plan::Build(std::span<const Row> rows) {
  // Rows that are not valid keep an empty Span.
  spans_.assign(rows.size(), Span{});
  std::vector<Placed> placed;
  // MODBUS rows by station and function, to be merged by address.
  std::map<std::pair<std::uint8_t, int>, std::vector<std::size_t>> groups;
  for (std::size_t i = 0; i < rows.size(); ++i) {
    const Row& row = rows[i];
    // Invalid rows get no request.
    if (!Validate(row).empty()) continue;
    spans_[i] = RowSpan(row);
    const auto station = static_cast<std::uint8_t>(row.station);
    // Seven-byte rows are never merged: each gets its own request.
    if (row.protocol == Protocol::kSevenByte) {
      placed.push_back(
          {i, Request{row.protocol, station, row.function, spans_[i].address, 1, {i}}});
    } else {
      groups[{station, row.function}].push_back(i);
    }
  }

  // Collects only the keys still met in this build, so readAlone_ drops keys of reads that no
  // longer form.
  std::set<GroupKey> remembered;
  for (auto& [key, members] : groups) {
    const auto [station, function] = key;
    // Sorts by address; the sort is stable, so rows at the same address keep their order.
    std::stable_sort(members.begin(), members.end(), [&](std::size_t a, std::size_t b) {
      return spans_[a].address < spans_[b].address;
    });
    const std::uint16_t cap = Cap(function);
    auto flush = [&](Request& r) {
      if (r.rows.empty()) return;
      const std::size_t first = *std::min_element(r.rows.begin(), r.rows.end());
      // A merged read that failed before, as recorded by SplitOnException, is read row by row
      // again.
      if (r.rows.size() > 1 && readAlone_.count(KeyOf(r)) > 0) {
        remembered.insert(KeyOf(r));
        for (Request& a : Alone(r)) placed.push_back({first, std::move(a)});
      } else {
        placed.push_back({first, std::move(r)});
      }
      r = Request{};
    };
    Request current;
    long end = -1;  // the last register of current, inclusive
    for (std::size_t i : members) {
      const long start = spans_[i].address;
      const long last = start + spans_[i].count - 1;
      // With current at 100..103, a row at 104..105 joins (start <= end + 1), as does an
      // overlapping one, while the cap allows the count; a row at 106 leaves a gap and starts a
      // new read.
      const bool joins = !current.rows.empty() && start <= end + 1 &&
                         std::max(end, last) - current.address + 1 <= cap;
      if (!joins) {
        flush(current);
        current = Request{Protocol::kModbus, station, function, spans_[i].address, 0, {}};
        end = last;
      }
      current.rows.push_back(i);
      end = std::max(end, last);
      // Counts from the first address to the furthest end reached.
      current.count = static_cast<std::uint16_t>(end - current.address + 1);
    }
    flush(current);
  }
  readAlone_ = std::move(remembered);

  // The cycle follows the rows' order. The requests split from one read share firstRow, and the
  // stable sort keeps them in address order.
  std::stable_sort(placed.begin(), placed.end(),
                   [](const Placed& a, const Placed& b) { return a.firstRow < b.firstRow; });
  requests_.clear();
  requests_.reserve(placed.size());
  for (Placed& p : placed) requests_.push_back(std::move(p.request));
}

bool Plan::SplitOnException(std::size_t index) {
  // An index past the end, or a request of one row, cannot be split.
  if (index >= requests_.size() || requests_[index].rows.size() < 2) return false;
  // Remembered so that the next Build splits this read again.
  readAlone_.insert(KeyOf(requests_[index]));
  std::vector<Request> alone = Alone(requests_[index]);
  requests_.erase(requests_.begin() + static_cast<std::ptrdiff_t>(index));
  // The single reads take the merged read's place in the cycle.
  requests_.insert(requests_.begin() + static_cast<std::ptrdiff_t>(index),
                   std::make_move_iterator(alone.begin()), std::make_move_iterator(alone.end()));
  return true;
}

std::vector<std::uint8_t> ReadFrame(const Request& request, const protocol::Framing& modbus) {
  if (request.protocol == Protocol::kSevenByte) {
    // For seven-byte, the function is the command letter and the data is 0.
    return Frame7(static_cast<char>(request.function), request.station, request.address, 0);
  }
  return modbus.Wrap(request.station,
                     protocol::MbReadPdu(static_cast<std::uint8_t>(request.function),
                                         request.address, request.count));
}

std::vector<std::uint8_t> ReadFrame(const Request& request) {
  return ReadFrame(request, Rtu());
}

std::vector<std::uint8_t> ReadFrame7(const Row& row, std::uint16_t address) {
  return Frame7(static_cast<char>(row.function), static_cast<std::uint8_t>(row.station), address,
                0);
}

std::vector<WriteFrame> WriteFrames(const Row& row, const Encoded& encoded) {
  return WriteFrames(row, encoded, Rtu());
}

std::vector<WriteFrame> WriteFrames(const Row& row, const Encoded& encoded,
                                    const protocol::Framing& modbus) {
  std::vector<WriteFrame> frames;
  // A refused or empty encoding gives no frames.
  if (!encoded.ok() || encoded.count == 0) return frames;
  const auto station = static_cast<std::uint8_t>(row.station);
  const auto address = static_cast<std::uint16_t>(row.address);
  const bool fixed = row.type == Type::kFixed;
  const auto fraction = static_cast<std::uint16_t>(FractionAddress(row));
  if (row.protocol == Protocol::kSevenByte) {
    const char letter = row.function == kSevenByteReadLower ? 'w' : 'W';
    frames.push_back({Frame7(letter, station, address, encoded.registers[0]), false,
                      &protocol::SevenByteFraming()});
    // A fixed row's fraction goes as a second write to its own address.
    if (fixed) {
      frames.push_back({Frame7(letter, station, fraction, encoded.registers[1]), false,
                        &protocol::SevenByteFraming()});
    }
    return frames;
  }
  // A string of one register goes as function 16 too, as every string does.
  if (encoded.count == 1 && row.type != Type::kString) {
    frames.push_back(
        {modbus.Wrap(station, protocol::MbWriteRegisterPdu(address, encoded.registers[0])), true,
         &modbus});
    return frames;
  }
  // From the lower address: a fixed row's fraction may lie below its integer part.
  std::vector<std::uint16_t> values(encoded.values().begin(), encoded.values().end());
  std::uint16_t first = address;
  // With the fraction at 99 and the integer at 100, the write starts at 99 with {fraction,
  // integer}.
  if (fixed && fraction < address) {
    std::swap(values[0], values[1]);
    first = fraction;
  }
  frames.push_back(
      {modbus.Wrap(station, protocol::MbWriteRegistersPdu(first, values)), true, &modbus});
  return frames;
}

}  // namespace pelk::watch
