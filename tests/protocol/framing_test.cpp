// SPDX-License-Identifier: GPL-3.0-or-later
// Where a reply ends: each whole reply is fed a byte at a time, and every
// prefix must say "more" (with the length once its deciding bytes are in)
// until the last byte, then "complete"; and the echo check.
#include "protocol/framing.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <optional>
#include <vector>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "tests/support/rtu_frames.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = ReplyLength::Kind;

Bytes Frame7(char letter) {
  std::array<std::uint8_t, kFrame7Len> f{};
  BuildFrame7(f, letter, 2, 128, 0);
  return {f.begin(), f.end()};
}

// The length of the reply to request in the framing the request was written
// in: the tables' seven-byte requests come from Frame7, every other is RTU.
ReplyLength ExpectedReply(const Bytes& request, std::span<const std::uint8_t> soFar) {
  const Framing& framing = request.size() == kFrame7Len ? SevenByteFraming() : RtuFraming();
  return framing.ExpectedReply(request, soFar);
}

// A good-CRC read reply of function fn carrying count data bytes.
Bytes ReadReply(std::uint8_t fn, std::uint8_t count) {
  Bytes r = {0x02, fn, count};
  r.resize(3 + count, 0x5A);
  return WithCrc(r);
}

TEST(ExpectedReplyTest, EveryPrefixOfAWholeReply) {
  const Bytes read3 = MbReadRequest(2, kMbReadHolding, 128, 1);
  struct Row {
    const char* what;
    Bytes request;
    Bytes reply;
    std::size_t decidedAt;  // prefix length from which the length is known
  } rows[] = {
      {"R", Frame7('R'), HexToBytes("00 52 02 00 80 00 fa ce"), 0},
      {"r", Frame7('r'), HexToBytes("00 72 02 00 80 00 fa ee"), 0},
      {"fn 1", MbReadRequest(2, kMbReadCoils, 0, 8), ReadReply(kMbReadCoils, 1), 3},
      {"fn 2", MbReadRequest(2, kMbReadDiscreteInputs, 0, 8), ReadReply(kMbReadDiscreteInputs, 1),
       3},
      {"the documented read", read3, HexToBytes("02 03 02 00 fa 7c 07"), 3},
      {"fn 3, no registers", read3, ReadReply(kMbReadHolding, 0), 3},
      {"fn 3, 125 registers: 255 bytes", MbReadRequest(2, kMbReadHolding, 0, 125),
       ReadReply(kMbReadHolding, 250), 3},
      {"fn 3, the largest count", read3, ReadReply(kMbReadHolding, 255), 3},
      {"fn 4", MbReadRequest(2, kMbReadInput, 0, 2), ReadReply(kMbReadInput, 4), 3},
      {"fn 5", MbWriteCoilRequest(2, 3, true), MbWriteCoilRequest(2, 3, true), 2},
      {"fn 6", MbWriteRegisterRequest(2, 102, 2), MbWriteRegisterRequest(2, 102, 2), 2},
      {"fn 15", MbWriteCoilsRequest(2, 0, {true, false}), WithCrc({0x02, 0x0f, 0, 0, 0, 2}), 2},
      {"fn 16", MbWriteRegistersRequest(2, 102, std::vector<std::uint16_t>{1, 2}),
       WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x02}), 2},
      {"fn 17", MbReportServerIdRequest(2), WithCrc({0x02, 0x11, 0x03, 0x2a, 0xff, 0x01}), 3},
      {"fn 17, no data", MbReportServerIdRequest(2), WithCrc({0x02, 0x11, 0x00}), 3},
      {"the documented exception", read3, HexToBytes("02 83 02 30 f1"), 2},
      {"an exception to fn 17", MbReportServerIdRequest(2), WithCrc({0x02, 0x91, 0x01}), 2},
      {"bit 7 of any code", read3, WithCrc({0x02, 0xff, 0x01}), 2},
      // the reply's own function code rules, whatever was asked
      {"a write's echo to a read", read3, MbWriteRegisterRequest(2, 102, 2), 2},
      {"a read reply to a write", MbWriteRegisterRequest(2, 102, 2), ReadReply(kMbReadHolding, 2),
       3},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const std::span<const std::uint8_t> reply(r.reply);
    for (std::size_t n = 0; n <= reply.size(); ++n) {
      SCOPED_TRACE(testing::Message() << n << " bytes");
      const ReplyLength got = ExpectedReply(r.request, reply.first(n));
      const ReplyLength want = {n < reply.size() ? Kind::kNeedMore : Kind::kComplete,
                                n < r.decidedAt ? 0 : reply.size()};
      EXPECT_EQ(got.kind, want.kind);
      EXPECT_EQ(got.expected, want.expected);
    }
    // bytes beyond the length are for the judge to see
    Bytes more = r.reply;
    more.push_back(0x00);
    EXPECT_EQ(ExpectedReply(r.request, more), (ReplyLength{Kind::kComplete, reply.size()}));
  }
}

