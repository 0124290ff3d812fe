// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a device's identification over the fast exchange on virtual
// time: a stream over several replies, one object, a device without the
// function, and devices that would never end (a next object that loops,
// more objects than there are IDs) cut off with the reason.
#include "session/identify.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "protocol/identification.h"
#include "session/line_choice.h"
#include "tests/support/fake_host.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"

namespace pelk::testing {
namespace {

using protocol::DeviceIdCode;
using protocol::DeviceObject;
using Bytes = std::vector<std::uint8_t>;
using End = session::Identification::End;

// Drives session::Identify against a simulated device on station 2, opened at 9600 O_81, where
// each test installs a responder that builds its reply from the request it got. Reply assembles a
// framed reply from a code, a more flag, the next object and a list of objects. AskedObject reads
// back the object ID a request asked for, so responders can follow the reading step by step. The
// fixture's AskedObjects lists the object of every request the device saw, in order, which is how
// the tests check which requests went out and how many. Results are checked on the returned
// Identification: its end, reason, exchange count, objects and last verdict.
Bytes Text(const std::string& s) {
  return {s.begin(), s.end()};
}

// A reply to station 2: the fixed part, then the objects.
Bytes Reply(std::uint8_t code, bool more, std::uint8_t next,
            const std::vector<DeviceObject>& objects) {
  // The more flag goes out as 0xff or 0x00 and the object count as a single byte; each object then
  // follows as its ID, a one-byte length and its value bytes.
  Bytes pdu = {0x2b,
               0x0e,
               code,
               0x83,
               static_cast<std::uint8_t>(more ? 0xff : 0x00),
               next,
               static_cast<std::uint8_t>(objects.size())};
  for (const DeviceObject& o : objects) {
    pdu.push_back(o.id);
    pdu.push_back(static_cast<std::uint8_t>(o.value.size()));
    pdu.insert(pdu.end(), o.value.begin(), o.value.end());
  }
  return protocol::RtuFraming().Wrap(2, pdu);
}

// The object a request asks for (PDU byte 3, after the station).
std::uint8_t AskedObject(std::span<const std::uint8_t> request) {
  // Index 4 is the fifth frame byte: the station, then the PDU's first three bytes, come before
  // it. A request shorter than that gives 0, the same as asking for object 0.
  return request.size() >= 5 ? request[4] : 0;
}

class IdentifyTest : public ::testing::Test {
 protected:
  // Members are built in declaration order, so clock exists before opener, and both exist before
  // s, which takes opener and host by reference. The device is added and the line opened only once
  // the session exists.
  IdentifyTest() : opener(clock), s(editions::kFull, clock, opener, host) {
    device = &opener.Add("COM1");
    host.Attach(s.link());
    EXPECT_TRUE(s.Open("COM1", *session::LineFromValues(9600, "O_81")).ok());
  }

  // Every reading goes to station 2 over RTU framing with default fast timing. An empty ask leaves
  // IdentifyAsk at its defaults, which every row of the early-end table uses.
  session::Identification Run(session::IdentifyAsk ask = {}) {
    return session::Identify(s, protocol::RtuFraming(), 2, ask, link::FastTiming{});
  }

  // Gives one entry per written frame, so its size is the number of requests sent.
  std::vector<std::uint8_t> AskedObjects() const {
    std::vector<std::uint8_t> objects;
    for (const auto& frame : device->written) objects.push_back(AskedObject(frame.bytes));
    return objects;
  }

