// SPDX-License-Identifier: GPL-3.0-or-later
// The reply decoders and the reply-length table on arbitrary bytes of any
// length: they read only the reply's own bytes, write at most four values
// (the form's decoder), and return a defined, consistent result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "protocol/modbus.h"

namespace {

using pelk::protocol::ReplyStatus;

bool Defined(ReplyStatus s) {
  return s == ReplyStatus::kOk || s == ReplyStatus::kBadCheck || s == ReplyStatus::kTooShort ||
         s == ReplyStatus::kMismatch;
}

// The read decoders, for the quantity the reply's byte count fits and one
// other: values come only with kOk, and then exactly as many as asked.
void ReadDecoders(std::span<const std::uint8_t> reply) {
  const std::uint16_t count = reply.size() >= 3 ? reply[2] : 1;
  for (std::uint16_t q : {static_cast<std::uint16_t>(count / 2), std::uint16_t{1}}) {
    const auto r = pelk::protocol::DecodeRegisters(reply, q);
    if (!Defined(r.status)) std::abort();
    if (r.values.size() != (r.status == ReplyStatus::kOk ? q : 0u)) std::abort();
    if (r.status == ReplyStatus::kOk && reply.size() != 5u + 2u * q) std::abort();
  }
  for (std::uint16_t q :
       {static_cast<std::uint16_t>(8 * count), static_cast<std::uint16_t>(8 * count - 7)}) {
    const auto b = pelk::protocol::DecodeBits(reply, q);
    if (!Defined(b.status)) std::abort();
    if (b.values.size() != (b.status == ReplyStatus::kOk ? q : 0u)) std::abort();
  }
}

// The MODBUS length table: a length once known never exceeds the longest
// frame, and "complete" means every announced byte is there.
void Lengths(std::span<const std::uint8_t> reply) {
  using Kind = pelk::protocol::ReplyLength::Kind;
  const auto l = pelk::protocol::ExpectedModbusReply(reply);
  if (l.expected > 5 + 255) std::abort();
  if (l.kind == Kind::kComplete && (l.expected > reply.size() || l.expected < 5)) std::abort();
  if (l.kind == Kind::kNeedMore && l.expected != 0 && l.expected <= reply.size()) std::abort();
  if (l.kind == Kind::kUnknown && l.expected != 0) std::abort();
  // a shorter prefix is never further along
  if (!reply.empty()) {
    const auto before = pelk::protocol::ExpectedModbusReply(reply.first(reply.size() - 1));
    if (before.kind == Kind::kComplete && l.kind != Kind::kComplete) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> reply(data, size);
  struct {
    std::int16_t values[pelk::protocol::kRegVals];
    std::int16_t guard;
  } out{{1, 2, 3, 4}, 0x5A5A};

  const std::int32_t seven = pelk::protocol::CheckReply7(reply, out.values);
  if (seven != 1 && seven != -1) std::abort();
  if (seven == -1 && (out.values[0] != 1 || out.values[1] != 2)) std::abort();

  const std::int32_t modbus = size == 0 ? 0 : pelk::protocol::DecodeModbusReply(reply, out.values);
  if (modbus < -1 || modbus > 0xFFFF) std::abort();
  if (modbus == -1 && size > 0 && pelk::protocol::MbCrc(reply) == 0 && size >= 8 &&
      (data[1] == pelk::protocol::kMbWriteSingle || data[1] == pelk::protocol::kMbWriteMultiple))
    std::abort();  // a whole function-6 or -16 reply with a good CRC is never bad
  if (out.guard != 0x5A5A) std::abort();

  ReadDecoders(reply);
  Lengths(reply);
  return 0;
}
