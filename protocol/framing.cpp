// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/framing.h"

#include <algorithm>
#include <array>

#include "protocol/bytes.h"
#include "protocol/frames.h"
#include "protocol/identification.h"
#include "protocol/modbus.h"

namespace pelk::protocol {
namespace {

using Kind = ReplyLength::Kind;
using ByteView = std::span<const std::uint8_t>;

ReplyLength Expect(std::size_t expected, std::size_t have) {
  return {have >= expected ? Kind::kComplete : Kind::kNeedMore, expected};
}

// A PDU's length rule, carried by a framing that adds overhead bytes around
// the PDU and has seen have bytes of the frame.
ReplyLength AroundPdu(ReplyLength pdu, std::size_t overhead, std::size_t have) {
  if (pdu.kind == Kind::kUnknown) return pdu;
  if (pdu.expected == 0) return {Kind::kNeedMore, 0};
  return Expect(pdu.expected + overhead, have);
}

// Station, PDU, CRC.
class Rtu final : public Framing {
 public:
  FramingKind kind() const override { return FramingKind::kRtu; }
  Protocol protocol() const override { return Protocol::kModbus; }

  std::vector<std::uint8_t> Wrap(std::uint8_t station, ByteView pdu) const override {
    std::vector<std::uint8_t> frame;
    frame.reserve(pdu.size() + kOverhead);
    frame.push_back(station);
    frame.insert(frame.end(), pdu.begin(), pdu.end());
    const std::uint16_t crc = MbCrc(frame);
    frame.push_back(Lo(crc));  // the CRC goes low byte first
    frame.push_back(Hi(crc));
    return frame;
  }

  ReplyLength ExpectedReply(ByteView /*request*/, ByteView soFar) const override {
    // Read from the reply itself, whatever the request asked: the judge
    // compares the two afterwards.
    return AroundPdu(ExpectedReplyPdu(Pdu(soFar)), kOverhead, soFar.size());
  }
  ReplyLength ExpectedRequest(ByteView soFar) const override {
    return AroundPdu(ExpectedRequestPdu(Pdu(soFar)), kOverhead, soFar.size());
  }

  // Over any length: FF FF, the CRC of nothing, checks too, and the judge
  // calls such a frame too short rather than bad.
  bool Checks(Direction /*direction*/, ByteView frame) const override { return MbCrc(frame) == 0; }

  std::optional<Unwrapped> Unwrap(Direction /*direction*/, ByteView frame) const override {
    if (frame.size() < kOverhead + 1) return std::nullopt;
    return Unwrapped{frame[0], frame.subspan(1, frame.size() - kOverhead)};
  }

 private:
  static constexpr std::size_t kOverhead = 3;  // station and two CRC bytes
  // What of the PDU has come: the bytes after the station (the last two
  // may be the CRC's; the length rules only look at the first few).
  static ByteView Pdu(ByteView soFar) { return soFar.empty() ? soFar : soFar.subspan(1); }
};

// letter, station, address, data, checksum; the reply is one byte longer.
class SevenByte final : public Framing {
 public:
  FramingKind kind() const override { return FramingKind::kSevenByte; }
  Protocol protocol() const override { return Protocol::kSevenByte; }

  std::vector<std::uint8_t> Wrap(std::uint8_t station, ByteView pdu) const override {
    std::array<std::uint8_t, 5> p{};  // Pdu7's layout
    std::copy_n(pdu.begin(), std::min(pdu.size(), p.size()), p.begin());
    std::array<std::uint8_t, kFrame7Len> frame{};
    BuildFrame7(frame, static_cast<char>(p[0]), station,
                static_cast<std::uint16_t>((p[1] << 8) | p[2]),
                static_cast<std::uint16_t>((p[3] << 8) | p[4]));
    return {frame.begin(), frame.end()};
  }

  ReplyLength ExpectedReply(ByteView request, ByteView soFar) const override {
    if (!request.empty() && (request[0] == 'R' || request[0] == 'r')) {
      return Expect(kReply7Len, soFar.size());
    }
    return {Kind::kComplete, 0};  // M, W and w: nothing is read after them
  }
  ReplyLength ExpectedRequest(ByteView soFar) const override {
    return Expect(kFrame7Len, soFar.size());
  }

  bool Checks(Direction direction, ByteView frame) const override {
    if (direction == Direction::kReply) {
      std::int16_t ignored[kRegVals];
      return CheckReply7(frame, ignored) > 0;
    }
    return frame.size() >= kFrame7Len && Checksum8(frame.first(6)) == frame[6];
  }

  std::optional<Unwrapped> Unwrap(Direction direction, ByteView frame) const override {
    const bool reply = direction == Direction::kReply;
    const std::size_t length = reply ? kReply7Len : kFrame7Len;
    if (frame.size() < length) return std::nullopt;
    return Unwrapped{frame[reply ? 2 : 1], frame.first(length - 1)};
  }
};

const Rtu kRtu;
const SevenByte kSevenByte;

}  // namespace

const Framing& RtuFraming() {
  return kRtu;
}

const Framing& SevenByteFraming() {
  return kSevenByte;
}

const Framing& LineFraming(Protocol protocol) {
  return protocol == Protocol::kModbus ? RtuFraming() : SevenByteFraming();
}

ReplyLength ExpectedReplyPdu(ByteView pdu) {
  const std::size_t n = pdu.size();
  if (n < 1) return {Kind::kNeedMore, 0};
  const std::uint8_t fn = pdu[0];
  if (fn & kMbExceptionBit) return Expect(2, n);
  switch (fn) {
    case kMbReadCoils:
    case kMbReadDiscreteInputs:
    case kMbReadHolding:
    case kMbReadInput:
    case kMbReportServerId:
      if (n < 2) return {Kind::kNeedMore, 0};
      return Expect(2u + pdu[1], n);
    case kMbWriteCoil:
    case kMbWriteSingle:
    case kMbWriteCoils:
    case kMbWriteMultiple:
      return Expect(5, n);
    case kMbEncapsulated:
      return ExpectedDeviceIdReplyPdu(pdu);
    default:
      return {Kind::kUnknown, 0};
  }
}

ReplyLength ExpectedRequestPdu(ByteView pdu) {
  const std::size_t n = pdu.size();
  if (n < 1) return {Kind::kNeedMore, 0};
  switch (pdu[0]) {
    case kMbReadCoils:
    case kMbReadDiscreteInputs:
    case kMbReadHolding:
    case kMbReadInput:
    case kMbWriteCoil:
    case kMbWriteSingle:
      return Expect(5, n);
    case kMbWriteCoils:
    case kMbWriteMultiple:
      if (n < 6) return {Kind::kNeedMore, 0};
      return Expect(6u + pdu[5], n);
    case kMbReportServerId:
      return Expect(1, n);
    case kMbEncapsulated:
      return ExpectedDeviceIdRequestPdu(pdu);
    default:
      return {Kind::kUnknown, 0};
  }
}

Echo CheckEcho(ByteView written, ByteView received) {
  const std::size_t n = std::min(written.size(), received.size());
  if (!std::equal(written.begin(), written.begin() + n, received.begin())) return Echo::kDiffers;
  return received.size() < written.size() ? Echo::kMissing : Echo::kOk;
}

}  // namespace pelk::protocol
