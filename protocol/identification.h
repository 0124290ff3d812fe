// SPDX-License-Identifier: GPL-3.0-or-later
// MODBUS device identification: function 43 with MEI type 14. A request
// asks for a stream of objects (basic, regular or extended, from an object
// ID on) or for one object; a reply carries the conformity level, whether
// more follows and from which object, and the objects as ID, length and
// bytes. A stream longer than one reply is read by asking again from the
// next object ID (session/identify.h does that over the line).
//
//   request  2B 0E code object
//   reply    2B 0E code conformity more-follows next-object count
//            (object-id length value...) x count
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "protocol/framing.h"

namespace pelk::protocol {

inline constexpr std::uint8_t kMbEncapsulated = 0x2B;  // function 43
inline constexpr std::uint8_t kMeiDeviceId = 0x0E;     // read device identification

// The read device ID code: which objects a request asks for.
enum class DeviceIdCode : std::uint8_t {
  kBasic = 1,     // objects 0 to 2, which every device that answers has
  kRegular = 2,   // 0 to 6 and the other standard ones up to 0x7F
  kExtended = 3,  // also the private objects 0x80 to 0xFF
  kOne = 4,       // the one object named
};
// "basic", "regular", "extended", "one object".
std::string_view DeviceIdCodeName(DeviceIdCode code);

// A reply's fixed part is this long; the objects follow it.
inline constexpr std::size_t kDeviceIdHeaderLen = 7;
// A MODBUS PDU holds at most this many bytes (256 of RTU less station and CRC).
inline constexpr std::size_t kMbMaxPdu = 253;

// 2B 0E code object.
std::vector<std::uint8_t> MbReadDeviceIdPdu(DeviceIdCode code, std::uint8_t objectId);

struct DeviceObject {
  std::uint8_t id = 0;
  std::vector<std::uint8_t> value;  // as the device sent it: any bytes
  friend bool operator==(const DeviceObject&, const DeviceObject&) = default;
};

// What is wrong with a reply PDU, each by name.
enum class DeviceIdFault : std::uint8_t {
  kNone,
  kNotDeviceId,      // another function code, or another MEI type
  kTooShort,         // less than the fixed part
  kBadCode,          // a read device ID code other than 1 to 4
  kBadMoreFollows,   // "more follows" neither 0x00 nor 0xFF
  kObjectPastEnd,    // an object's length runs past the end of the frame
  kFewerObjects,     // the frame ends, whole, before the count's last object
  kBytesAfterCount,  // bytes after the last object counted
};
// One phrase: "an object's length runs past the end of the reply".
std::string_view DeviceIdFaultText(DeviceIdFault fault);

struct DeviceIdReply {
  DeviceIdFault fault = DeviceIdFault::kNone;
  std::uint8_t code = 0;
  std::uint8_t conformity = 0;
  bool moreFollows = false;
  std::uint8_t nextObject = 0;
  std::uint8_t count = 0;  // as the reply says it
  // The objects up to the first fault (all of them without one).
  std::vector<DeviceObject> objects;
  bool ok() const { return fault == DeviceIdFault::kNone; }
};

// The reply's PDU (function code first), read only within its bytes.
DeviceIdReply ParseDeviceIdReply(std::span<const std::uint8_t> pdu);

// How long a 43/14 reply PDU is, from its bytes so far: known object by
// object, once the last object's length byte has come. kUnknown for another
// MEI type (its length has no rule) and for one that announces more than a
// PDU holds; with the function code alone, kUnknown too, since the MEI type
// decides. framing.h's ExpectedReplyPdu calls it for function 43.
ReplyLength ExpectedDeviceIdReplyPdu(std::span<const std::uint8_t> pdu);
// A request PDU: 4 bytes with MEI type 14, kUnknown otherwise.
ReplyLength ExpectedDeviceIdRequestPdu(std::span<const std::uint8_t> pdu);

// The standard objects' names: 0 VendorName, 1 ProductCode,
// 2 MajorMinorRevision, 3 VendorUrl, 4 ProductName, 5 ModelName,
// 6 UserApplicationName; empty for the others, which are private or
// reserved and go by number.
std::string_view DeviceObjectName(std::uint8_t id);
// The name where it has one, else "object 128".
std::string DeviceObjectLabel(std::uint8_t id);

// An object's value as text that is safe to print: printable ASCII as it
// stands, a backslash doubled, every other byte \xNN. A device may send any
// bytes; nothing of them reaches a terminal or a file raw.
std::string DeviceObjectText(std::span<const std::uint8_t> value);

// The conformity level: "basic", "regular" or "extended", with
// ", individual access" where bit 7 is set; "0x05" for a level without a
// meaning.
std::string ConformityText(std::uint8_t level);

}  // namespace pelk::protocol