  VirtualClock clock;
  SimPortOpener opener;
  FakeHost host;
  session::Session s;
  SimDevice* device;
};

// Replies of two objects each from the object asked, ending at object 6.
Bytes TwoAtATime(std::span<const std::uint8_t> request) {
  // Asked 0, it returns objects 0 and 1 with next 2. Asked 6, it returns only object 6, because
  // from + 2 = 8 is past 6; more is then cleared and next is 0. A reading from 0 therefore asks
  // for 0, 2, 4 and 6 and gathers objects 0 to 6.
  const std::uint8_t from = AskedObject(request);
  std::vector<DeviceObject> objects;
  for (std::uint8_t id = from; id < from + 2 && id <= 6; ++id) {
    objects.push_back({id, Text("v" + std::to_string(id))});
  }
  const bool more = from + 2 <= 6;
  return Reply(2, more, more ? from + 2 : 0, objects);
}

TEST_F(IdentifyTest, AStreamOverSeveralRepliesFollowsTheNextObject) {
  device->responder = TwoAtATime;
  // Code kRegular from object 0 with no limit, so the reading runs until a reply clears its more
  // flag.
  const session::Identification id = Run({DeviceIdCode::kRegular, 0});
  EXPECT_EQ(id.end, End::kDone) << id.reason;
  EXPECT_EQ(AskedObjects(), (std::vector<std::uint8_t>{0, 2, 4, 6}));
  EXPECT_EQ(id.exchanges, 4u);
  ASSERT_EQ(id.objects.size(), 7u);
  for (std::uint8_t k = 0; k < 7; ++k) {
    EXPECT_EQ(id.objects[k], (DeviceObject{k, Text("v" + std::to_string(k))}));
  }
  // The conformity level comes from the replies, and Reply always writes 0x83.
  EXPECT_EQ(id.conformity, 0x83);

  // The search asks once: what the first reply brought, the rest not asked.
  device->written.clear();
  // Setting the third field to 1 stops the reading after its first reply, even though that reply
  // says more follows.
  const session::Identification once = Run({DeviceIdCode::kRegular, 0, 1});
  EXPECT_EQ(once.end, End::kDone);
  EXPECT_EQ(once.objects.size(), 2u);
  EXPECT_EQ(AskedObjects(), (std::vector<std::uint8_t>{0}));
}

// Each way a reading ends before its stream does, with how many requests
// it took: never more than one per object ID.
TEST_F(IdentifyTest, ReadingsThatEndEarly) {
  using Responder = std::function<Bytes(std::span<const std::uint8_t>)>;
  // Each row pairs a responder with what it must produce: the end, the exchange and object counts,
  // the reason and the last exchange's outcome. The reason stays empty where the exchange itself
  // failed, since the verdict then carries the cause.
  const struct {
    const char* what;
    Responder responder;
    End end;
    std::size_t exchanges;
    std::size_t objects;
    std::string reason;
    traffic::Outcome outcome;
  } rows[] = {
      {"no such function: exception 1",
       [](std::span<const std::uint8_t>) {
         // A bare exception frame with exception code 1 and a valid CRC, built without Reply. It
         // ends the reading at the first exchange with outcome kException.
         return protocol::WithCrc({0x02, 0xab, 0x01});
       },
       End::kExchange, 1, 0, "", traffic::Outcome::kException},
      {"silence", [](std::span<const std::uint8_t>) { return Bytes{}; }, End::kExchange, 1, 0, "",
       traffic::Outcome::kNoReply},
      {"the next object is the one just asked",
       [](std::span<const std::uint8_t> r) {
         // Asked for 0, the reply names 0 as next again, so the loop is caught after one request
         // and one object.
         return Reply(1, true, AskedObject(r), {{AskedObject(r), Text("x")}});
       },
       End::kLoop, 1, 1,
       "the device names object 0 as the next one again, after 1 objects: cut off",
       traffic::Outcome::kOk},
      {"a loop of two: 0, 1, 0",
       [](std::span<const std::uint8_t> r) {
         // Asked for 0 it names 1, asked for 1 it names 0. The second reply points back to an
         // object already asked, so the reading stops at two requests and two objects.
         const std::uint8_t next = AskedObject(r) == 0 ? 1 : 0;
         return Reply(1, true, next, {{AskedObject(r), Text("x")}});
       },
       End::kLoop, 2, 2,
       "the device names object 0 as the next one again, after 2 objects: cut off",
       traffic::Outcome::kOk},
      {"300 objects, 50 a reply",
       [](std::span<const std::uint8_t> r) {
         // 50 empty objects a reply, each named 0x80 on: never ending
         std::vector<DeviceObject> objects(50, DeviceObject{0x80, {}});
         // Each request asks 50 past the previous one: 0, 50, 100, 150, 200, 250. Those six
         // requests bring 300 objects; the reading keeps 256 of them and stops rather than asking
         // a seventh time.
         return Reply(1, true, static_cast<std::uint8_t>(AskedObject(r) + 50), objects);
       },
       End::kTooMany, 6, 256, "more than 256 objects: cut off", traffic::Outcome::kOk},
      {"an object past the end, its CRC good",
       [](std::span<const std::uint8_t>) {
         // The CRC is valid, so only the contents are wrong. The exchange layer already rejects
         // the frame as too short, before the identification sees any object.
         return protocol::WithCrc(
             {0x02, 0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x01, 0x00, 0x09, 0x61});
       },
       End::kExchange, 1, 0, "", traffic::Outcome::kTooShort},
      {"a count that disagrees",
       [](std::span<const std::uint8_t>) {
         // This frame passes the exchange with outcome kOk, but the identification finds bytes
         // after the objects its count announces and ends with a bad reply.
         return protocol::WithCrc(
             {0x02, 0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 0x61});
       },
       End::kBadReply, 1, 0, "bytes after the last object the reply counts", traffic::Outcome::kOk},
      {"another code",
       [](std::span<const std::uint8_t>) {
         // A well-formed reply whose code is 4 while the default ask used code 1; the reason names
         // both codes.
         return Reply(4, false, 0, {{0, Text("pelk")}});
       },
       End::kBadReply, 1, 0, "the reply is for read device ID code 4, not 1",
       traffic::Outcome::kOk},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    device->written.clear();
    device->responder = r.responder;
    const session::Identification id = Run();
    EXPECT_EQ(id.end, r.end);
    EXPECT_EQ(id.exchanges, r.exchanges);
    // The frames the device actually received must match the exchange count the reading reports.
    EXPECT_EQ(device->written.size(), r.exchanges);
    EXPECT_EQ(id.objects.size(), r.objects);
    EXPECT_EQ(id.reason, r.reason);
    // On failure the verdict's meaning is printed, so a wrong outcome shows what the exchange saw.
    EXPECT_EQ(id.last.verdict.outcome, r.outcome) << id.last.verdict.meaning;
  }
}

TEST_F(IdentifyTest, OneObjectIsOneRequestWhateverFollows) {
  device->responder = [](std::span<const std::uint8_t> r) {
    // The reply claims more follows, with 9 as next, but a kOne reading asks for a single object,
    // so only the first request is sent.
    return Reply(4, true, 9, {{AskedObject(r), Text("S1")}});
  };
  const session::Identification id = Run({DeviceIdCode::kOne, 5});
  EXPECT_EQ(id.end, End::kDone);
  EXPECT_EQ(AskedObjects(), (std::vector<std::uint8_t>{5}));
  EXPECT_EQ(id.objects, (std::vector<DeviceObject>{{5, Text("S1")}}));
  // The whole request frame, CRC included, is checked byte for byte so its layout stays fixed.
  EXPECT_EQ(protocol::BytesToHex(device->written.at(0).bytes), "02 2b 0e 04 05 f7 24");
}

}  // namespace
}  // namespace pelk::testing
