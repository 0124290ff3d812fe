// SPDX-License-Identifier: GPL-3.0-or-later
// What an RFC 2217 server sends, as arbitrary bytes: the decoder gives the
// same data and events however the stream is split, never more data than
// came, subnegotiations within their bound; the data escaped again decodes
// to itself alone; the option answers stay short and the com-port answers
// read back defined.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <vector>

#include "link/net/telnet.h"

namespace {

namespace telnet = pelk::link::telnet;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> in(data, size);

  telnet::Decoder whole;
  std::vector<std::uint8_t> bytes;
  std::vector<telnet::Event> events;
  whole.Feed(in, bytes, events);
  if (bytes.size() > size) std::abort();

  // Split into pieces whose lengths the first byte decides.
  const std::size_t step = size > 0 ? 1 + data[0] % 7 : 1;
  telnet::Decoder split;
  std::vector<std::uint8_t> splitBytes;
  std::vector<telnet::Event> splitEvents;
  for (std::size_t at = 0; at < size; at += step) {
    split.Feed(in.subspan(at, std::min(step, size - at)), splitBytes, splitEvents);
  }
  if (splitBytes != bytes || splitEvents != events) std::abort();

  telnet::Options options;
  options.Offer();
  for (const telnet::Event& e : events) {
    if (e.payload.size() > telnet::kMaxSubnegotiation) std::abort();
    if (e.kind != telnet::Event::Kind::kSub && !e.payload.empty()) std::abort();
    const std::vector<std::uint8_t> answer = options.Answer(e);
    if (!answer.empty() && (answer.size() != 3 || answer[0] != telnet::kIac)) std::abort();
    if (const auto a = telnet::ReadComPortAnswer(e)) {
      if (a->code < telnet::kSetBaudRate || a->code > telnet::kSetControl) std::abort();
      if (a->code != telnet::kSetBaudRate && a->value > 255) std::abort();
    }
  }

  // Data escaped for the wire comes back as itself, with nothing else.
  telnet::Decoder back;
  std::vector<std::uint8_t> again;
  std::vector<telnet::Event> none;
  back.Feed(telnet::Escape(bytes), again, none);
  if (again != bytes || !none.empty()) std::abort();
  return 0;
}
