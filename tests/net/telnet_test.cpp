// SPDX-License-Identifier: GPL-3.0-or-later
// The Telnet of a network serial port: data apart from the negotiation in
// any split of the stream, IAC doubled, the options answered without loops,
// and the com-port answers read back.

#include "link/net/telnet.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace pelk::link::telnet {
namespace {

using Bytes = std::vector<std::uint8_t>;
using K = Event::Kind;

// Each case runs twice, each time through a fresh Decoder: once as a single Feed and once a byte
// per Feed. An escape or subnegotiation that is only half received must be held in the decoder
// between calls, so that both runs give the same data and the same events.
TEST(TelnetDecoder, KeepsTheDataApartInEverySplit) {
  struct Case {
    const char* what;
    Bytes in;
    Bytes data;
    // These are the events in the order the decoder emits them. A Sub event's payload is the
    // subnegotiation body after the option byte, with doubled IACs already made single.
    std::vector<Event> events;
  };
  const Case cases[] = {
      {"plain data", {0x02, 0x03, 0x00}, {0x02, 0x03, 0x00}, {}},
      {"a doubled IAC is one data byte", {0x01, kIac, kIac, 0x02}, {0x01, kIac, 0x02}, {}},
      {"negotiation amid data",
       {0x01, kIac, kDo, kComPort, 0x02, kIac, kWill, kBinary},
       {0x01, 0x02},
       {{K::kDo, kComPort, {}}, {K::kWill, kBinary, {}}}},
      {"every verb", {kIac, kWont, 1, kIac, kDont, 2}, {}, {{K::kWont, 1, {}}, {K::kDont, 2, {}}}},
      {"a com-port answer with a doubled IAC in its value",
       {kIac, kSb, kComPort, 101, 0x00, 0x00, kIac, kIac, 0x00, kIac, kSe, 0x7F},
       {0x7F},
       {{K::kSub, kComPort, {101, 0x00, 0x00, kIac, 0x00}}}},
      {"NOP and GA are dropped", {0x05, kIac, 241, 0x06, kIac, 249}, {0x05, 0x06}, {}},
      {"a subnegotiation ended by another command",
       {kIac, kSb, kComPort, 107, 0x30, kIac, kWill, kBinary, 0x09},
       {0x09},
       {{K::kSub, kComPort, {107, 0x30}}, {K::kWill, kBinary, {}}}},
  };
  for (const Case& c : cases) {
    // Whole, then a byte at a time: the same data and events.
    for (const bool split : {false, true}) {
      // A new decoder for each pass, so state left over from the whole run cannot help the split
      // one.
      Decoder d;
      Bytes data;
      std::vector<Event> events;
      if (split) {
        // With one-byte spans an IAC arrives alone, and its verb or its second IAC comes only on
        // the next call.
        for (const std::uint8_t b : c.in) d.Feed(std::span(&b, 1), data, events);
      } else {
        d.Feed(c.in, data, events);
      }
      EXPECT_EQ(data, c.data) << c.what << (split ? " (split)" : "");
      EXPECT_EQ(events, c.events) << c.what << (split ? " (split)" : "");
    }
  }
}

// A subnegotiation body of 10000 bytes with no early IAC SE. The payload stops growing at
// kMaxSubnegotiation and the excess is dropped. The closing IAC SE still yields one event, and the
// 0x01 after it is plain data again.
TEST(TelnetDecoder, ABoundlessSubnegotiationIsCut) {
  Decoder d;
  Bytes data;
  std::vector<Event> events;
  Bytes in = {kIac, kSb, kComPort};
  in.insert(in.end(), 10000, 0x41);
  in.insert(in.end(), {kIac, kSe, 0x01});
  d.Feed(in, data, events);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].payload.size(), kMaxSubnegotiation);
  EXPECT_EQ(data, Bytes{0x01});
}

// Escape doubles every IAC in data, including runs of them, so the two adjacent IACs come out as
// four.
TEST(TelnetEncode, DoublesIacAndFramesTheComPortCommands) {
  EXPECT_EQ(Escape(Bytes{0x01, kIac, 0x02, kIac, kIac}),
            (Bytes{0x01, kIac, kIac, 0x02, kIac, kIac, kIac, kIac}));
  // The rate goes out as four bytes after code 1, most significant byte first: 19200 is
  // 0x00004B00.
  EXPECT_EQ(SetBaudRate(19200), (Bytes{kIac, kSb, kComPort, 1, 0x00, 0x00, 0x4B, 0x00, kIac, kSe}));
  // 0xFF in a value is doubled: 65535 baud.
  EXPECT_EQ(SetBaudRate(65535),
            (Bytes{kIac, kSb, kComPort, 1, 0x00, 0x00, kIac, kIac, kIac, kIac, kIac, kSe}));
  // ComPort wraps any code and value bytes in IAC SB, the option, and IAC SE. Here kSetParity
  // comes out as 3, and kParityEven as 3.
  EXPECT_EQ(ComPort(kSetParity, Bytes{kParityEven}), (Bytes{kIac, kSb, kComPort, 3, 3, kIac, kSe}));
}

