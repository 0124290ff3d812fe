// SPDX-License-Identifier: GPL-3.0-or-later
// What a device sends back to a device identification request: any bytes
// as a reply PDU. The reply parser reads only those bytes, names a fault
// or gives objects that lie inside the PDU and account for every byte of
// it, each value shown as printable text that stands for its bytes one by
// one; the length rule agrees with the parser (a reply that parses is
// complete at exactly its length), never asks for more than a PDU holds,
// and a prefix is never further along than the whole.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "protocol/identification.h"

namespace {

using namespace pelk::protocol;
using Kind = ReplyLength::Kind;
using ByteView = std::span<const std::uint8_t>;

void Require(bool holds) {
  if (!holds) std::abort();
}

void Parse(ByteView pdu) {
  const DeviceIdReply r = ParseDeviceIdReply(pdu);
  Require(r.objects.size() <= r.count);
  // the objects, laid out again, are the PDU's bytes from the fixed part on
  std::size_t at = kDeviceIdHeaderLen;
  for (const DeviceObject& o : r.objects) {
    Require(at + 2 + o.value.size() <= pdu.size());
    Require(pdu[at] == o.id && pdu[at + 1] == o.value.size());
    for (std::size_t k = 0; k < o.value.size(); ++k) Require(pdu[at + 2 + k] == o.value[k]);
    at += 2 + o.value.size();
  }
  // every value prints safely: printable ASCII only, and back to its bytes
  for (const DeviceObject& o : r.objects) {
    const std::string text = DeviceObjectText(o.value);
    for (const char c : text) Require(c >= 0x20 && c < 0x7F);
    std::size_t bytes = 0;
    for (std::size_t k = 0; k < text.size(); ++bytes)
      k += text[k] != '\\' ? 1 : text[k + 1] == 'x' ? 4 : 2;
    Require(bytes == o.value.size());
  }
  const ReplyLength l = ExpectedReplyPdu(pdu);
  if (r.ok()) {
    Require(r.objects.size() == r.count && at == pdu.size());
    Require(pdu.size() > kMbMaxPdu || l == ReplyLength{Kind::kComplete, pdu.size()});
  }
  switch (r.fault) {
    case DeviceIdFault::kObjectPastEnd:
    case DeviceIdFault::kFewerObjects:
      // cut short: the length rule still waits, or gave up on a length
      // beyond any PDU
      Require(l.kind != Kind::kComplete);
      break;
    case DeviceIdFault::kBytesAfterCount:
      Require(at < pdu.size());
      Require(at > kMbMaxPdu || (l.kind == Kind::kComplete && l.expected == at));
      break;
    default:
      break;
  }
}

void Lengths(ByteView pdu) {
  const ReplyLength l = ExpectedReplyPdu(pdu);
  Require(l.expected <= kMbMaxPdu);
  if (l.kind == Kind::kComplete)
    Require(l.expected >= kDeviceIdHeaderLen && l.expected <= pdu.size());
  if (l.kind == Kind::kNeedMore) Require(l.expected == 0 || l.expected > pdu.size());
  if (l.kind == Kind::kUnknown) Require(l.expected == 0);
  if (l.kind == Kind::kComplete) {
    // the bytes behind it change nothing, and every prefix is "more"
    Require(ExpectedReplyPdu(pdu.first(l.expected)) == l);
    for (std::size_t n = 2; n < l.expected; ++n) {
      const ReplyLength before = ExpectedReplyPdu(pdu.first(n));
      Require(before.kind == Kind::kNeedMore);
      Require(before.expected == 0 || before.expected == l.expected);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // As the device sent it, and as function 43/14 whatever the first bytes
  // say, so that the fuzzer need not find them.
  const ByteView raw(data, size);
  Parse(raw);
  if (!raw.empty() && raw[0] == kMbEncapsulated) Lengths(raw);
  std::vector<std::uint8_t> pdu = {kMbEncapsulated, kMeiDeviceId};
  pdu.insert(pdu.end(), data, data + size);
  Parse(pdu);
  Lengths(pdu);
  return 0;
}
