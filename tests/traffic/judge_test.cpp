// SPDX-License-Identifier: GPL-3.0-or-later
// How exchanges are judged: one table per protocol, each row judged by itself
// and again through the record, which must store what it was given.
#include "traffic/judge.h"

#include <gtest/gtest.h>

#include <string>

#include "protocol/frames.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/record.h"
#include "traffic/writers.h"

namespace pelk::traffic {
namespace {

using protocol::WithCrc;
using testing::Bytes;
using testing::Frame7;
using testing::Reply7;

struct Row {
  const char* what;
  Bytes request;
  Bytes reply;
  bool modbus;  // the reply goes through the MODBUS decoder
  const char* outcome;
  const char* meaning;
  bool awaited = true;
};

void Check(const Row& r) {
  SCOPED_TRACE(r.what);
  const std::int32_t rx = testing::Decode(r.reply, r.modbus);
  const Verdict v = Judge(r.request, r.reply, r.awaited, r.modbus, rx);

  Record record;
  Exchange x = testing::Awaited(r.request, r.reply, r.modbus, 1000, 1032);
  x.awaited = r.awaited;
  const Entry& e = record.AddExchange(x);
  EXPECT_EQ(OutcomeText(e), r.outcome);
  EXPECT_EQ(e.meaning, r.meaning);
  EXPECT_EQ(e.outcome, v.outcome);
  EXPECT_EQ(e.meaning, v.meaning);
  EXPECT_EQ(protocol::BytesToHex(e.request()), protocol::BytesToHex(r.request));
  EXPECT_EQ(protocol::BytesToHex(e.reply()), protocol::BytesToHex(r.reply));
  if (r.reply.empty()) {
    EXPECT_FALSE(e.responseMs);
  } else {
    EXPECT_EQ(e.responseMs, 32);
  }
}

TEST(JudgeTest, SevenByte) {
  const Bytes read128 = protocol::HexToBytes("52 02 00 80 00 00 d4");
  const Bytes reply250 = protocol::HexToBytes("00 52 02 00 80 00 fa ce");
  const Row rows[] = {
      {"the documented read", read128, reply250, false, "ok", "R id 2 reg 128 → 250"},
      {"r reads signed", Frame7('r', 2, 128, 0), Reply7('r', 2, 128, -200), false, "ok",
       "r id 2 reg 128 → -200"},
      {"position 0 is not examined", read128, protocol::HexToBytes("ff 52 02 00 80 00 fa ce"), false, "ok",
       "R id 2 reg 128 → 250"},
      {"bytes after the checksum", read128, protocol::HexToBytes("00 52 02 00 80 00 fa ce 11 22"), false, "ok",
       "R id 2 reg 128 → 250"},
      {"silence", read128, {}, false, "no reply", "R id 2 reg 128"},
      {"wrong checksum", read128, protocol::HexToBytes("00 52 02 00 80 00 fa cf"), false, "bad check",
       "R id 2 reg 128"},
      {"seven bytes", read128, protocol::HexToBytes("00 52 02 00 80 00 fa"), false, "too short",
       "R id 2 reg 128"},
      {"one byte", read128, protocol::HexToBytes("ce"), false, "too short", "R id 2 reg 128"},
      // a late reply of another read, an acknowledgement of a write, another device
      {"another register", Frame7('R', 2, 1, 0), reply250, false, "answers another request",
       "R id 2 reg 1; reply echoes R id 2 reg 128 → 250"},
      {"another letter", read128, Reply7('M', 2, 128, 300), false, "answers another request",
       "R id 2 reg 128; reply echoes M id 2 reg 128 → 300"},
      {"another device", read128, Reply7('R', 3, 128, 250), false, "answers another request",
       "R id 2 reg 128; reply echoes R id 3 reg 128 → 250"},
      {"address low byte", read128, Reply7('R', 2, 129, 250), false, "answers another request",
       "R id 2 reg 128; reply echoes R id 2 reg 129 → 250"},
      {"address high byte", read128, Reply7('R', 2, 0x180, 250), false, "answers another request",
       "R id 2 reg 128; reply echoes R id 2 reg 384 → 250"},
      // writes read nothing, whatever the device might send
      {"M", Frame7('M', 2, 0, 300), {}, false, "not awaited", "M id 2 reg 0 ← 300", false},
      {"W", Frame7('W', 2, 0, 300), {}, false, "not awaited", "W id 2 reg 0 ← 300", false},
      {"w", Frame7('w', 2, 128, 0xFFFF), {}, false, "not awaited", "w id 2 reg 128 ← -1", false},
      // "r" while the form judges replies as MODBUS
      {"seven-byte reply through the CRC", Frame7('r', 2, 128, 0), Reply7('r', 2, 128, 250), true,
       "bad check", "r id 2 reg 128"},
      {"MODBUS reply to a seven-byte frame", Frame7('r', 2, 128, 0),
       protocol::HexToBytes("02 03 02 00 fa 7c 07"), true, "answers another request",
       "r id 2 reg 128; reply echoes fn 3 id 2 ×1 → 250"},
  };
  for (const Row& r : rows) Check(r);
}

TEST(JudgeTest, Modbus) {
  const Bytes read128 = protocol::HexToBytes("02 03 00 80 00 01 85 d1");
  const Bytes read128x2 = WithCrc({0x02, 0x03, 0x00, 0x80, 0x00, 0x02});
  const Bytes write6 = WithCrc({0x02, 0x06, 0x00, 0x66, 0x00, 0x02});
  const Bytes write16 = WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02});
  // A reply of 32 bytes that is good on its own, then more: only what fits
  // the receive buffer reaches the decoder.
  Bytes longReply = {0x02, 0x03, 27};
  longReply.resize(30, 0x00);
  longReply = WithCrc(longReply);
  const Bytes longReplyThenMore = [&] {
    Bytes b = longReply;
    b.insert(b.end(), {0x11, 0x22, 0x33});
    return b;
  }();
  const Row rows[] = {
      {"the documented read", read128, protocol::HexToBytes("02 03 02 00 fa 7c 07"), true, "ok",
       "fn 3 id 2 reg 128 ×1 → 250"},
      {"two registers", read128x2, WithCrc({0x02, 0x03, 0x04, 0x00, 0xfa, 0xff, 0x38}), true, "ok",
       "fn 3 id 2 reg 128 ×2 → 250 -200"},
      {"function 6", write6, write6, true, "ok", "fn 6 id 2 reg 102 ← 2"},
      {"function 16", write16, WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x02}), true, "ok",
       "fn 16 id 2 reg 102 ×2 written"},
      {"silence after 16", write16, {}, true, "no reply", "fn 16 id 2 reg 102 ×2 ← 1 2"},
      {"the documented exception", read128, protocol::HexToBytes("02 83 02 30 f1"), true, "exception 2",
       "fn 3 id 2 reg 128 ×1 → exception 2 (illegal data address)"},
      {"an unnamed exception", write6, WithCrc({0x02, 0x86, 0x0c}), true, "exception 12",
       "fn 6 id 2 reg 102 ← 2 → exception 12"},
      {"wrong CRC", read128, protocol::HexToBytes("02 03 02 00 fa 7c 08"), true, "bad check",
       "fn 3 id 2 reg 128 ×1"},
      {"one byte", read128, protocol::HexToBytes("02"), true, "bad check", "fn 3 id 2 reg 128 ×1"},
      {"good reply, stray byte after", read128, protocol::HexToBytes("02 03 02 00 fa 7c 07 11"), true,
       "bad check", "fn 3 id 2 reg 128 ×1"},
      // a good CRC over too few bytes
      {"byte count beyond the reply", read128x2, WithCrc({0x02, 0x03, 0x04, 0x00, 0xfa}), true,
       "too short", "fn 3 id 2 reg 128 ×2"},
      {"function 6 cut", write6, WithCrc({0x02, 0x06, 0x00, 0x66}), true, "too short",
       "fn 6 id 2 reg 102 ← 2"},
      {"function 16 cut", write16, WithCrc({0x02, 0x10, 0x00, 0x66, 0x00}), true, "too short",
       "fn 16 id 2 reg 102 ×2 ← 1 2"},
      {"exception without its code", read128, WithCrc({0x02, 0x83}), true, "too short",
       "fn 3 id 2 reg 128 ×1"},
      {"station and CRC only", read128, WithCrc({0x02}), true, "too short", "fn 3 id 2 reg 128 ×1"},
      // good replies that echo something else
      {"another station", read128, WithCrc({0x03, 0x03, 0x02, 0x00, 0xfa}), true,
       "answers another request", "fn 3 id 2 reg 128 ×1; reply echoes fn 3 id 3 ×1 → 250"},
      {"another function", read128, write6, true, "answers another request",
       "fn 3 id 2 reg 128 ×1; reply echoes fn 6 id 2 reg 102 ← 2"},
      {"another count", read128, WithCrc({0x02, 0x03, 0x04, 0x00, 0xfa, 0x00, 0xfb}), true,
       "answers another request", "fn 3 id 2 reg 128 ×1; reply echoes fn 3 id 2 ×2 → 250 251"},
      {"no registers", read128, WithCrc({0x02, 0x03, 0x00}), true, "answers another request",
       "fn 3 id 2 reg 128 ×1; reply echoes fn 3 id 2 ×0"},
      {"6 to another address", write6, WithCrc({0x02, 0x06, 0x00, 0x67, 0x00, 0x02}), true,
       "answers another request", "fn 6 id 2 reg 102 ← 2; reply echoes fn 6 id 2 reg 103 ← 2"},
      {"6 with another value", write6, WithCrc({0x02, 0x06, 0x00, 0x66, 0x00, 0x03}), true,
       "answers another request", "fn 6 id 2 reg 102 ← 2; reply echoes fn 6 id 2 reg 102 ← 3"},
      {"16 to another address", write16, WithCrc({0x02, 0x10, 0x01, 0x66, 0x00, 0x02}), true,
       "answers another request",
       "fn 16 id 2 reg 102 ×2 ← 1 2; reply echoes fn 16 id 2 reg 358 ×2 written"},
      {"16 of another quantity", write16, WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x01}), true,
       "answers another request",
       "fn 16 id 2 reg 102 ×2 ← 1 2; reply echoes fn 16 id 2 reg 102 ×1 written"},
      {"exception from another station", read128, WithCrc({0x03, 0x83, 0x02}), true,
       "answers another request",
       "fn 3 id 2 reg 128 ×1; reply echoes fn 3 id 3 exception 2 (illegal data address)"},
      {"exception to another function", read128, WithCrc({0x02, 0x90, 0x02}), true,
       "answers another request",
       "fn 3 id 2 reg 128 ×1; reply echoes fn 16 id 2 exception 2 (illegal data address)"},
      {"judged past the receive buffer", read128, longReplyThenMore, true,
       "answers another request",
       "fn 3 id 2 reg 128 ×1; reply echoes fn 3 id 2 ×13 → 0 0 0 0 0 0 0 0 0 0 0 0 0"},
      // the form switched to the seven-byte check while a MODBUS request waited
      {"seven-byte reply to MODBUS", read128, Reply7('R', 2, 128, 250), false,
       "answers another request", "fn 3 id 2 reg 128 ×1; reply echoes R id 2 reg 128 → 250"},
      {"MODBUS reply through the checksum", read128, protocol::HexToBytes("02 03 02 00 fa 7c 07"), false,
       "too short", "fn 3 id 2 reg 128 ×1"},
  };
  for (const Row& r : rows) Check(r);
}