// One Options object carries its state through all the steps, so each expected answer depends on
// the steps before it. A request that matches the current state gets no reply, one that changes it
// gets the matching verb back, and an option outside those offered is refused.
TEST(TelnetOptions, AnswersOnlyChangesAndRefusesTheUnknown) {
  Options o;
  // Offer sends WILL for the com-port, binary and suppress-go-ahead options and DO for binary and
  // suppress-go-ahead. It records them as requested, so the server's agreeing answers are not
  // echoed back.
  EXPECT_EQ(o.Offer(), (Bytes{kIac, kWill, kComPort, kIac, kWill, kBinary, kIac, kWill,
                              kSuppressGoAhead, kIac, kDo, kBinary, kIac, kDo, kSuppressGoAhead}));
  struct Step {
    Event::Kind kind;
    std::uint8_t option;
    Bytes answer;
  };
  const Step steps[] = {
      {K::kDo, kComPort, {}},  // the answer to the offer
      {K::kDo, kComPort, {}},  // already on
      {K::kWill, kBinary, {}},
      {K::kDo, kBinary, {}},
      {K::kDo, 24, {kIac, kWont, 24}},   // terminal type: refused
      {K::kWill, 1, {kIac, kDont, 1}},   // the server's echo: refused
      {K::kWont, kSuppressGoAhead, {}},  // the answer to DO
      {K::kWill, kSuppressGoAhead, {kIac, kDo, kSuppressGoAhead}},
      {K::kWill, kSuppressGoAhead, {}},
      {K::kWont, kSuppressGoAhead, {kIac, kDont, kSuppressGoAhead}},
      {K::kDont, kBinary, {kIac, kWont, kBinary}},
      {K::kDont, kBinary, {}},
      {K::kDo, kBinary, {kIac, kWill, kBinary}},
  };
  for (const Step& s : steps) {
    // These steps pass an empty payload, since only the verb and the option bear on the answer.
    EXPECT_EQ(o.Answer({s.kind, s.option, {}}), s.answer)
        << static_cast<int>(s.kind) << " " << static_cast<int>(s.option);
  }
  // After the steps, the com-port option and binary in both directions are on: the DONT BINARY was
  // reversed by the last DO BINARY.
  EXPECT_TRUE(o.comPort());
  EXPECT_TRUE(o.binaryIn());
  EXPECT_TRUE(o.binaryOut());
  // A com-port subnegotiation, here a rate answer, produces no negotiation bytes.
  EXPECT_EQ(o.Answer({K::kSub, kComPort, {101, 0, 0, 0x25, 0x80}}), Bytes{});
}

// The server's DONT to our pending WILL COM-PORT is taken as the answer to the offer. No reply
// goes back, which keeps the two sides from looping, and the option stays off.
TEST(TelnetOptions, ARefusedOfferIsNotAnswered) {
  Options o;
  o.Offer();
  EXPECT_EQ(o.Answer({K::kDont, kComPort, {}}), Bytes{});
  EXPECT_FALSE(o.comPort());
}

// Only a com-port subnegotiation whose first byte is a server answer code, with a value of the
// right size, is read. The returned code is the client command it answers (101 gives
// kSetBaudRate), and the value is the bytes after it, most significant byte first.
TEST(TelnetComPort, ReadsTheServersAnswers) {
  struct Case {
    Event event;
    // nullopt means ReadComPortAnswer must reject the event.
    std::optional<std::uint8_t> code;
    std::uint32_t value;
  };
  const Case cases[] = {
      {{K::kSub, kComPort, {101, 0x00, 0x00, 0x4B, 0x00}}, kSetBaudRate, 19200},
      {{K::kSub, kComPort, {102, 8}}, kSetDataSize, 8},
      {{K::kSub, kComPort, {103, 3}}, kSetParity, 3},
      {{K::kSub, kComPort, {104, 2}}, kSetStopSize, 2},
      {{K::kSub, kComPort, {105, 8}}, kSetControl, 8},
      {{K::kSub, kComPort, {101, 0x4B, 0x00}}, std::nullopt, 0},  // too short a rate
      {{K::kSub, kComPort, {102}}, std::nullopt, 0},
      {{K::kSub, kComPort, {1, 0, 0, 0x4B, 0}}, std::nullopt, 0},  // a client's command
      {{K::kSub, kComPort, {107, 0x30}}, std::nullopt, 0},         // modem state
      {{K::kSub, kBinary, {101, 0, 0, 0x4B, 0}}, std::nullopt, 0},
      {{K::kWill, kComPort, {}}, std::nullopt, 0},
      {{K::kSub, kComPort, {}}, std::nullopt, 0},
  };
  for (const Case& c : cases) {
    const std::optional<ComPortAnswer> a = ReadComPortAnswer(c.event);
    // ASSERT ends the test on a mismatch, so the dereferences of a and c.code below run only when
    // both hold a value.
    ASSERT_EQ(a.has_value(), c.code.has_value()) << c.event.payload.size();
    if (!a) continue;
    EXPECT_EQ(a->code, *c.code);
    EXPECT_EQ(a->value, c.value);
  }
}

}  // namespace
}  // namespace pelk::link::telnet
