// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/mbap.h"

namespace pelk::sim {
namespace {

// Joins two bytes big-endian: 0x01 and 0xF4 give 500.
std::uint16_t Word(std::uint8_t hi, std::uint8_t lo) {
  return static_cast<std::uint16_t>(hi << 8 | lo);
}

}  // namespace

MbapRequest TakeMbapRequest(std::span<const std::uint8_t> soFar) {
  MbapRequest r;
  // Six bytes already hold the protocol ID and the length, which is enough to reject a header;
  // with fewer bytes the result stays kNeedMore.
  if (soFar.size() < kMbapHeaderLen - 1) return r;
  const std::uint16_t protocolId = Word(soFar[2], soFar[3]);
  const std::uint16_t length = Word(soFar[4], soFar[5]);
  if (protocolId != 0 || length < 2 || length > kMbapMaxLength) {
    r.take = MbapRequest::Take::kBad;
    return r;
  }
  // The length counts the unit ID and the PDU, so with the seven-byte header a length of 6 gives a
  // 12-byte frame whose last 5 bytes are the PDU.
  const std::size_t size = kMbapHeaderLen - 1 + length;
  if (soFar.size() < size) return r;
  r.take = MbapRequest::Take::kWhole;
  r.size = size;
  r.transaction = Word(soFar[0], soFar[1]);
  r.unit = soFar[6];
  r.pdu = soFar.subspan(kMbapHeaderLen, size - kMbapHeaderLen);
  return r;
}

std::vector<std::uint8_t> MbapFrame(std::uint16_t transaction, std::uint8_t unit,
                                    std::span<const std::uint8_t> pdu, bool shortLength) {
  std::vector<std::uint8_t> frame = protocol::MbapFraming(transaction).Wrap(unit, pdu);
  if (shortLength) {
    // Writes one less than the length Wrap put there, so 6 becomes 5, while the PDU bytes stay as
    // they are.
    const std::uint16_t length = static_cast<std::uint16_t>(Word(frame[4], frame[5]) - 1);
    frame[4] = static_cast<std::uint8_t>(length >> 8);
    frame[5] = static_cast<std::uint8_t>(length & 0xFF);
  }
  return frame;
}

}  // namespace pelk::sim
