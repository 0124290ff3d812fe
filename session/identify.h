// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a device's identification (function 43, MEI type 14) over the
// fast exchange: a stream of objects longer than one reply is asked for
// again from the next object ID the device names, until it says no more
// follows. A device that names an object it was already asked for would
// loop for ever, and one that sends more objects than there are IDs sends
// nonsense: both are cut off, with the reason.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/identification.h"
#include "session/session.h"

namespace pelk::session {

// At most this many objects are kept, one per object ID.
inline constexpr std::size_t kMaxDeviceObjects = 256;

struct IdentifyAsk {
  protocol::DeviceIdCode code = protocol::DeviceIdCode::kBasic;
  std::uint8_t firstObject = 0;  // the stream starts here; kOne: the object
  // Requests at most: the search asks once. A stream that has more after
  // the last of them ends as done, with what came.
  std::size_t maxExchanges = kMaxDeviceObjects;
};

struct Identification {
  enum class End : std::uint8_t {
    kDone,       // the stream is whole (or maxExchanges reached)
    kExchange,   // an exchange did not bring a good reply: last.verdict says how
    kBadReply,   // a reply that checks but is no good identification (reason)
    kTooMany,    // more than kMaxDeviceObjects objects: cut off (reason)
    kLoop,       // the device named an object asked for already (reason)
    kCancelled,  // the clock was cancelled
  };
  End end = End::kDone;
  std::vector<protocol::DeviceObject> objects;  // in the order they came
  std::uint8_t conformity = 0;                  // the last good reply's
  Transaction last;                             // the last exchange
  std::size_t exchanges = 0;
  std::string reason;  // one phrase, with kBadReply, kTooMany and kLoop
  bool ok() const { return end == End::kDone; }
};

// The objects of station's identification, as asked, through framing.
Identification Identify(Session& session, const protocol::Framing& framing, std::uint8_t station,
                        const IdentifyAsk& ask, const link::FastTiming& timing);

}  // namespace pelk::session