TEST(ExpectedReplyTest, WhatTheTableCannotKnowOrNeverAwaits) {
  const Bytes read3 = MbReadRequest(2, kMbReadHolding, 128, 1);
  struct Row {
    const char* what;
    Bytes request;
    Bytes soFar;
    ReplyLength expected;
  } rows[] = {
      // the seven-byte writes: nothing is read after them
      {"M", Frame7('M'), {}, {Kind::kComplete, 0}},
      {"W", Frame7('W'), {}, {Kind::kComplete, 0}},
      {"w", Frame7('w'), {}, {Kind::kComplete, 0}},
      {"M, bytes anyway", Frame7('M'), {0x00, 0x4d}, {Kind::kComplete, 0}},
      {"an unknown letter", Frame7('X'), {}, {Kind::kComplete, 0}},
      // MODBUS codes without a rule: end by silence
      {"fn 0", read3, {0x02, 0x00}, {Kind::kUnknown, 0}},
      {"fn 7", read3, {0x02, 0x07, 0x00}, {Kind::kUnknown, 0}},
      {"fn 43", read3, {0x02, 0x2b}, {Kind::kUnknown, 0}},
      {"fn 127", read3, {0x02, 0x7f}, {Kind::kUnknown, 0}},
      // not yet decided
      {"MODBUS, nothing yet", read3, {}, {Kind::kNeedMore, 0}},
      {"MODBUS, the station alone", read3, {0x02}, {Kind::kNeedMore, 0}},
      {"fn 3 without its count", read3, {0x02, 0x03}, {Kind::kNeedMore, 0}},
      {"fn 17 without its count", MbReportServerIdRequest(2), {0x02, 0x11}, {Kind::kNeedMore, 0}},
      // a four-byte request is MODBUS (function 17), never seven-byte
      {"fn 17 with its count",
       MbReportServerIdRequest(2),
       {0x02, 0x11, 0x03},
       {Kind::kNeedMore, 8}},
      {"no request at all", {}, {0x02, 0x06}, {Kind::kNeedMore, 8}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    EXPECT_EQ(ExpectedReply(r.request, r.soFar), r.expected);
  }
}

TEST(FramingTest, EachFramingNamesItsProtocol) {
  EXPECT_EQ(RtuFraming().kind(), FramingKind::kRtu);
  EXPECT_EQ(RtuFraming().protocol(), Protocol::kModbus);
  EXPECT_EQ(SevenByteFraming().kind(), FramingKind::kSevenByte);
  EXPECT_EQ(SevenByteFraming().protocol(), Protocol::kSevenByte);
  EXPECT_EQ(&LineFraming(Protocol::kModbus), &RtuFraming());
  EXPECT_EQ(&LineFraming(Protocol::kSevenByte), &SevenByteFraming());
  // A sampling run's header names the protocol by what its frames went in.
  EXPECT_EQ(RunHeaderLabel(FramingKind::kSevenByte), "seven-byte");
  EXPECT_EQ(RunHeaderLabel(FramingKind::kRtu), "MODBUS RTU");
  EXPECT_EQ(RunHeaderLabel(FramingKind::kMbap), "MODBUS TCP");
}

// The documented frames, each wrapped from its station and PDU, checked and
// unwrapped back; every prefix of a request is sized as "more" with its
// length once known, the whole one as complete; and any one byte changed
// fails the check.
TEST(FramingTest, WrapCheckUnwrapAndSizeRequests) {
  struct Row {
    const char* what;
    const Framing& framing;
    std::uint8_t station;
    Bytes pdu;
    const char* frame;      // as on the line
    std::size_t decidedAt;  // prefix length from which the length is known
  } rows[] = {
      {"the catalogue read", RtuFraming(), 2, MbReadPdu(kMbReadHolding, 128, 1),
       "02 03 00 80 00 01 85 d1", 2},
      {"fn 6", RtuFraming(), 2, MbWriteRegisterPdu(102, 2), "02 06 00 66 00 02 e8 27", 2},
      {"fn 16", RtuFraming(), 2, MbWriteRegistersPdu(102, std::vector<std::uint16_t>{1, 2}),
       "02 10 00 66 00 02 04 00 01 00 02 aa e8", 7},
      {"fn 15", RtuFraming(), 2, MbWriteCoilsPdu(0, {true, false, true, true}),
       "02 0f 00 00 00 04 01 0d bf 46", 7},
      {"fn 17", RtuFraming(), 2, MbReportServerIdPdu(), "02 11 c0 dc", 2},
      {"R", SevenByteFraming(), 2, {'R', 0x00, 0x80, 0x00, 0x00}, "52 02 00 80 00 00 d4", 0},
      {"W", SevenByteFraming(), 2, {'W', 0x00, 0x66, 0x01, 0x2c}, "57 02 00 66 01 2c ec", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes frame = r.framing.Wrap(r.station, r.pdu);
    EXPECT_EQ(BytesToHex(frame), r.frame);
    EXPECT_TRUE(r.framing.Checks(Direction::kRequest, frame));
    const auto unwrapped = r.framing.Unwrap(Direction::kRequest, frame);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(unwrapped->station, r.station);
    if (r.framing.kind() == FramingKind::kRtu) {
      EXPECT_EQ(Bytes(unwrapped->pdu.begin(), unwrapped->pdu.end()), r.pdu);
    } else {
      // The seven-byte PDU is the frame less its checksum.
      EXPECT_EQ(unwrapped->pdu.size(), kFrame7Len - 1);
    }
    const std::span<const std::uint8_t> whole(frame);
    for (std::size_t n = 0; n <= frame.size(); ++n) {
      SCOPED_TRACE(::testing::Message() << n << " bytes");
      const ReplyLength got = r.framing.ExpectedRequest(whole.first(n));
      EXPECT_EQ(got.kind, n < frame.size() ? Kind::kNeedMore : Kind::kComplete);
      EXPECT_EQ(got.expected, n < r.decidedAt ? 0 : frame.size());
      if (n < frame.size()) {
        EXPECT_FALSE(r.framing.Checks(Direction::kRequest, whole.first(n)));
      }
    }
    for (std::size_t i = 0; i < frame.size(); ++i) {
      Bytes bad = frame;
      bad[i] ^= 0x10;
      EXPECT_FALSE(r.framing.Checks(Direction::kRequest, bad)) << "byte " << i;
    }
  }
}

TEST(FramingTest, RepliesCheckAndUnwrap) {
  struct Row {
    const char* what;
    const Framing& framing;
    const char* reply;
    bool checks;
    std::optional<std::uint8_t> station;  // where the frame holds one
    std::size_t pduLength;
  } rows[] = {
      {"fn 3", RtuFraming(), "02 03 02 00 fa 7c 07", true, 2, 4},
      {"an exception", RtuFraming(), "02 83 02 30 f1", true, 2, 2},
      {"a bad CRC", RtuFraming(), "02 03 02 00 fa 7c 08", false, 2, 4},
      {"station and CRC alone", RtuFraming(), "02 c1 01", false, std::nullopt, 0},
      {"R", SevenByteFraming(), "00 52 02 00 80 00 fa ce", true, 2, 7},
      {"R, a bad checksum", SevenByteFraming(), "00 52 02 00 80 00 fa cf", false, 2, 7},
      {"R, one byte short", SevenByteFraming(), "00 52 02 00 80 00 fa", false, std::nullopt, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes reply = HexToBytes(r.reply);
    EXPECT_EQ(r.framing.Checks(Direction::kReply, reply), r.checks);
    const auto unwrapped = r.framing.Unwrap(Direction::kReply, reply);
    ASSERT_EQ(unwrapped.has_value(), r.station.has_value());
    if (unwrapped) {
      EXPECT_EQ(unwrapped->station, *r.station);
      EXPECT_EQ(unwrapped->pdu.size(), r.pduLength);
    }
  }
}

TEST(CheckEchoTest, Cases) {
  const Bytes written = {0x02, 0x03, 0x00, 0x80};
  struct Row {
    const char* what;
    Bytes written;
    Bytes received;
    Echo echo;
  } rows[] = {
      {"whole echo, then the reply", written, {0x02, 0x03, 0x00, 0x80, 0x02, 0x03}, Echo::kOk},
      {"whole echo alone", written, written, Echo::kOk},
      {"nothing heard", written, {}, Echo::kMissing},
      {"part of it", written, {0x02, 0x03}, Echo::kMissing},
      {"all but the last byte", written, {0x02, 0x03, 0x00}, Echo::kMissing},
      {"the first byte wrong", written, {0x82, 0x03, 0x00, 0x80}, Echo::kDiffers},
      {"the last byte wrong", written, {0x02, 0x03, 0x00, 0x81, 0x02}, Echo::kDiffers},
      {"a wrong byte in what came", written, {0x02, 0x13}, Echo::kDiffers},
      {"the reply without the echo", written, {0x02, 0x03, 0x02, 0x00, 0xfa}, Echo::kDiffers},
      {"no echo awaited", {}, {0x02}, Echo::kOk},
  };
  for (const Row& r : rows) EXPECT_EQ(CheckEcho(r.written, r.received), r.echo) << r.what;
}

}  // namespace
}  // namespace pelk::protocol
