// SPDX-License-Identifier: GPL-3.0-or-later
// How exchanges are judged: one table per protocol, each row judged by itself
// and again through the record, which must store what it was given.
#include "traffic/judge.h"

#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "protocol/framing.h"
#include "protocol/modbus.h"
#include "protocol/names.h"
#include "tests/support/rtu_frames.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/record.h"
#include "traffic/writers.h"

namespace pelk::traffic {
namespace {

using protocol::WithCrc;
using testing::Bytes;
using testing::Frame7;
using testing::Judge;
using testing::Reply7;

// One table row. A row is checked by itself, then again through a fresh record. awaited defaults
// to true, so only the write rows give a seventh value (false), and those rows expect "not
// awaited".
struct Row {
  const char* what;
  Bytes request;
  Bytes reply;
  bool modbus;  // the reply goes through the MODBUS decoder
  // outcome is the text OutcomeText gives for the stored entry, such as "ok", "bad check" or
  // "exception 2". meaning is the full expected meaning string, request first.
  const char* outcome;
  const char* meaning;
  bool awaited = true;
};

// Judges a row directly, then adds the same exchange to a new Record. The stored entry must show
// the expected outcome and meaning, agree with the direct verdict, and keep the request and reply
// bytes as given.
void Check(const Row& r) {
  // Every row of a table runs inside one test, so the row's label is attached to any failure it
  // causes.
  SCOPED_TRACE(r.what);
  // rx is the decoder's own answer for this reply under the row's protocol flag, so the direct
  // verdict and the record see the same decoder result.
  const std::int32_t rx = testing::Decode(r.reply, r.modbus);
  // The direct verdict, which the entry the record stores must later equal in outcome and meaning.
  const Verdict v = Judge(r.request, r.reply, r.awaited, r.modbus, rx);

  // A new record per row, so no earlier entry can affect this one.
  Record record;
  // The two times 1000 and 1032 differ by 32, the response time the entry must show whenever a
  // reply came.
  Exchange x = testing::Awaited(r.request, r.reply, r.modbus, 1000, 1032);
  // Set after the exchange is built, so the write rows reach the record as not awaited.
  x.awaited = r.awaited;
  // AddExchange judges the exchange itself and returns the stored entry, which is read back here.
  const Entry& e = record.AddExchange(x);
  EXPECT_EQ(OutcomeText(e), r.outcome);
  EXPECT_EQ(e.meaning, r.meaning);
  // The record's judgement must match Judge called with the same bytes and the same rx.
  EXPECT_EQ(e.outcome, v.outcome);
  EXPECT_EQ(e.meaning, v.meaning);
  // Bytes are compared as hex text, so a mismatch prints the bytes.
  EXPECT_EQ(protocol::BytesToHex(e.request()), protocol::BytesToHex(r.request));
  EXPECT_EQ(protocol::BytesToHex(e.reply()), protocol::BytesToHex(r.reply));
  // With no reply there is no response time at all, not zero. With a reply it is 1032 − 1000 = 32.
  if (r.reply.empty()) {
    EXPECT_FALSE(e.responseMs);
  } else {
    EXPECT_EQ(e.responseMs, 32);
  }
}

TEST(JudgeTest, SevenByte) {
  // read128 is the request the rows expect to read as "R id 2 reg 128". reply250 is its eight-byte
  // reply, judged ok with the value 250.
  const Bytes read128 = protocol::HexToBytes("52 02 00 80 00 00 d4");
  const Bytes reply250 = protocol::HexToBytes("00 52 02 00 80 00 fa ce");
  // In these rows a seven-byte request gets an eight-byte reply. The first reply byte is ignored
  // (ff still passes), and trailing bytes after the checksum are ignored. Seven bytes are "too
  // short". On every failure the meaning names only the request. A reply that differs from the
  // request in letter, device, or either register byte "answers another request", and the meaning
  // adds what the reply echoes. The last two rows judge seven-byte frames while replies go through
  // the MODBUS decoder.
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
  // EXPECT checks do not stop the loop, so one run reports every failing row.
  for (const Row& r : rows) Check(r);
}

TEST(JudgeTest, Modbus) {
  // read128 is written in full, CRC included. The other frames list their bytes without a CRC and
  // let WithCrc seal them.
  const Bytes read128 = protocol::HexToBytes("02 03 00 80 00 01 85 d1");
  const Bytes read128x2 = WithCrc({0x02, 0x03, 0x00, 0x80, 0x00, 0x02});
  const Bytes write6 = WithCrc({0x02, 0x06, 0x00, 0x66, 0x00, 0x02});
  // A function 16 request for two registers at 102; the rows expect its meaning to list the values
  // as "← 1 2".
  const Bytes write16 = WithCrc({0x02, 0x10, 0x00, 0x66, 0x00, 0x02, 0x04, 0x00, 0x01, 0x00, 0x02});
  // A reply of 32 bytes that is good on its own, then more: only what fits
  // the receive buffer reaches the decoder.
  Bytes longReply = {0x02, 0x03, 27};
  // Three header bytes whose byte count says 27, padded with zeros to 30, so the CRC brings the
  // reply to 32 bytes. 27 data bytes are read as 13 whole registers, the "×13" in the row below.
  longReply.resize(30, 0x00);
  longReply = WithCrc(longReply);
  // The 32 good bytes plus three stray ones. The row expects the decoded 13-register reply to be
  // echoed, not a CRC failure over all 35 bytes.
  const Bytes longReplyThenMore = [&] {
    Bytes b = longReply;
    b.insert(b.end(), {0x11, 0x22, 0x33});
    return b;
  }();
  // A wrong CRC, or a lone byte with no CRC, is "bad check". A good CRC over fewer bytes than the
  // function or byte count needs is "too short". A good reply plus one stray byte is also "bad
  // check", since the extra byte lies inside the bytes the CRC covers. An exception reply yields
  // "exception N"; the meaning adds the code's name where one is known (2 → illegal data address)
  // and leaves it out for 12. Good replies whose station, function, count, address or value differ
  // from the request "answer another request".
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
  // Same per-row check as the seven-byte table.
  for (const Row& r : rows) Check(r);
}

// The functions beyond the form's three, short enough for the form's path,
// so each row is also judged through the record.
TEST(JudgeTest, ModbusFunctions) {
  using protocol::MbReadRequest;
  // The builders make requests for the functions beyond 3, 6 and 16. Their meanings say "bit" for
  // functions 1 and 2, "coil" for 5 and 15, and "reg" for 4.
  const Bytes coils8 = MbReadRequest(2, protocol::kMbReadCoils, 0, 8);
  const Bytes inputs10 = MbReadRequest(2, protocol::kMbReadDiscreteInputs, 16, 10);
  const Bytes input2 = MbReadRequest(2, protocol::kMbReadInput, 10, 2);
  const Bytes coilOn = protocol::MbWriteCoilRequest(2, 3, true);
  const Bytes coilOff = protocol::MbWriteCoilRequest(2, 3, false);
  const Bytes coils4 = protocol::MbWriteCoilsRequest(2, 0, {true, false, true, true});
  // The function 17 request carries only the station, so its meaning is just "fn 17 id 2".
  const Bytes serverId = protocol::MbReportServerIdRequest(2);
  // Bits are listed from the lowest bit of each byte. For example, 0x05 is 00000101, giving "1 0 1
  // 0 0 0 0 0". For fn 2, 0xff then 0x02 gives eight ones, then the low two bits of 0x02, "0 1".
  // For fn 4, registers are big-endian and signed: 0x41 0x48 is 65·256+72 = 16712, and 0xff38 is
  // 65336−65536 = −200. A coil value other than on or off is shown in hex (← 0x1234). A fn 1 reply
  // with byte count 2 echoes ×16 bits, because a count is read from the reply as whole bytes.
  const Row rows[] = {
      // ok
      {"fn 1", coils8, WithCrc({0x02, 0x01, 0x01, 0x05}), true, "ok",
       "fn 1 id 2 bit 0 ×8 → 1 0 1 0 0 0 0 0"},
      {"fn 1, nine bits in two bytes", MbReadRequest(2, 1, 0, 9),
       WithCrc({0x02, 0x01, 0x02, 0x05, 0x01}), true, "ok",
       "fn 1 id 2 bit 0 ×9 → 1 0 1 0 0 0 0 0 1"},
      {"fn 2", inputs10, WithCrc({0x02, 0x02, 0x02, 0xff, 0x02}), true, "ok",
       "fn 2 id 2 bit 16 ×10 → 1 1 1 1 1 1 1 1 0 1"},
      {"fn 4", input2, WithCrc({0x02, 0x04, 0x04, 0x00, 0x00, 0x41, 0x48}), true, "ok",
       "fn 4 id 2 reg 10 ×2 → 0 16712"},
      {"fn 4 signed", MbReadRequest(2, 4, 10, 1), WithCrc({0x02, 0x04, 0x02, 0xff, 0x38}), true,
       "ok", "fn 4 id 2 reg 10 ×1 → -200"},
      {"fn 5 on", coilOn, coilOn, true, "ok", "fn 5 id 2 coil 3 ← 1"},
      {"fn 5 off", coilOff, coilOff, true, "ok", "fn 5 id 2 coil 3 ← 0"},
      {"fn 15", coils4, WithCrc({0x02, 0x0f, 0x00, 0x00, 0x00, 0x04}), true, "ok",
       "fn 15 id 2 coil 0 ×4 written"},
      {"fn 17", serverId, WithCrc({0x02, 0x11, 0x03, 0x2a, 0xff, 0x01}), true, "ok",
       "fn 17 id 2 → 2a ff 01"},
      {"fn 17, no data", serverId, WithCrc({0x02, 0x11, 0x00}), true, "ok", "fn 17 id 2"},
      // what was asked, when nothing came
      {"silence after 1", coils8, {}, true, "no reply", "fn 1 id 2 bit 0 ×8"},
      {"silence after 5", coilOn, {}, true, "no reply", "fn 5 id 2 coil 3 ← 1"},
      {"a coil value the device refuses",
       WithCrc({0x02, 0x05, 0x00, 0x03, 0x12, 0x34}),
       {},
       true,
       "no reply",
       "fn 5 id 2 coil 3 ← 0x1234"},
      {"silence after 15", coils4, {}, true, "no reply", "fn 15 id 2 coil 0 ×4 ← 1 0 1 1"},
      {"silence after 17", serverId, {}, true, "no reply", "fn 17 id 2"},
      // exceptions
      {"fn 1 exception", coils8, WithCrc({0x02, 0x81, 0x02}), true, "exception 2",
       "fn 1 id 2 bit 0 ×8 → exception 2 (illegal data address)"},
      {"fn 4 exception", input2, WithCrc({0x02, 0x84, 0x04}), true, "exception 4",
       "fn 4 id 2 reg 10 ×2 → exception 4 (server device failure)"},
      {"fn 5 exception", coilOn, WithCrc({0x02, 0x85, 0x03}), true, "exception 3",
       "fn 5 id 2 coil 3 ← 1 → exception 3 (illegal data value)"},
      {"fn 15 exception", coils4, WithCrc({0x02, 0x8f, 0x06}), true, "exception 6",
       "fn 15 id 2 coil 0 ×4 ← 1 0 1 1 → exception 6 (server device busy)"},
      {"fn 17 exception", serverId, WithCrc({0x02, 0x91, 0x01}), true, "exception 1",
       "fn 17 id 2 → exception 1 (illegal function)"},
      // bad check
      {"fn 1 wrong CRC", coils8, protocol::HexToBytes("02 01 01 05 91 8f"), true, "bad check",
       "fn 1 id 2 bit 0 ×8"},
      {"fn 5 echo cut on the line", coilOn, Bytes(coilOn.begin(), coilOn.end() - 1), true,
       "bad check", "fn 5 id 2 coil 3 ← 1"},
      {"fn 17 wrong CRC", serverId, protocol::HexToBytes("02 11 00 00 00"), true, "bad check",
       "fn 17 id 2"},
      // too short: a good CRC over fewer bytes than announced
      {"fn 1 count beyond the reply", coils8, WithCrc({0x02, 0x01, 0x02, 0x05}), true, "too short",
       "fn 1 id 2 bit 0 ×8"},
      {"fn 4 count beyond the reply", input2, WithCrc({0x02, 0x04, 0x04, 0x00, 0x00}), true,
       "too short", "fn 4 id 2 reg 10 ×2"},
      {"fn 5 cut", coilOn, WithCrc({0x02, 0x05, 0x00, 0x03}), true, "too short",
       "fn 5 id 2 coil 3 ← 1"},
      {"fn 15 cut", coils4, WithCrc({0x02, 0x0f, 0x00, 0x00, 0x00}), true, "too short",
       "fn 15 id 2 coil 0 ×4 ← 1 0 1 1"},
      {"fn 17 cut", serverId, WithCrc({0x02, 0x11, 0x03, 0x2a}), true, "too short", "fn 17 id 2"},
      {"fn 17 exception without its code", serverId, WithCrc({0x02, 0x91}), true, "too short",
       "fn 17 id 2"},
      // answers another request
      {"fn 1, more bytes than asked", coils8, WithCrc({0x02, 0x01, 0x02, 0x05, 0x00}), true,
       "answers another request",
       "fn 1 id 2 bit 0 ×8; reply echoes fn 1 id 2 ×16 → 1 0 1 0 0 0 0 0 0 0 0 0 0 0 0 0"},
      {"fn 1, fewer bytes than asked", MbReadRequest(2, 1, 0, 9), WithCrc({0x02, 0x01, 0x01, 0x05}),
       true, "answers another request",
       "fn 1 id 2 bit 0 ×9; reply echoes fn 1 id 2 ×8 → 1 0 1 0 0 0 0 0"},
      {"fn 2 reply to fn 1", coils8, WithCrc({0x02, 0x02, 0x01, 0x05}), true,
       "answers another request",
       "fn 1 id 2 bit 0 ×8; reply echoes fn 2 id 2 ×8 → 1 0 1 0 0 0 0 0"},
      {"fn 3 reply to fn 4", input2, WithCrc({0x02, 0x03, 0x04, 0x00, 0x00, 0x41, 0x48}), true,
       "answers another request", "fn 4 id 2 reg 10 ×2; reply echoes fn 3 id 2 ×2 → 0 16712"},
      {"fn 4, another count", input2, WithCrc({0x02, 0x04, 0x02, 0x00, 0x07}), true,
       "answers another request", "fn 4 id 2 reg 10 ×2; reply echoes fn 4 id 2 ×1 → 7"},
      {"fn 4 from another station", input2, WithCrc({0x03, 0x04, 0x04, 0x00, 0x00, 0x41, 0x48}),
       true, "answers another request", "fn 4 id 2 reg 10 ×2; reply echoes fn 4 id 3 ×2 → 0 16712"},
      {"fn 5, another coil", coilOn, protocol::MbWriteCoilRequest(2, 4, true), true,
       "answers another request", "fn 5 id 2 coil 3 ← 1; reply echoes fn 5 id 2 coil 4 ← 1"},
      {"fn 5, the other value", coilOn, coilOff, true, "answers another request",
       "fn 5 id 2 coil 3 ← 1; reply echoes fn 5 id 2 coil 3 ← 0"},
      {"fn 15, another quantity", coils4, WithCrc({0x02, 0x0f, 0x00, 0x00, 0x00, 0x05}), true,
       "answers another request",
       "fn 15 id 2 coil 0 ×4 ← 1 0 1 1; reply echoes fn 15 id 2 coil 0 ×5 written"},
      {"fn 15, another address", coils4, WithCrc({0x02, 0x0f, 0x00, 0x01, 0x00, 0x04}), true,
       "answers another request",
       "fn 15 id 2 coil 0 ×4 ← 1 0 1 1; reply echoes fn 15 id 2 coil 1 ×4 written"},
      {"fn 17 from another station", serverId, WithCrc({0x05, 0x11, 0x01, 0xff}), true,
       "answers another request", "fn 17 id 2; reply echoes fn 17 id 5 → ff"},
      {"fn 6 reply to fn 17", serverId, WithCrc({0x02, 0x06, 0x00, 0x66, 0x00, 0x02}), true,
       "answers another request", "fn 17 id 2; reply echoes fn 6 id 2 reg 102 ← 2"},
      {"fn 17 reply to fn 3", protocol::HexToBytes("02 03 00 80 00 01 85 d1"),
       WithCrc({0x02, 0x11, 0x01, 0xff}), true, "answers another request",
       "fn 3 id 2 reg 128 ×1; reply echoes fn 17 id 2 → ff"},
      {"a seven-byte reply to fn 17", serverId, Reply7('R', 2, 128, 250), false,
       "answers another request", "fn 17 id 2; reply echoes R id 2 reg 128 → 250"},
  };
  // Each row is judged through the record as well as directly.
  for (const Row& r : rows) Check(r);
}

// The fast exchange decodes the whole reply and says so: long replies are
// judged whole, and long value lists are cut in the meaning.
TEST(JudgeTest, LongRepliesJudgedWhole) {
  // Decodes into a four-register array and passes the reply's size as the last Judge argument. The
  // calls in Check leave that argument out, and there only the receive buffer's bytes count.
  const auto whole = [](const Bytes& request, const Bytes& reply) {
    const std::int32_t rx =
        protocol::DecodeModbusReply(reply, std::array<std::int16_t, 4>{}.data());
    return Judge(request, reply, true, true, rx, reply.size());
  };
  // A reply of count registers holding 0, 1, 2 … with byte count 2·count. For 125 registers that
  // is 3 + 250 + 2 CRC = 255 bytes, as asserted below.
  const auto registers = [](std::uint8_t fn, std::size_t count) {
    Bytes r = {0x02, fn, static_cast<std::uint8_t>(2 * count)};
    for (std::size_t k = 0; k < count; ++k) {
      r.push_back(0);
      r.push_back(static_cast<std::uint8_t>(k));
    }
    return WithCrc(r);
  };
  const Bytes read125 = protocol::MbReadRequest(2, protocol::kMbReadHolding, 0, 125);
  const Bytes reply125 = registers(protocol::kMbReadHolding, 125);
  ASSERT_EQ(reply125.size(), 255u);
  // Long value lists are cut after the sixteenth value and end with "…".
  const std::string first16 = " 0 1 2 3 4 5 6 7 8 9 10 11 12 13 14 15 …";

  Verdict v = whole(read125, reply125);
  EXPECT_EQ(v.outcome, Outcome::kOk);
  EXPECT_EQ(v.meaning, "fn 3 id 2 reg 0 ×125 →" + first16);
  // The same bytes through the form's receive buffer: only 32 reach the
  // decoder, and they fail the CRC, as they always did.
  std::int16_t regVal[4] = {};
  const std::int32_t rx32 =
      protocol::DecodeModbusReply(std::span(reply125).first(protocol::kBufSize), regVal);
  EXPECT_EQ(Judge(read125, reply125, true, true, rx32).outcome, Outcome::kBadCheck);

  v = whole(protocol::MbReadRequest(2, protocol::kMbReadInput, 0, 125),
            registers(protocol::kMbReadInput, 125));
  EXPECT_EQ(v.outcome, Outcome::kOk);
  EXPECT_EQ(v.meaning, "fn 4 id 2 reg 0 ×125 →" + first16);

  // Same 125-register reply to a 124-register request: the count differs, so it answers another
  // request.
  v = whole(protocol::MbReadRequest(2, protocol::kMbReadHolding, 0, 124), reply125);
  EXPECT_EQ(v.outcome, Outcome::kAnswersAnother);
  EXPECT_EQ(v.meaning,
            "fn 3 id 2 reg 0 ×124; reply echoes fn 3 id 2 ×125 →" + first16);

  // A long reply cut on the line, its CRC sealed over what came: too short.
  v = whole(read125, WithCrc(Bytes(reply125.begin(), reply125.begin() + 200)));
  EXPECT_EQ(v.outcome, Outcome::kTooShort);
  EXPECT_EQ(v.meaning, "fn 3 id 2 reg 0 ×125");

  // 2000 bits, the last one set.
  Bytes bits = {0x02, 0x01, 250};
  bits.resize(3 + 250, 0x55);
  bits.back() = 0x80;
  v = whole(protocol::MbReadRequest(2, protocol::kMbReadCoils, 0, 2000), WithCrc(bits));
  EXPECT_EQ(v.outcome, Outcome::kOk);
  EXPECT_EQ(v.meaning, "fn 1 id 2 bit 0 ×2000 → 1 0 1 0 1 0 1 0 1 0 1 0 1 0 1 0 …");

  // 123 registers written.
  std::vector<std::uint16_t> values(123);
  for (std::size_t k = 0; k < values.size(); ++k) values[k] = static_cast<std::uint16_t>(k);
  // 7 header bytes, 246 bytes for 123 registers, and a 2-byte CRC make 255.
  const Bytes write123 = protocol::MbWriteRegistersRequest(2, 0, values);
  ASSERT_EQ(write123.size(), 255u);
  v = whole(write123, WithCrc({0x02, 0x10, 0x00, 0x00, 0x00, 123}));
  EXPECT_EQ(v.outcome, Outcome::kOk);
  EXPECT_EQ(v.meaning, "fn 16 id 2 reg 0 ×123 written");
  // With no reply the meaning shows the request's own values, also cut after 16.
  v = whole(write123, {});
  EXPECT_EQ(v.outcome, Outcome::kNoReply);
  EXPECT_EQ(v.meaning, "fn 16 id 2 reg 0 ×123 ←" + first16);

  // 1968 coils written: the request's meaning lists the first 16.
  std::vector<bool> coils(1968);
  // Every third coil is set, so the list reads 1 0 0 1 0 0 … from coil 0.
  for (std::size_t i = 0; i < coils.size(); i += 3) coils[i] = true;
  v = whole(protocol::MbWriteCoilsRequest(2, 0, coils), {});
  EXPECT_EQ(v.meaning, "fn 15 id 2 coil 0 ×1968 ← 1 0 0 1 0 0 1 0 0 1 0 0 1 0 0 1 …");

  // A long server ID: its first 16 bytes.
  Bytes id = {0x02, 0x11, 40};
  // A server ID of 40 bytes 0 to 39, shown as hex and cut after 16 bytes.
  for (int k = 0; k < 40; ++k) id.push_back(static_cast<std::uint8_t>(k));
  v = whole(protocol::MbReportServerIdRequest(2), WithCrc(id));
  EXPECT_EQ(v.outcome, Outcome::kOk);
  EXPECT_EQ(v.meaning, "fn 17 id 2 → 00 01 02 03 04 05 06 07 08 09 0a 0b 0c 0d 0e 0f …");

  // More than the reply holds is the whole reply too.
  EXPECT_EQ(Judge(read125, reply125, true, true, 125, SIZE_MAX).outcome, Outcome::kOk);
}

TEST(JudgeTest, EchoOutcomes) {
  // Each protocol echo result maps to its own outcome. Both echo failures count as failures, and
  // their text is just their word.
  EXPECT_EQ(EchoOutcome(protocol::Echo::kOk), Outcome::kOk);
  EXPECT_EQ(EchoOutcome(protocol::Echo::kMissing), Outcome::kEchoMissing);
  EXPECT_EQ(EchoOutcome(protocol::Echo::kDiffers), Outcome::kEchoDiffers);
  EXPECT_EQ(OutcomeWord(Outcome::kEchoMissing), "echo missing");
  EXPECT_EQ(OutcomeWord(Outcome::kEchoDiffers), "echo differs");
  for (Outcome o : {Outcome::kEchoMissing, Outcome::kEchoDiffers}) {
    Entry e;
    e.outcome = o;
    EXPECT_TRUE(IsFailure(e)) << OutcomeWord(o);
    EXPECT_EQ(OutcomeText(e), OutcomeWord(o));
  }
}

TEST(JudgeTest, NamesComeFromTheProtocolTables) {
  // The labels come from the protocol's names, not from traffic code.
  EXPECT_EQ(protocol::RecordLabel(Protocol::kSevenByte), "seven-byte");
  EXPECT_EQ(protocol::RecordLabel(Protocol::kModbus), "MODBUS");
}

// Requests of every function and replies of any length up to past the
// longest frame, judged whole: the judge reads only bytes that exist and its
// meanings stay short.
TEST(JudgeTest, AnyFunctionAnyLength) {
  // A fixed seed makes every run draw the same 20000 cases. Only the upper 16 bits of each step
  // are used.
  std::uint32_t seed = 4242;
  const auto next = [&seed] {
    seed = seed * 1664525u + 1013904223u;
    return seed >> 16;
  };
  // 7 is a function none of the tables use, so the judge also meets a function it has no rule for.
  const std::uint8_t functions[] = {1, 2, 3, 4, 5, 6, 15, 16, 17, 7};
  for (int i = 0; i < 20000; ++i) {
    const std::uint8_t fn = functions[next() % std::size(functions)];
    Bytes request;
    if (fn == 17) {
      request = protocol::MbReportServerIdRequest(2);
    } else if (fn == 15) {
      // Up to 2099 coils, past the 1968 that LongRepliesJudgedWhole writes.
      request = protocol::MbWriteCoilsRequest(2, 0, std::vector<bool>(next() % 2100, true));
    } else if (fn == 16) {
      // Up to 129 registers, past the 123 that fill a 255-byte request.
      request = protocol::MbWriteRegistersRequest(2, 0, std::vector<std::uint16_t>(next() % 130));
    } else {
      request = protocol::MbReadRequest(2, fn, static_cast<std::uint16_t>(next()),
                                        static_cast<std::uint16_t>(next() % 2100));
    }
    // Replies from empty to 299 bytes, past the 255-byte frames above. With a CRC they reach 301.
    Bytes reply(next() % 300);
    for (auto& x : reply) x = static_cast<std::uint8_t>(next());
    if (reply.size() >= 3) {
      reply[0] = 2;
      // One reply in eight carries the exception bit on the request's function.
      reply[1] = static_cast<std::uint8_t>(i % 8 == 0 ? fn | 0x80 : fn);
      // Often the length the byte count announces, sometimes not.
      if (i % 3 != 0) reply[2] = static_cast<std::uint8_t>(reply.size() - 3);
    }
    // Only even cases get a CRC, so odd cases test replies whose last two bytes are random.
    if (i % 2 == 0) reply = WithCrc(reply);
    // Besides 1, rx is −1 and 0, so every reply is also judged against decoder answers that may
    // contradict its bytes.
    for (std::int32_t rx : {-1, 0, 1}) {
      const Verdict v = Judge(request, reply, true, true, rx, reply.size());
      EXPECT_FALSE(v.meaning.empty());
      // Whatever the lengths, the meaning stays under 300 characters, because value lists are cut.
      EXPECT_LT(v.meaning.size(), 300u) << v.meaning;
    }
  }
}

// Any bytes, with the decoder's answer or a contradicting one: the judge
// reads only bytes that exist (the sanitizer builds check) and always names
// a request.
TEST(JudgeTest, AnyBytesAnyResult) {
  // The same generator with another seed, again repeatable.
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
    // One request in three has seven bytes, the seven-byte frame size; the rest have 0 to 19.
    Bytes request = bytes(next() % 3 == 0 ? 7 : next() % 20);
    Bytes reply = bytes(next() % 40);
    // Half the replies get a good CRC and half of those the request's station
    // and function, so the deeper rules are reached too.
    if (i % 4 == 0 && request.size() >= 6 && reply.size() >= 2) {
      const std::uint8_t functions[] = {0x03, 0x06, 0x10};
      request[1] = functions[next() % 3];
      reply[0] = request[0];
      // One in four of these gets the exception bit, every sixteenth case overall.
      reply[1] = static_cast<std::uint8_t>(request[1] | (i % 16 == 0 ? 0x80 : 0));
    }
    // An empty reply gets no CRC, so silence is kept among the cases.
    if (i % 2 == 0 && !reply.empty()) reply = WithCrc(reply);
    // The protocol flag is drawn at random, so the same bytes are judged both ways.
    const bool modbus = next() % 2 == 0;
    // The first rx is the decoder's real answer for these bytes; −1, 0 and 1 then contradict it.
    for (std::int32_t rx : {testing::Decode(reply, modbus), -1, 0, 1}) {
      const Verdict v = Judge(request, reply, true, modbus, rx);
      EXPECT_FALSE(v.meaning.empty());
      // An exception outcome may only come when the reply goes through the MODBUS decoder.
      EXPECT_TRUE(v.outcome != Outcome::kException || modbus);
    }
  }
}

}  // namespace
}  // namespace pelk::traffic
