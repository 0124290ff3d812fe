// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/framing.h"

#include <algorithm>

#include "protocol/frames.h"
#include "protocol/modbus.h"

namespace pelk::protocol {
namespace {

using Kind = ReplyLength::Kind;

ReplyLength Expect(std::size_t expected, std::size_t have) {
  return {have >= expected ? Kind::kComplete : Kind::kNeedMore, expected};
}

}  // namespace

Protocol RequestProtocol(std::span<const std::uint8_t> request) {
  return request.size() == kFrame7Len ? Protocol::kSevenByte : Protocol::kModbus;
}

ReplyLength ExpectedReply(std::span<const std::uint8_t> request,
                          std::span<const std::uint8_t> soFar) {
  if (RequestProtocol(request) == Protocol::kModbus) return ExpectedModbusReply(soFar);
  if (request[0] == 'R' || request[0] == 'r') return Expect(kReply7Len, soFar.size());
  return {Kind::kComplete, 0};  // M, W and w: nothing is read after them
}

ReplyLength ExpectedModbusReply(std::span<const std::uint8_t> soFar) {
  const std::size_t n = soFar.size();
  if (n < 2) return {Kind::kNeedMore, 0};
  const std::uint8_t fn = soFar[1];
  if (fn & kMbExceptionBit) return Expect(5, n);
  switch (fn) {
    case kMbReadCoils:
    case kMbReadDiscreteInputs:
    case kMbReadHolding:
    case kMbReadInput:
    case kMbReportServerId:
      if (n < 3) return {Kind::kNeedMore, 0};
      return Expect(5u + soFar[2], n);
    case kMbWriteCoil:
    case kMbWriteSingle:
    case kMbWriteCoils:
    case kMbWriteMultiple:
      return Expect(8, n);
    default:
      return {Kind::kUnknown, 0};
  }
}

Echo CheckEcho(std::span<const std::uint8_t> written, std::span<const std::uint8_t> received) {
  const std::size_t n = std::min(written.size(), received.size());
  if (!std::equal(written.begin(), written.begin() + n, received.begin())) return Echo::kDiffers;
  return received.size() < written.size() ? Echo::kMissing : Echo::kOk;
}

}  // namespace pelk::protocol
