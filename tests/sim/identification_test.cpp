// SPDX-License-Identifier: GPL-3.0-or-later
// The controller model's device identification (function 43/14): streams
// from each object asked, one object, what a station without objects or a
// wrong request gets, replies split where one would not hold every object;
// and the map file's identification table.
#include "protocol/identification.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "protocol/frames.h"
#include "sim/controller.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/map_file.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using protocol::BytesToHex;
using protocol::DeviceIdCode;
using protocol::DeviceObject;

Bytes Text(const std::string& s) {
  return {s.begin(), s.end()};
}

Bytes Frame(std::uint8_t station, const Bytes& pdu) {
  return protocol::RtuFraming().Wrap(station, pdu);
}

// Builds a function 43 (0x2b) request with MEI type 14 (0x0e), then the read device ID code and
// the starting object ID, framed for RTU with its CRC.
Bytes Ask(std::uint8_t station, std::uint8_t code, std::uint8_t object) {
  return Frame(station, {0x2b, 0x0e, code, object});
}

// Objects 0 to 2 answer basic streams, 4 joins them in regular streams, and the private 0x80
// appears only in extended ones. Object 3 is left out so the tests can ask for an object that is
// not held.
const Controller::Objects kObjects = {
    {0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")}, {4, Text("sim")}, {0x80, Text("p")}};

// The reply's PDU parsed, or a fault.
protocol::DeviceIdReply Parsed(const Bytes& reply) {
  // A frame that fails its CRC is reported here, but parsing still goes on. If unwrapping fails,
  // an empty PDU is parsed instead, so a bad frame shows up as a fault from ParseDeviceIdReply
  // rather than as an empty reply.
  EXPECT_TRUE(protocol::RtuFraming().Checks(protocol::Direction::kReply, reply));
  const auto u = protocol::RtuFraming().Unwrap(protocol::Direction::kReply, reply);
  return protocol::ParseDeviceIdReply(u ? u->pdu : std::span<const std::uint8_t>());
}

TEST(SimIdentification, StreamsAndOneObject) {
  Controller c(2);
  c.set_identification(kObjects);
  const struct {
    const char* what;
    std::uint8_t code, object;
    std::vector<std::uint8_t> ids;  // of the objects answered
  } rows[] = {
      {"basic", 1, 0, {0, 1, 2}},
      {"basic from 1", 1, 1, {1, 2}},
      {"regular", 2, 0, {0, 1, 2, 4}},
      {"extended", 3, 0, {0, 1, 2, 4, 0x80}},
      {"extended from the private one", 3, 0x80, {0x80}},
      {"a stream from an object not held starts at 0", 2, 3, {0, 1, 2, 4}},
      {"basic from beyond its range starts at 0", 1, 4, {0, 1, 2}},
      {"one object", 4, 4, {4}},
  };
  // Each row checks the echoed code, the conformity level and that one reply holds everything. It
  // also checks the object IDs in order and each value against kObjects. at() throws if a reply
  // names an ID that is not held.
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    const protocol::DeviceIdReply got = Parsed(c.Reply(Ask(2, r.code, r.object)));
    ASSERT_TRUE(got.ok()) << protocol::DeviceIdFaultText(got.fault);
    EXPECT_EQ(got.code, r.code);
    EXPECT_EQ(got.conformity, 0x83) << "a private object is held";
    EXPECT_FALSE(got.moreFollows);
    std::vector<std::uint8_t> ids;
    for (const DeviceObject& o : got.objects) {
      ids.push_back(o.id);
      EXPECT_EQ(o.value, kObjects.at(o.id));
    }
    EXPECT_EQ(ids, r.ids);
  }
  // the documented layout, byte by byte
  Controller basic(1);
  basic.set_identification({{0, Text("pelk")}, {1, Text("S")}, {2, Text("1")}});
  // Expected layout: station 1, 2b 0e, code 1, conformity 81, more follows 00, next object 00,
  // count 03. Then each object as ID, length and bytes: 00 04 "pelk", 01 01 "S", 02 01 "1".
  EXPECT_EQ(
      BytesToHex(basic.Reply(Ask(1, 1, 0))),
      BytesToHex(protocol::WithCrc({0x01, 0x2b, 0x0e, 0x01, 0x81, 0x00, 0x00, 0x03, 0x00, 0x04,
                                    'p',  'e',  'l',  'k',  0x01, 0x01, 'S',  0x02, 0x01, '1'})));
}

TEST(SimIdentification, RefusalsAndSilence) {
  Controller none(2);
  Controller c(2);
  c.set_identification(kObjects);
  const struct {
    const char* what;
    const Controller& station;
    Bytes request;
    std::string reply;
  } rows[] = {
      {"no objects: no such function", none, Ask(2, 1, 0), "02 ab 01"},
      {"MEI type 13", c, Frame(2, {0x2b, 0x0d, 0x01, 0x00}), "02 ab 01"},
      {"code 0", c, Ask(2, 0, 0), "02 ab 03"},
      {"code 5", c, Ask(2, 5, 0), "02 ab 03"},
      {"a byte short", c, Frame(2, {0x2b, 0x0e, 0x01}), "02 ab 03"},
      {"one object not held", c, Ask(2, 4, 3), "02 ab 02"},
      {"a broadcast", c, Ask(0, 1, 0), ""},
      {"another station", c, Ask(3, 1, 0), ""},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // Replies come from a copy, so a row cannot change none or c for the rows after it.
    Controller station = r.station;
    const Bytes reply = station.Reply(r.request);
    // 0xab is function 0x2b with the exception bit set. The last byte is the MODBUS exception
    // code: 01 illegal function, 02 illegal data address, 03 illegal data value. An empty
    // expectation means no bytes at all, as for a broadcast or another station's address.
    EXPECT_EQ(BytesToHex(reply),
              r.reply.empty() ? "" : BytesToHex(protocol::WithCrc(protocol::HexToBytes(r.reply))));
  }
}

// Values that one reply cannot hold together go in several, each naming
// the next object, and the conformity level follows the objects held.
TEST(SimIdentification, LongStreamsGoInSeveralReplies) {
  Controller c(2);
  Controller::Objects objects;
  // Each 100-byte value costs 102 bytes with its ID and length, and a reply has 7 header bytes.
  // Two objects fill 7 + 204 = 211 bytes, while three would need 313 of the 253. The seven objects
  // therefore come as 0-1, 2-3, 4-5, 6.
  for (std::uint8_t id = 0; id < 7; ++id)
    objects[id] = Bytes(100, static_cast<std::uint8_t>('a' + id));
  c.set_identification(objects);
  std::vector<std::uint8_t> seen;
  std::uint8_t from = 0;
  // Eight rounds leave room for the four replies expected. The bound stops the loop if moreFollows
  // never clears.
  for (int k = 0; k < 8; ++k) {
    const protocol::DeviceIdReply got = Parsed(c.Reply(Ask(2, 2, from)));
    ASSERT_TRUE(got.ok());
    // 0x82 because objects 3 to 6 are regular ones and none is private.
    EXPECT_EQ(got.conformity, 0x82);
    EXPECT_LE(got.objects.size(), 2u) << "102 bytes each, 253 in a PDU";
    for (const DeviceObject& o : got.objects) seen.push_back(o.id);
    if (!got.moreFollows) break;
    // The next request starts where the previous reply said it stopped.
    from = got.nextObject;
  }
  EXPECT_EQ(seen, (std::vector<std::uint8_t>{0, 1, 2, 3, 4, 5, 6}));
  Controller basic(2);
  basic.set_identification({{0, Text("v")}});
  // With only object 0 held, the level is basic, 0x81.
  EXPECT_EQ(Parsed(basic.Reply(Ask(2, 1, 0))).conformity, 0x81);
}

TEST(SimIdentificationMap, TheTableByStation) {
  std::vector<Preset> presets;
  std::vector<StationObjects> objects;
  std::string error;
  ASSERT_TRUE(ParseMap(R"({"2": {"holding": {"1": 5},
                               "identification": {"0": "pelk", "1": "SIM-1", "2": "1.3"}},
                          "5": {"identification": {"0x80": "caf\u00e9", "6": ""}},
                          "7": {"identification": {}}})",
                       presets, objects, error))
      << error;
  // Identification tables add no presets: only the holding entry becomes one.
  EXPECT_EQ(presets, (std::vector<Preset>{{2, Table::kHolding, 1, 5}}));
  const std::vector<StationObjects> want = {
      {2, {{0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")}}},
      {5, {{0x80, Text("caf\xc3\xa9")}, {6, {}}}},
      {7, {}},
  };
  EXPECT_EQ(objects, want);
  // the presets alone, as before
  std::vector<Preset> only;
  ASSERT_TRUE(ParseMap(R"({"2": {"identification": {"0": "pelk"}}})", only, error));
  EXPECT_TRUE(only.empty());
}

TEST(SimIdentificationMap, ErrorsNameWhereTheyAre) {
  // A value of exactly kMaxObjectValue bytes passes, and one byte more fails. The message's 244
  // equals 253 − 7 header bytes − 2 for ID and length.
  const std::string longest(kMaxObjectValue, 'x');
  const struct {
    std::string text;
    std::vector<const char*> mentions;
  } cases[] = {
      {R"({"2": {"identification": ["pelk"]}})",
       {"station \"2\"", "table \"identification\"", "object of object IDs"}},
      {R"({"2": {"identification": {"256": "x"}}})", {"key \"256\"", "0..255"}},
      {R"({"2": {"identification": {"x": "x"}}})", {"key \"x\"", "object ID"}},
      {R"({"2": {"identification": {"0": 7}}})", {"key \"0\"", "7 is not a string"}},
      {R"({"2": {"identification": {"0": null}}})", {"key \"0\"", "null"}},
      {R"({"2": {"identification": {"0": ")" + longest + R"(x"}}})",
       {"key \"0\"", "longer than 244 bytes"}},
      {R"({"2": {"identity": {}}})", {"table \"identity\"", "nor identification"}},
  };
  for (const auto& c : cases) {
    std::vector<Preset> presets;
    std::vector<StationObjects> objects;
    std::string error;
    // Every case must fail, and its error must contain each listed piece, naming the station,
    // table or key at fault.
    EXPECT_FALSE(ParseMap(c.text, presets, objects, error)) << c.text;
    for (const char* m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error;
  }
  std::vector<Preset> presets;
  std::vector<StationObjects> objects;
  std::string error;
  EXPECT_TRUE(ParseMap(R"({"2": {"identification": {"0": ")" + longest + R"("}}})", presets,
                       objects, error))
      << error;
}

}  // namespace
}  // namespace pelk::sim
