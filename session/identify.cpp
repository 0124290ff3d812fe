// SPDX-License-Identifier: GPL-3.0-or-later
#include "session/identify.h"

#include <bitset>

namespace pelk::session {

using protocol::DeviceIdCode;
using End = Identification::End;

// Each pass sends one read-device-ID request for the current object, appends the objects its reply
// carries and moves on to the object the reply names next. Passes end at the first failure, at a
// reply saying nothing more follows, or after maxExchanges requests; end stays kDone in the last
// two cases.
Identification Identify(Session& session, const protocol::Framing& framing, std::uint8_t station,
                        const IdentifyAsk& ask, const link::FastTiming& timing) {
  Identification id;
  // One bit per object ID: object is a uint8_t, so its 256 values all fit in kMaxDeviceObjects
  // bits.
  std::bitset<kMaxDeviceObjects> asked;
  std::uint8_t object = ask.firstObject;
  // At most one request per object ID: the loop check ends it before that.
  while (id.exchanges < ask.maxExchanges) {
    // Example: a reply that names object 3 as next, after 3 was already asked, ends here before a
    // second request for 3 goes out.
    if (asked[object]) {
      id.end = End::kLoop;
      id.reason = "the device names object " + std::to_string(object) +
                  " as the next one again, after " + std::to_string(id.objects.size()) +
                  " objects: cut off";
      return id;
    }
    asked.set(object);
    id.last = session.Transact(
        framing, framing.Wrap(station, protocol::MbReadDeviceIdPdu(ask.code, object)), timing);
    ++id.exchanges;
    if (id.last.cancelled) {
      id.end = End::kCancelled;
      return id;
    }
    if (id.last.verdict.outcome != traffic::Outcome::kOk) {
      id.end = End::kExchange;
      return id;
    }
    // A reply the framing cannot unwrap is parsed as an empty PDU, so it ends as kBadReply with
    // the parser's own fault text.
    const auto unwrapped = framing.Unwrap(protocol::Direction::kReply, id.last.reply);
    const protocol::DeviceIdReply reply =
        protocol::ParseDeviceIdReply(unwrapped ? unwrapped->pdu : std::span<const std::uint8_t>());
    if (!reply.ok()) {
      id.end = End::kBadReply;
      id.reason = std::string(protocol::DeviceIdFaultText(reply.fault));
      return id;
    }
    if (reply.code != static_cast<std::uint8_t>(ask.code)) {
      id.end = End::kBadReply;
      id.reason = "the reply is for read device ID code " + std::to_string(reply.code) + ", not " +
                  std::to_string(static_cast<unsigned>(ask.code));
      return id;
    }
    id.conformity = reply.conformity;
    for (const protocol::DeviceObject& o : reply.objects) {
      // Objects already appended stay in id.objects after the cut, as they do with every other
      // early end.
      if (id.objects.size() == kMaxDeviceObjects) {
        id.end = End::kTooMany;
        id.reason = "more than " + std::to_string(kMaxDeviceObjects) + " objects: cut off";
        return id;
      }
      id.objects.push_back(o);
    }
    // With kOne only the object asked for is wanted, so moreFollows is ignored after the first
    // good reply.
    if (!reply.moreFollows || ask.code == DeviceIdCode::kOne) break;
    object = reply.nextObject;
  }
  return id;
}

}  // namespace pelk::session
