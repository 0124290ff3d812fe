// SPDX-License-Identifier: GPL-3.0-or-later
// The MBAP framing: requests wrapped with this connection's transaction
// IDs, every prefix of a frame sized from the length field (whole and
// split), whole frames checked and unwrapped, and the replies that do not
// answer: late ones (another transaction ID) and bad headers.
#include "protocol/mbap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <span>
#include <vector>

#include "protocol/frames.h"
#include "protocol/modbus.h"

namespace pelk::protocol {
namespace {

using Bytes = std::vector<std::uint8_t>;
using Kind = ReplyLength::Kind;

// The read of three registers from 0x006B at unit 0x11, as MODBUS
// documents it, with transaction ID 1.
Bytes DocumentedRead() {
  return MbapFraming(1).Wrap(0x11, MbReadPdu(kMbReadHolding, 0x006B, 3));
}

// Every prefix of frame is "more", with the whole length from the six
// bytes up to the length field on, and the whole frame (with a byte of the
// next one behind it too) is complete.
void ExpectSizedAtEveryPrefix(const Bytes& frame,
                              ReplyLength (*size)(std::span<const std::uint8_t>)) {
  const std::span<const std::uint8_t> whole(frame);
  for (std::size_t n = 0; n <= frame.size(); ++n) {
    SCOPED_TRACE(testing::Message() << n << " bytes");
    const ReplyLength got = size(whole.first(n));
    EXPECT_EQ(got.kind, n < frame.size() ? Kind::kNeedMore : Kind::kComplete);
    EXPECT_EQ(got.expected, n < kMbapPrefixLen ? 0 : frame.size());
  }
  Bytes more = frame;
  more.push_back(0x00);
  EXPECT_EQ(size(more), (ReplyLength{Kind::kComplete, frame.size()}));
}

const MbapFraming kFraming;

ReplyLength SizeRequest(std::span<const std::uint8_t> soFar) {
  return kFraming.ExpectedRequest(soFar);
}
ReplyLength SizeReply(std::span<const std::uint8_t> soFar) {
  return kFraming.ExpectedReply(DocumentedRead(), soFar);
}

TEST(MbapTest, NamesItsKindAndHasNoCheckByte) {
  const MbapFraming framing;
  EXPECT_EQ(framing.kind(), FramingKind::kMbap);
  EXPECT_EQ(framing.protocol(), Protocol::kModbus);
  EXPECT_FALSE(framing.HasCheck());
  EXPECT_EQ(framing.NextTransaction(), 0);
}

TEST(MbapTest, RequestsWrapCheckUnwrapAndSize) {
  struct Row {
    const char* what;
    std::uint16_t transaction;
    std::uint8_t station;
    Bytes pdu;
    const char* frame;  // as on the wire
  } rows[] = {
      {"the documented read", 1, 0x11, MbReadPdu(kMbReadHolding, 0x006B, 3),
       "00 01 00 00 00 06 11 03 00 6b 00 03"},
      {"fn 6", 2, 0x11, MbWriteRegisterPdu(1, 3), "00 02 00 00 00 06 11 06 00 01 00 03"},
      {"fn 16", 0x0102, 0x11, MbWriteRegistersPdu(1, std::vector<std::uint16_t>{0x000A, 0x0102}),
       "01 02 00 00 00 0b 11 10 00 01 00 02 04 00 0a 01 02"},
      {"fn 15", 0xff00, 1, MbWriteCoilsPdu(0x13, {true, false, true, true, false, false, true}),
       "ff 00 00 00 00 08 01 0f 00 13 00 07 01 4d"},
      {"fn 17", 0x8000, 0, MbReportServerIdPdu(), "80 00 00 00 00 02 00 11"},
      // a code without a PDU length rule: the length field sizes it anyway
      {"fn 43/14 to unit 255",
       0xffff,
       0xff,
       {0x2b, 0x0e, 0x01, 0x00},
       "ff ff 00 00 00 05 ff 2b 0e 01 00"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const MbapFraming framing(r.transaction);
    const Bytes frame = framing.Wrap(r.station, r.pdu);
    EXPECT_EQ(BytesToHex(frame), r.frame);
    EXPECT_TRUE(framing.Checks(Direction::kRequest, frame));
    const auto unwrapped = framing.Unwrap(Direction::kRequest, frame);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(unwrapped->station, r.station);
    EXPECT_EQ(Bytes(unwrapped->pdu.begin(), unwrapped->pdu.end()), r.pdu);
    const auto header = ReadMbapHeader(frame);
    ASSERT_TRUE(header);
    EXPECT_EQ(*header, (MbapHeader{r.transaction, 0, static_cast<std::uint16_t>(1 + r.pdu.size()),
                                   r.station}));
    ExpectSizedAtEveryPrefix(frame, SizeRequest);
    // a frame cut short, or with a byte of the next behind it, does not check
    EXPECT_FALSE(framing.Checks(Direction::kRequest, std::span(frame).first(frame.size() - 1)));
    Bytes longer = frame;
    longer.push_back(0x00);
    EXPECT_FALSE(framing.Checks(Direction::kRequest, longer));
  }
}

// A MODBUS PDU is at most 253 bytes: the length field 254. A longer one is
// wrapped as it is, and the reader calls it a bad header.
TEST(MbapTest, TheLongestPdu) {
  const MbapFraming framing;
  for (const std::size_t size : {253u, 254u}) {
    SCOPED_TRACE(size);
    Bytes pdu(size, 0x00);
    pdu[0] = 0x2b;  // no length rule of its own
    const Bytes frame = framing.Wrap(1, pdu);
    ASSERT_EQ(frame.size(), kMbapHeaderLen + size);
    EXPECT_EQ(ReadMbapHeader(frame)->length, size + 1);
    const bool fits = size + 1 <= kMbapMaxLength;
    EXPECT_EQ(framing.Checks(Direction::kRequest, frame), fits);
    EXPECT_EQ(framing.ExpectedRequest(frame),
              (ReplyLength{Kind::kComplete, fits ? frame.size() : kMbapPrefixLen}));
  }
}

TEST(MbapTest, TransactionIdsCountUpAndWrapToZero) {
  struct Row {
    const char* what;
    std::uint16_t first;
    std::vector<std::uint16_t> written;
  } rows[] = {
      {"from 0", 0, {0, 1, 2}},
      {"across a byte", 0x00fe, {0x00fe, 0x00ff, 0x0100}},
      {"across 65535", 65534, {65534, 65535, 0, 1}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const MbapFraming framing(r.first);
    for (const std::uint16_t want : r.written) {
      EXPECT_EQ(framing.NextTransaction(), want);
      EXPECT_EQ(ReadMbapHeader(framing.Wrap(1, MbReadPdu(kMbReadHolding, 0, 1)))->transaction,
                want);
    }
  }
}

TEST(MbapTest, RepliesSizeCheckUnwrapAndAnswer) {
  struct Row {
    const char* what;
    const char* reply;
    std::size_t pduLength;
  } rows[] = {
      {"the documented read", "00 01 00 00 00 09 11 03 06 02 2b 00 00 00 64", 8},
      {"fn 6", "00 01 00 00 00 06 11 06 00 01 00 03", 5},
      {"fn 16", "00 01 00 00 00 06 11 10 00 01 00 02", 5},
      {"fn 17", "00 01 00 00 00 05 11 11 02 2a ff", 4},
      {"an exception", "00 01 00 00 00 03 11 83 02", 2},
      {"gateway path unavailable", "00 01 00 00 00 03 11 83 0a", 2},
      {"gateway target silent", "00 01 00 00 00 03 11 83 0b", 2},
      {"fn 43/14, sized by the length alone", "00 01 00 00 00 0b 11 2b 0e 01 01 00 00 01 00 01 61",
       10},
  };
  const MbapFraming framing;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes reply = HexToBytes(r.reply);
    ExpectSizedAtEveryPrefix(reply, SizeReply);
    EXPECT_TRUE(framing.Checks(Direction::kReply, reply));
    const auto unwrapped = framing.Unwrap(Direction::kReply, reply);
    ASSERT_TRUE(unwrapped);
    EXPECT_EQ(unwrapped->station, 0x11);
    EXPECT_EQ(unwrapped->pdu.size(), r.pduLength);
    EXPECT_EQ(framing.Fits(DocumentedRead(), reply), Fit::kAnswer);
  }
}

TEST(MbapTest, TheLargestReadReply) {
  const MbapFraming framing;
  Bytes reply = {0x00, 0x01, 0x00, 0x00, 0x00, 253, 0x11, kMbReadHolding, 250};
  reply.resize(kMbapHeaderLen + 252, 0x5a);
  ExpectSizedAtEveryPrefix(reply, SizeReply);
  EXPECT_TRUE(framing.Checks(Direction::kReply, reply));
  EXPECT_EQ(DecodeRegisters(framing, reply, 125).values.size(), 125u);
}

// The register decoder takes its reply through the framing: the values of
// the documented read, and the MODBUS statuses for what is no such reply.
TEST(MbapTest, DecodesThroughTheFraming) {
  const MbapFraming framing;
  const auto read =
      DecodeRegisters(framing, HexToBytes("00 01 00 00 00 09 11 03 06 02 2b 00 00 00 64"), 3);
  EXPECT_EQ(read.status, ReplyStatus::kOk);
  EXPECT_EQ(read.values, (std::vector<std::uint16_t>{0x022b, 0x0000, 0x0064}));
  EXPECT_EQ(DecodeRegisters(framing, HexToBytes("00 01 00 00 00 03 11 83 0b"), 3).status,
            ReplyStatus::kMismatch);
  EXPECT_EQ(
      DecodeRegisters(framing, HexToBytes("00 01 00 00 00 08 11 03 06 02 2b 00 00 00"), 3).status,
      ReplyStatus::kBadCheck);
}

// What the stream holds where a reply is awaited, how it is cut into a
// frame, and how that frame stands to the request (transaction 1, unit
// 0x11, a read of one register).
TEST(MbapTest, LateRepliesAndBadHeaders) {
  const MbapFraming framing(1);
  const Bytes request = framing.Wrap(0x11, MbReadPdu(kMbReadHolding, 0x006B, 1));
  struct Row {
    const char* what;
    const char* stream;
    std::size_t frame;  // where the frame ends
    bool checks;
    Fit fit;
  } rows[] = {
      {"the answer", "00 01 00 00 00 05 11 03 02 00 fa", 11, true, Fit::kAnswer},
      {"the previous transaction ID", "00 00 00 00 00 05 11 03 02 00 fa", 11, true, Fit::kLate},
      {"a later transaction ID", "00 02 00 00 00 05 11 03 02 00 fa", 11, true, Fit::kLate},
      {"late, to another unit", "ff ff 00 00 00 05 05 03 02 00 fa", 11, true, Fit::kLate},
      {"another unit ID", "00 01 00 00 00 05 12 03 02 00 fa", 11, true, Fit::kBadHeader},
      // a header no MODBUS frame has ends at its six bytes
      {"protocol ID 1", "00 01 00 01 00 05 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      {"protocol ID 0x8000", "00 01 80 00 00 05 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      {"length 0", "00 01 00 00 00 00 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      {"length 255", "00 01 00 00 00 ff 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      {"length 300", "00 01 00 00 01 2c 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      {"length 65535", "00 01 00 00 ff ff 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      {"late and a bad header", "00 00 00 01 00 05 11 03 02 00 fa", 6, false, Fit::kBadHeader},
      // the length disagrees with the PDU: the shorter of the two ends it
      {"a length one long", "00 01 00 00 00 06 11 03 02 00 fa 00", 11, false, Fit::kBadHeader},
      {"a length one short", "00 01 00 00 00 04 11 03 02 00 fa", 10, false, Fit::kBadHeader},
      {"a length 254 for a short PDU", "00 01 00 00 00 fe 11 03 02 00 fa 00 00", 11, false,
       Fit::kBadHeader},
      {"an exception with a long length", "00 01 00 00 00 05 11 83 0b 00 00", 9, false,
       Fit::kBadHeader},
      {"the unit alone", "00 01 00 00 00 01 11 03 02", 7, false, Fit::kBadHeader},
      {"a function code without its count", "00 01 00 00 00 02 11 03 02", 8, false,
       Fit::kBadHeader},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    const Bytes stream = HexToBytes(r.stream);
    const std::span<const std::uint8_t> whole(stream);
    EXPECT_EQ(framing.ExpectedReply(request, whole), (ReplyLength{Kind::kComplete, r.frame}));
    for (std::size_t n = 0; n < r.frame; ++n) {
      EXPECT_EQ(framing.ExpectedReply(request, whole.first(n)).kind, Kind::kNeedMore) << n;
    }
    const auto frame = whole.first(r.frame);
    EXPECT_EQ(framing.Checks(Direction::kReply, frame), r.checks);
    EXPECT_EQ(framing.Fits(request, frame), r.fit);
  }
}

// A gateway that answered late: the stale reply, then the right one, in
// one stream and in any split of it; each frame is cut off by its length.
TEST(MbapTest, AStaleReplyThenTheRightOne) {
  const MbapFraming framing(65535);
  const Bytes earlier = framing.Wrap(0x11, MbReadPdu(kMbReadHolding, 0x006B, 1));
  const Bytes request = framing.Wrap(0x11, MbReadPdu(kMbReadHolding, 0x006B, 1));
  ASSERT_EQ(ReadMbapHeader(request)->transaction, 0);
  const Bytes stream =
      HexToBytes("ff ff 00 00 00 05 11 03 02 00 01 00 00 00 00 00 05 11 03 02 00 02");
  EXPECT_EQ(framing.Fits(earlier, std::span(stream).first(11)), Fit::kAnswer);
  for (std::size_t split = 0; split <= stream.size(); ++split) {
    SCOPED_TRACE(testing::Message() << "split after " << split);
    std::vector<Fit> fits;
    Bytes taken;
    std::size_t fed = 0;
    // bytes come in two pieces; a frame is taken the moment it is whole
    while (fits.size() < 3) {
      const ReplyLength l = framing.ExpectedReply(request, taken);
      if (l.kind == Kind::kComplete) {
        fits.push_back(framing.Fits(request, std::span(taken).first(l.expected)));
        taken.erase(taken.begin(), taken.begin() + static_cast<std::ptrdiff_t>(l.expected));
        continue;
      }
      if (fed == stream.size()) break;
      const std::size_t to = fed < split ? split : stream.size();
      taken.insert(taken.end(), stream.begin() + static_cast<std::ptrdiff_t>(fed),
                   stream.begin() + static_cast<std::ptrdiff_t>(to));
      fed = to;
    }
    EXPECT_EQ(fits, (std::vector<Fit>{Fit::kLate, Fit::kAnswer}));
    EXPECT_TRUE(taken.empty());
  }
}

TEST(MbapTest, UnwrapNeedsAFunctionCode) {
  const MbapFraming framing;
  for (const char* frame : {"", "00 01 00 00 00 01", "00 01 00 00 00 01 11"}) {
    SCOPED_TRACE(frame);
    EXPECT_FALSE(framing.Unwrap(Direction::kReply, HexToBytes(frame)));
    EXPECT_FALSE(framing.Checks(Direction::kReply, HexToBytes(frame)));
  }
  EXPECT_FALSE(ReadMbapHeader(HexToBytes("00 01 00 00 00 01")));
  const Bytes shortest = HexToBytes("00 01 00 00 00 02 07 83");
  const auto u = framing.Unwrap(Direction::kReply, shortest);
  ASSERT_TRUE(u);
  EXPECT_EQ(u->station, 7);
  EXPECT_EQ(BytesToHex(u->pdu), "83");
}

}  // namespace
}  // namespace pelk::protocol
