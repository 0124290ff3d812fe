// SPDX-License-Identifier: GPL-3.0-or-later
// Which requests a cycle of the watch sends. MODBUS rows of one station and
// function whose registers touch or overlap are read in one request, up to
// what one request may carry (125 registers, 2000 bits); a gap is never read
// over, since a device may refuse an address nobody asked for. A merged
// request that the device refuses with exception 2 (illegal data address) is
// read one row at a time from then on. Seven-byte rows read one register per
// frame. Pure.
#pragma once

#include <compare>
#include <cstdint>
#include <set>
#include <span>
#include <vector>

#include "protocol/framing.h"
#include "watch/decode.h"
#include "watch/row.h"

namespace pelk::watch {

// What a valid row reads: its first register (or bit) and how many. A fixed
// row on MODBUS reads its integer part and fraction together, from the lower
// of the two addresses; on seven-byte, address is the integer part's.
struct Span {
  std::uint16_t address = 0;
  std::uint16_t count = 1;
  bool operator==(const Span&) const = default;
};
Span RowSpan(const Row& row);

// One request of a cycle. A seven-byte fixed row is one request of the plan
// that takes two to four frames (see Poller).
struct Request {
  Protocol protocol = Protocol::kModbus;
  std::uint8_t station = 0;
  int function = 3;  // 1 to 4, 'R' or 'r'
  std::uint16_t address = 0;
  std::uint16_t count = 1;        // registers or bits; 1 on seven-byte
  std::vector<std::size_t> rows;  // indexes into the row list, by address
  bool operator==(const Request&) const = default;
};

// The requests remembered as refused with exception 2: station, function,
// first register and count.
struct GroupKey {
  std::uint8_t station = 0;
  int function = 0;
  std::uint16_t address = 0;
  std::uint16_t count = 0;
  auto operator<=>(const GroupKey&) const = default;
};

class Plan {
 public:
  // Plans the rows that Validate passes, in the order of the rows: each
  // request stands where the first of its rows stands. A merge remembered as
  // refused is read one row at a time again where the same rows would
  // merge into the same request; the memory of requests the new rows no
  // longer make is dropped.
  void Build(std::span<const Row> rows);
  const std::vector<Request>& requests() const { return requests_; }
  std::size_t size() const { return requests_.size(); }

  // The request at index got exception 2. When it reads more than one row,
  // it is replaced in place by one request per row (by address), remembered
  // for later builds, and true returned; a request of one row stays as it is.
  bool SplitOnException(std::size_t index);

  // Forgets the refused merges: the next Build merges them again.
  void Forget() { readAlone_.clear(); }
  const std::set<GroupKey>& readAlone() const { return readAlone_; }

 private:
  std::vector<Request> Alone(const Request& merged) const;

  std::vector<Request> requests_;
  std::vector<Span> spans_;  // by row index, for the rows planned
  std::set<GroupKey> readAlone_;
};

// The frame that reads a request (a MODBUS read, or a seven-byte "R"/"r" of
// address); a MODBUS read in the given framing (the port's: RTU on a serial
// line, MBAP over MODBUS TCP), RTU where none is given.
std::vector<std::uint8_t> ReadFrame(const Request& request, const protocol::Framing& modbus);
std::vector<std::uint8_t> ReadFrame(const Request& request);
// A seven-byte read of one register, with the row's station and letter.
std::vector<std::uint8_t> ReadFrame7(const Row& row, std::uint16_t address);

// A request that writes, and whether a reply follows it.
struct WriteFrame {
  std::vector<std::uint8_t> bytes;
  bool awaitsReply = true;
  const protocol::Framing* framing = &protocol::RtuFraming();
  bool operator==(const WriteFrame&) const = default;
};

// The frames that write encoded (Encode) into a valid, writable row:
//   MODBUS: one register with function 6; two (32-bit and fixed), four
//     (64-bit) and a string's registers (one too) with one function 16
//     from the lower address, so that all change at once;
//   seven-byte: a "W" frame per register ("w" for rows read with "r"),
//     which the controller does not answer; a fixed row's integer part
//     first, then its fraction. A reader between the two frames can meet
//     the new integer part with the old fraction; the read's mend does not
//     see that, as the integer part does not move while it reads.
std::vector<WriteFrame> WriteFrames(const Row& row, const Encoded& encoded,
                                    const protocol::Framing& modbus);
std::vector<WriteFrame> WriteFrames(const Row& row, const Encoded& encoded);

}  // namespace pelk::watch
