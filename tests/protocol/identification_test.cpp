// SPDX-License-Identifier: GPL-3.0-or-later
// Device identification (function 43, MEI type 14): the request, the reply
// whole at each conformity level and with more to follow, every fault by
// name, and where a reply ends, object by object, through the RTU and MBAP
// framings alike.
#include "protocol/identification.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/mbap.h"
#include "tests/support/rtu_frames.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = ReplyLength::Kind;

Bytes Text(const std::string& s) {
  return {s.begin(), s.end()};
}

// A reply PDU: the fixed part, then each object as ID, length, value; the
// count is the objects' unless given.
Bytes ReplyPdu(std::uint8_t code, std::uint8_t conformity, std::uint8_t more, std::uint8_t next,
               const std::vector<DeviceObject>& objects, int count = -1) {
  Bytes pdu = {kMbEncapsulated,
               kMeiDeviceId,
               code,
               conformity,
               more,
               next,
               static_cast<std::uint8_t>(count < 0 ? objects.size() : count)};
  for (const DeviceObject& o : objects) {
    pdu.push_back(o.id);
    pdu.push_back(static_cast<std::uint8_t>(o.value.size()));
    pdu.insert(pdu.end(), o.value.begin(), o.value.end());
  }
  return pdu;
}

const std::vector<DeviceObject> kBasic = {{0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")}};

TEST(DeviceIdRequestTest, EachCodeAndObject) {
  struct Row {
    DeviceIdCode code;
    std::uint8_t object;
    const char* rtu;  // to station 1
  } rows[] = {
      {DeviceIdCode::kBasic, 0x00, "01 2b 0e 01 00 70 77"},  // the documented example
      {DeviceIdCode::kRegular, 0x00, "01 2b 0e 02 00 70 87"},
      {DeviceIdCode::kExtended, 0x80, "01 2b 0e 03 80 70 b7"},
      {DeviceIdCode::kOne, 0x05, "01 2b 0e 04 05 b3 24"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(DeviceIdCodeName(r.code));
    const Bytes pdu = MbReadDeviceIdPdu(r.code, r.object);
    EXPECT_EQ(pdu, (Bytes{0x2b, 0x0e, static_cast<std::uint8_t>(r.code), r.object}));
    const Bytes frame = RtuFraming().Wrap(1, pdu);
    EXPECT_EQ(BytesToHex(frame), r.rtu);
    // A server sizes it from its bytes: four of PDU once the MEI type has
    // come; before it, function 43 alone tells nothing.
    for (std::size_t n = 1; n <= frame.size(); ++n) {
      const ReplyLength l = RtuFraming().ExpectedRequest(std::span(frame).first(n));
      const ReplyLength want =
          n == 2  ? ReplyLength{Kind::kUnknown, 0}
          : n < 3 ? ReplyLength{Kind::kNeedMore, 0}
                  : ReplyLength{n < frame.size() ? Kind::kNeedMore : Kind::kComplete, frame.size()};
      EXPECT_EQ(l, want) << n;
    }
  }
}

TEST(DeviceIdReplyTest, WholeRepliesParse) {
  const std::vector<DeviceObject> regular = {
      {0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")},  {3, Text("http://x")},
      {4, Text("sim")},  {5, Text("S1")},    {6, Text("bench")}};
  const std::vector<DeviceObject> withPrivate = {{0x80, {0x00, 0xff, 0x1b}}, {0xff, {}}};
  struct Row {
    const char* what;
    Bytes pdu;
    std::uint8_t conformity;
    bool more;
    std::uint8_t next;
    std::vector<DeviceObject> objects;
  } rows[] = {
      {"basic, level 1", ReplyPdu(1, 0x01, 0x00, 0x00, kBasic), 0x01, false, 0, kBasic},
      {"regular, level 2", ReplyPdu(2, 0x02, 0x00, 0x00, regular), 0x02, false, 0, regular},
      {"extended, level 3", ReplyPdu(3, 0x03, 0x00, 0x00, withPrivate), 0x03, false, 0,
       withPrivate},
      {"basic, level 0x81", ReplyPdu(1, 0x81, 0x00, 0x00, kBasic), 0x81, false, 0, kBasic},
      {"regular, level 0x82", ReplyPdu(2, 0x82, 0x00, 0x00, kBasic), 0x82, false, 0, kBasic},
      {"one object, level 0x83",
       ReplyPdu(4, 0x83, 0x00, 0x00, {{5, Text("S1")}}),
       0x83,
       false,
       0,
       {{5, Text("S1")}}},
      {"more follows from object 2",
       ReplyPdu(1, 0x01, 0xff, 0x02, {kBasic[0], kBasic[1]}),
       0x01,
       true,
       2,
       {kBasic[0], kBasic[1]}},
      {"no objects at all", ReplyPdu(3, 0x03, 0x00, 0x00, {}), 0x03, false, 0, {}},
      {"an empty value", ReplyPdu(1, 0x01, 0x00, 0x00, {{0, {}}}), 0x01, false, 0, {{0, {}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const DeviceIdReply got = ParseDeviceIdReply(r.pdu);
    EXPECT_EQ(got.fault, DeviceIdFault::kNone) << DeviceIdFaultText(got.fault);
    EXPECT_EQ(got.code, r.pdu[2]);
    EXPECT_EQ(got.conformity, r.conformity);
    EXPECT_EQ(got.moreFollows, r.more);
    EXPECT_EQ(got.nextObject, r.next);
    EXPECT_EQ(got.count, r.objects.size());
    EXPECT_EQ(got.objects, r.objects);

    // Where it ends: more at every prefix, the length known once the last
    // object's length byte is in, complete at the last byte; RTU and MBAP.
    // Over RTU the function code alone is of no known length (the MEI type
    // decides); MBAP's length field covers that.
    std::size_t decided = kDeviceIdHeaderLen;
    for (std::size_t k = 0; k + 1 < r.objects.size(); ++k) decided += 2 + r.objects[k].value.size();
    if (!r.objects.empty()) decided += 2;
    const Bytes rtu = RtuFraming().Wrap(1, r.pdu);
    MbapFraming mbap;
    const Bytes tcp = mbap.Wrap(1, r.pdu);
    struct Way {
      const char* name;
      const Framing& framing;
      const Bytes& frame;
      std::size_t decidedAt;
      std::size_t unknownAt;  // 0: never
    } ways[] = {{"RTU", RtuFraming(), rtu, 1 + decided, 2}, {"MBAP", mbap, tcp, 6, 0}};
    for (const Way& w : ways) {
      SCOPED_TRACE(w.name);
      for (std::size_t n = 0; n <= w.frame.size(); ++n) {
        const ReplyLength l = w.framing.ExpectedReply({}, std::span(w.frame).first(n));
        const ReplyLength want =
            w.unknownAt != 0 && n == w.unknownAt
                ? ReplyLength{Kind::kUnknown, 0}
                : ReplyLength{n < w.frame.size() ? Kind::kNeedMore : Kind::kComplete,
                              n < w.decidedAt ? 0u : w.frame.size()};
        EXPECT_EQ(l, want) << n << " bytes";
      }
      Bytes more = w.frame;
      more.push_back(0x00);
      EXPECT_EQ(w.framing.ExpectedReply({}, more), (ReplyLength{Kind::kComplete, w.frame.size()}));
      EXPECT_TRUE(w.framing.Checks(Direction::kReply, w.frame));
    }
  }
}

TEST(DeviceIdReplyTest, EveryFaultByName) {
  Bytes pastEnd = ReplyPdu(1, 0x01, 0x00, 0x00, kBasic);
  pastEnd[kDeviceIdHeaderLen + 1] = 200;  // VendorName's length, far beyond the frame
  Bytes lastPastEnd = ReplyPdu(1, 0x01, 0x00, 0x00, kBasic);
  lastPastEnd.pop_back();  // the last value a byte short
  Bytes halfHeader = ReplyPdu(1, 0x01, 0x00, 0x00, {{0, Text("pelk")}}, 2);
  halfHeader.push_back(0x01);  // the second object's ID without its length
  struct Row {
    const char* what;
    Bytes pdu;
    DeviceIdFault fault;
    std::size_t objects;  // parsed before the fault
  } rows[] = {
      {"empty", {}, DeviceIdFault::kNotDeviceId, 0},
      {"function 3", {0x03, 0x02, 0x00, 0x01}, DeviceIdFault::kNotDeviceId, 0},
      {"MEI type 13", {0x2b, 0x0d, 0x00, 0x00, 0x00, 0x00, 0x00}, DeviceIdFault::kNotDeviceId, 0},
      {"the function code alone", {0x2b}, DeviceIdFault::kTooShort, 0},
      {"no count", {0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00}, DeviceIdFault::kTooShort, 0},
      {"code 0", ReplyPdu(0, 0x01, 0x00, 0x00, kBasic), DeviceIdFault::kBadCode, 0},
      {"code 5", ReplyPdu(5, 0x01, 0x00, 0x00, kBasic), DeviceIdFault::kBadCode, 0},
      {"more follows 0x01", ReplyPdu(1, 0x01, 0x01, 0x00, kBasic), DeviceIdFault::kBadMoreFollows,
       0},
      {"a length past the frame", pastEnd, DeviceIdFault::kObjectPastEnd, 0},
      {"the last value cut short", lastPastEnd, DeviceIdFault::kObjectPastEnd, 2},
      {"an ID without its length", halfHeader, DeviceIdFault::kObjectPastEnd, 1},
      {"a count of 4 over 3 objects", ReplyPdu(1, 0x01, 0x00, 0x00, kBasic, 4),
       DeviceIdFault::kFewerObjects, 3},
      {"a count of 255 over none", ReplyPdu(1, 0x01, 0x00, 0x00, {}, 255),
       DeviceIdFault::kFewerObjects, 0},
      {"a count of 2 over 3 objects", ReplyPdu(1, 0x01, 0x00, 0x00, kBasic, 2),
       DeviceIdFault::kBytesAfterCount, 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const DeviceIdReply got = ParseDeviceIdReply(r.pdu);
    EXPECT_EQ(got.fault, r.fault) << DeviceIdFaultText(got.fault);
    EXPECT_FALSE(got.ok());
    EXPECT_FALSE(DeviceIdFaultText(got.fault).empty());
    EXPECT_EQ(got.objects.size(), r.objects);
  }
}

// The PDU's length rule where a table of whole replies cannot reach.
TEST(DeviceIdReplyTest, LengthsThatAreNotKnownOrTooLong) {
  // 255 objects of 0 bytes: 7 + 510 bytes, more than a PDU holds
  Bytes many =
      ReplyPdu(3, 0x03, 0x00, 0x00, std::vector<DeviceObject>(255, DeviceObject{0x80, {}}));
  // two objects of 200 bytes: the second one's length byte tells
  Bytes twoLong = ReplyPdu(3, 0x03, 0x00, 0x00, {{0x80, Bytes(200, 'a')}, {0x81, Bytes(200, 'b')}});
  Bytes longest = ReplyPdu(3, 0x03, 0x00, 0x00, {{0x80, Bytes(244, 'a')}});  // 253 bytes
  struct Row {
    const char* what;
    Bytes pdu;
    ReplyLength expected;
  } rows[] = {
      {"the function code alone: the MEI type decides", {0x2b}, {Kind::kUnknown, 0}},
      {"MEI type 13 has no rule", {0x2b, 0x0d, 0x00}, {Kind::kUnknown, 0}},
      {"the fixed part under way", {0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00}, {Kind::kNeedMore, 0}},
      {"the count, not the first length",
       {0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00},
       {Kind::kNeedMore, 0}},
      {"the first of two lengths",
       {0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x03},
       {Kind::kNeedMore, 0}},
      {"the only length",
       {0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x03},
       {Kind::kNeedMore, 12}},
      {"255 objects", many, {Kind::kUnknown, 0}},
      {"409 bytes in two objects", twoLong, {Kind::kUnknown, 0}},
      {"253 bytes, the longest PDU", longest, {Kind::kComplete, 253}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ExpectedReplyPdu(r.pdu), r.expected);
  }
  EXPECT_EQ(longest.size(), kMbMaxPdu);
}

TEST(DeviceIdNamesTest, ObjectsAndConformity) {
  const struct {
    std::uint8_t id;
    const char* label;
  } objects[] = {{0, "VendorName"},          {1, "ProductCode"}, {2, "MajorMinorRevision"},
                 {3, "VendorUrl"},           {4, "ProductName"}, {5, "ModelName"},
                 {6, "UserApplicationName"}, {7, "object 7"},    {0x80, "object 128"},
                 {0xff, "object 255"}};
  for (const auto& o : objects) EXPECT_EQ(DeviceObjectLabel(o.id), o.label) << int(o.id);
  const struct {
    std::uint8_t level;
    const char* text;
  } levels[] = {{0x01, "basic"},
                {0x02, "regular"},
                {0x03, "extended"},
                {0x81, "basic, individual access"},
                {0x83, "extended, individual access"},
                {0x00, "0x00"},
                {0x84, "0x84"}};
  for (const auto& l : levels) EXPECT_EQ(ConformityText(l.level), l.text) << int(l.level);
}

// A device's bytes never reach a terminal raw.
TEST(DeviceIdNamesTest, ValuesPrintSafely) {
  const struct {
    Bytes value;
    const char* text;
  } rows[] = {
      {Text("pelk 1.3"), "pelk 1.3"},
      {{}, ""},
      {{0x1b, '[', '2', 'J'}, "\\x1b[2J"},  // a terminal's escape, shown, not obeyed
      {Text("a\\x41"), "a\\\\x41"},         // a backslash of the device's own stays told apart
      {{0x00, 0x7f, 0x80, 0xff, '\n'}, "\\x00\\x7f\\x80\\xff\\x0a"},
      {{0xc3, 0xa9}, "\\xc3\\xa9"},  // UTF-8 too: bytes, not characters
  };
  for (const auto& r : rows) EXPECT_EQ(DeviceObjectText(r.value), r.text) << r.text;
}

}  // namespace
}  // namespace pelk::protocol
