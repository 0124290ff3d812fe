// SPDX-License-Identifier: GPL-3.0-or-later
// Both reply decoders on arbitrary bytes of any length: they read only the
// reply's own bytes, write at most four values, and return a defined result.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>

#include "protocol/frames.h"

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
  return 0;
}