// Any bytes, with the decoder's answer or a contradicting one: the judge
// reads only bytes that exist (the sanitizer builds check) and always names
// a request.
TEST(JudgeTest, AnyBytesAnyResult) {
  std::uint32_t seed = 12345;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  const auto bytes = [&](std::size_t n) {
    Bytes b(n);
    for (auto& x : b) x = static_cast<std::uint8_t>(next());
    return b;
  };
  for (int i = 0; i < 20000; ++i) {
    Bytes request = bytes(next() % 3 == 0 ? 7 : next() % 20);
    Bytes reply = bytes(next() % 40);
    // Half the replies get a good CRC and half of those the request's station
    // and function, so the deeper rules are reached too.
    if (i % 4 == 0 && request.size() >= 6 && reply.size() >= 2) {
      const std::uint8_t functions[] = {0x03, 0x06, 0x10};
      request[1] = functions[next() % 3];
      reply[0] = request[0];
      reply[1] = static_cast<std::uint8_t>(request[1] | (i % 16 == 0 ? 0x80 : 0));
    }
    if (i % 2 == 0 && !reply.empty()) reply = WithCrc(reply);
    const bool modbus = next() % 2 == 0;
    for (std::int32_t rx : {testing::Decode(reply, modbus), -1, 0, 1}) {
      const Verdict v = Judge(request, reply, true, modbus, rx);
      EXPECT_FALSE(v.meaning.empty());
      EXPECT_TRUE(v.outcome != Outcome::kException || modbus);
    }
  }
}

}  // namespace
}  // namespace pelk::traffic
