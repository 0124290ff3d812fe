// SPDX-License-Identifier: GPL-3.0-or-later
#include "protocol/identification.h"

#include <array>

#include "protocol/frames.h"

namespace pelk::protocol {
namespace {

using Kind = ReplyLength::Kind;
using ByteView = std::span<const std::uint8_t>;

// The object ID is the index here, so DeviceObjectName finds names only for IDs 0 to 6 and gives
// every higher ID no name.
constexpr std::array<std::string_view, 7> kObjectNames = {
    "VendorName",  "ProductCode", "MajorMinorRevision",  "VendorUrl",
    "ProductName", "ModelName",   "UserApplicationName",
};

// Only the enum's numeric range counts, 1 to 4. A byte of 0 or of 5 and up fails, and
// ParseDeviceIdReply reports that as kBadCode.
bool IsCode(std::uint8_t code) {
  return code >= static_cast<std::uint8_t>(DeviceIdCode::kBasic) &&
         code <= static_cast<std::uint8_t>(DeviceIdCode::kOne);
}

}  // namespace

std::string_view DeviceIdCodeName(DeviceIdCode code) {
  switch (code) {
    case DeviceIdCode::kBasic:
      return "basic";
    case DeviceIdCode::kRegular:
      return "regular";
    case DeviceIdCode::kExtended:
      return "extended";
    case DeviceIdCode::kOne:
      return "one object";
  }
  // Reached only by a value outside the four enumerators, such as a byte cast to DeviceIdCode,
  // which gets the empty name.
  return "";
}

std::vector<std::uint8_t> MbReadDeviceIdPdu(DeviceIdCode code, std::uint8_t objectId) {
  return {kMbEncapsulated, kMeiDeviceId, static_cast<std::uint8_t>(code), objectId};
}

std::string_view DeviceIdFaultText(DeviceIdFault fault) {
  switch (fault) {
    case DeviceIdFault::kNone:
      return "";
    case DeviceIdFault::kNotDeviceId:
      return "not a device identification reply";
    case DeviceIdFault::kTooShort:
      return "too short for a device identification reply";
    case DeviceIdFault::kBadCode:
      return "a read device ID code other than 1 to 4";
    case DeviceIdFault::kBadMoreFollows:
      return "\"more follows\" is neither 0x00 nor 0xFF";
    case DeviceIdFault::kObjectPastEnd:
      return "an object's length runs past the end of the reply";
    case DeviceIdFault::kFewerObjects:
      return "fewer objects than the reply counts";
    case DeviceIdFault::kBytesAfterCount:
      return "bytes after the last object the reply counts";
  }
  return "";
}

// The checks run in order, and each returns at the first fault it finds. Header fields already
// read stay set in r, and objects read before a fault stay in r.objects.
DeviceIdReply ParseDeviceIdReply(ByteView pdu) {
  DeviceIdReply r;
  const std::size_t n = pdu.size();
  // A one-byte PDU of 0x2B passes this test because it has no MEI byte to contradict it. The
  // length test below then calls it kTooShort.
  if (n < 1 || pdu[0] != kMbEncapsulated || (n >= 2 && pdu[1] != kMeiDeviceId)) {
    r.fault = DeviceIdFault::kNotDeviceId;
    return r;
  }
  if (n < kDeviceIdHeaderLen) {
    r.fault = DeviceIdFault::kTooShort;
    return r;
  }
  // These fields are filled in before the code and more-follows checks, so a reply that fails
  // those checks still shows what it said.
  r.code = pdu[2];
  r.conformity = pdu[3];
  r.moreFollows = pdu[4] == 0xFF;
  r.nextObject = pdu[5];
  r.count = pdu[6];
  if (!IsCode(r.code)) {
    r.fault = DeviceIdFault::kBadCode;
    return r;
  }
  if (pdu[4] != 0x00 && pdu[4] != 0xFF) {
    r.fault = DeviceIdFault::kBadMoreFollows;
    return r;
  }
  // Each object is an ID, a length L and then L bytes, so the next object starts at at + 2 + L.
  // For example, a count of 1 with one 3-byte object in a 12-byte PDU moves at from 7 to 12, which
  // equals n, so there is no fault.
  std::size_t at = kDeviceIdHeaderLen;
  for (unsigned k = 0; k < r.count; ++k) {
    // The frame ending exactly where an object would begin means whole objects are missing, not
    // that one is cut off.
    if (at == n) {
      r.fault = DeviceIdFault::kFewerObjects;
      return r;
    }
    // id and length, then length bytes: all within the frame
    if (n - at < 2 || n - at - 2 < pdu[at + 1]) {
      r.fault = DeviceIdFault::kObjectPastEnd;
      return r;
    }
    const ByteView value = pdu.subspan(at + 2, pdu[at + 1]);
    r.objects.push_back({pdu[at], {value.begin(), value.end()}});
    at += 2u + pdu[at + 1];
  }
  if (at != n) r.fault = DeviceIdFault::kBytesAfterCount;
  return r;
}

// The function code in pdu[0] is not looked at here; only the MEI type and the objects decide.
// With a count of 2 and lengths 3 and 4, end becomes 7 + 5 + 6 = 18.
ReplyLength ExpectedDeviceIdReplyPdu(ByteView pdu) {
  const std::size_t n = pdu.size();
  if (n < 2 || pdu[1] != kMeiDeviceId) return {Kind::kUnknown, 0};
  if (n < kDeviceIdHeaderLen) return {Kind::kNeedMore, 0};
  std::size_t end = kDeviceIdHeaderLen;
  for (unsigned k = 0; k < pdu[6]; ++k) {
    // Byte end + 1 holds this object's length, and it has not arrived yet.
    if (end + 2 > n) return {Kind::kNeedMore, 0};  // this object's length has not come
    end += 2u + pdu[end + 1];
    // More than a PDU holds: no length to trust; the line's silence ends it.
    if (end > kMbMaxPdu) return {Kind::kUnknown, 0};
  }
  // Bytes past end are left for the caller, which is told only where the frame ends.
  return {n >= end ? Kind::kComplete : Kind::kNeedMore, end};
}

ReplyLength ExpectedDeviceIdRequestPdu(ByteView pdu) {
  const std::size_t n = pdu.size();
  if (n < 2 || pdu[1] != kMeiDeviceId) return {Kind::kUnknown, 0};
  // The length is 4 as soon as the MEI byte has come, so a 2- or 3-byte PDU gets kNeedMore with
  // expected 4.
  return {n >= 4 ? Kind::kComplete : Kind::kNeedMore, 4};
}

std::string_view DeviceObjectName(std::uint8_t id) {
  return id < kObjectNames.size() ? kObjectNames[id] : std::string_view{};
}

std::string DeviceObjectLabel(std::uint8_t id) {
  const std::string_view name = DeviceObjectName(id);
  // For example, ID 128 has no name and gives "object 128".
  return name.empty() ? "object " + std::to_string(id) : std::string(name);
}

// The reserve covers only the case where no byte is escaped. Doubling the backslash keeps a
// literal backslash-x in a value from reading like an escaped byte.
std::string DeviceObjectText(ByteView value) {
  std::string text;
  text.reserve(value.size());
  for (const std::uint8_t b : value) {
    if (b == '\\') {
      text += "\\\\";
    } else if (b >= 0x20 && b < 0x7F) {
      text += static_cast<char>(b);
    } else {
      text += "\\x" + Hex2(b);
    }
  }
  return text;
}

std::string ConformityText(std::uint8_t level) {
  // The low seven bits choose the level, and bit 7 only adds the note. For example, 0x82 gives
  // "regular, individual access", while 0x80 and 0x05 fall outside 1 to 3 and print as 0x plus
  // Hex2 of the whole byte.
  const std::uint8_t stream = level & 0x7F;
  if (stream < 1 || stream > 3) return "0x" + Hex2(level);
  std::string text(DeviceIdCodeName(static_cast<DeviceIdCode>(stream)));
  if (level & 0x80) text += ", individual access";
  return text;
}

}  // namespace pelk::protocol
