// SPDX-License-Identifier: GPL-3.0-or-later
// The reply poll fed by the simulated port: arbitrary bytes arriving in
// arbitrary pieces and pauses, with either decoder, any number of passes.
// Nothing is written past RxBuf, the monitor shows at most 32 bytes, and the
// poll ends within its passes.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "link/link.h"
#include "tests/support/fake_host.h"
#include "tests/support/sim_port.h"

using namespace pelk::testing;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  VirtualClock clock;
  SimPortOpener opener(clock);
  SimDevice& device = opener.Add("COM1");
  device.answers = false;
  device.timeouts.readInterval = 2;
  FakeHost host;
  host.modbus = (data[0] & 1) != 0;
  host.passes = 1 + (data[0] >> 1) % 40;
  pelk::link::Link link(host, clock, {.echoModbusWrites = (data[1] & 1) != 0});
  host.Attach(link);
  link.hComm = opener.Open("COM1");

  // Pieces: a pause (0..63 ms), a length (0..63), then that many bytes.
  std::size_t i = 2;
  std::uint64_t at = 0;
  while (i + 2 <= size) {
    at += data[i] & 63;
    const std::size_t n = data[i + 1] & 63;
    i += 2;
    const std::size_t take = n < size - i ? n : size - i;
    device.Send(std::vector<std::uint8_t>(data + i, data + i + take), at);
    i += take;
  }

  const std::uint64_t start = clock.Now();
  if (host.modbus) {
    link.MbReadHolding(2, 128, 1 + data[1] % 4);
  } else {
    link.XRead('R', 2, 128);
  }
  // 10 ms before polling (20 for MODBUS), a pass of 10 ms each, and each read
  // may stretch a pass by its idle intervals while bytes keep coming.
  const std::uint64_t bound = 20 + 10ull * host.passes + 64ull * 64 + 2ull * 64 * host.passes;
  if (clock.Now() - start > bound) std::abort();
  if (link.RxResult < -1 || link.RxResult > 0xFFFF) std::abort();
  for (int c = 1; c <= 32; ++c) {
    if (host.grid[1][c].size() > 2) std::abort();
  }
  return 0;
}
