// SPDX-License-Identifier: GPL-3.0-or-later
// The reply decoders and the framings on arbitrary bytes of any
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
    const auto r = pelk::protocol::DecodeRegisters(pelk::protocol::RtuFraming(), reply, q);
    if (!Defined(r.status)) std::abort();
    if (r.values.size() != (r.status == ReplyStatus::kOk ? q : 0u)) std::abort();
    if (r.status == ReplyStatus::kOk && reply.size() != 5u + 2u * q) std::abort();
  }
  for (std::uint16_t q :
       {static_cast<std::uint16_t>(8 * count), static_cast<std::uint16_t>(8 * count - 7)}) {
    const auto b = pelk::protocol::DecodeBits(pelk::protocol::RtuFraming(), reply, q);
    if (!Defined(b.status)) std::abort();
    if (b.values.size() != (b.status == ReplyStatus::kOk ? q : 0u)) std::abort();
  }
}

// The framings' length rules, for replies and requests alike: a length once
// known never exceeds the longest frame, "complete" means every announced
// byte is there, and a shorter prefix is never further along. Unwrap gives
// a PDU inside the frame.
using Sizer = pelk::protocol::ReplyLength (*)(std::span<const std::uint8_t>);

void Lengths(std::span<const std::uint8_t> frame, Sizer size, std::size_t least, std::size_t most) {
  using Kind = pelk::protocol::ReplyLength::Kind;
  const auto l = size(frame);
  if (l.expected > most) std::abort();
  if (l.kind == Kind::kComplete && (l.expected > frame.size() || l.expected < least)) std::abort();
  if (l.kind == Kind::kNeedMore && l.expected != 0 && l.expected <= frame.size()) std::abort();
  if (l.kind == Kind::kUnknown && l.expected != 0) std::abort();
  if (!frame.empty()) {
    const auto before = size(frame.first(frame.size() - 1));
    if (before.kind == Kind::kComplete && l.kind != Kind::kComplete) std::abort();
  }
}

void Framings(std::span<const std::uint8_t> frame) {
  using pelk::protocol::Direction;
  const pelk::protocol::Framing& rtu = pelk::protocol::RtuFraming();
  const pelk::protocol::Framing& seven = pelk::protocol::SevenByteFraming();
  Lengths(
      frame,
      [](std::span<const std::uint8_t> b) {
        return pelk::protocol::RtuFraming().ExpectedReply({}, b);
      },
      5, 5 + 255);
  Lengths(
      frame,
      [](std::span<const std::uint8_t> b) {
        return pelk::protocol::RtuFraming().ExpectedRequest(b);
      },
      4, 9 + 255);
  for (const pelk::protocol::Framing* f : {&rtu, &seven}) {
    for (Direction d : {Direction::kRequest, Direction::kReply}) {
      f->Checks(d, frame);
      if (const auto u = f->Unwrap(d, frame)) {
        if (u->pdu.empty() || u->pdu.data() < frame.data() ||
            u->pdu.data() + u->pdu.size() > frame.data() + frame.size()) {
          std::abort();
        }
      }
    }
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
  if (modbus == -1 && size > 0 &&
      pelk::protocol::RtuFraming().Checks(pelk::protocol::Direction::kReply, reply) && size >= 8 &&
      (data[1] == pelk::protocol::kMbWriteSingle || data[1] == pelk::protocol::kMbWriteMultiple))
    std::abort();  // a whole function-6 or -16 reply with a good CRC is never bad
  if (out.guard != 0x5A5A) std::abort();

  ReadDecoders(reply);
  Framings(reply);
  return 0;
}
