// SPDX-License-Identifier: GPL-3.0-or-later
// The frame exchange on virtual time against the controller model.
#include "link/link.h"

#include <gtest/gtest.h>

#include "tests/support/fake_host.h"
#include "tests/support/sim_port.h"

namespace pelk::testing {
namespace {

// Members are built in declaration order, so the clock and host come before the link that takes
// them. The device pointer is set in the body once the opener holds it.
class LinkTest : public ::testing::Test {
 protected:
  LinkTest() : opener(clock), link(host, clock, {}) {
    host.Attach(link);
    device = &opener.Add("COM1");
    device->timeouts.readInterval = 2;
    link.hComm = opener.Open("COM1");
    device->controller.set_reg(128, 250);
  }

  // The bytes of the last frame the device saw.
  std::string LastWritten() const { return device->written.empty() ? "" : protocol::BytesToHex(device->written.back().bytes); }

  VirtualClock clock;
  SimPortOpener opener;
  FakeHost host;
  link::Link link;
  SimDevice* device;
};

TEST_F(LinkTest, SevenByteReadShowsBothRowsAndDecodes) {
  // A longer earlier frame leaves cells that must go.
  for (int c = 1; c <= 12; ++c) host.grid[0][c] = host.grid[1][c] = "zz";
  EXPECT_TRUE(link.XRead('R', 2, 128));
  EXPECT_EQ(LastWritten(), "52 02 00 80 00 00 d4");
  EXPECT_EQ(host.Row(0), "52 02 00 80 00 00 d4");
  EXPECT_EQ(host.Row(1), "00 52 02 00 80 00 fa ce");
  EXPECT_EQ(link.RxResult, 1);
  // The reply "00 52 02 00 80 00 fa ce" carries 00 fa, which is 250, the fixture's register 128.
  EXPECT_EQ(link.RegVal[0], 250);
}

TEST_F(LinkTest, StaleCellsAreClearedOnlyUpToTheFirstEmptyOne) {
  for (int c = 1; c <= 15; ++c) host.grid[0][c] = "zz";
  // Clearing stops at the first empty cell. Cell 10 is empty, so cells 2 to 9 are cleared and
  // cells 11 to 15 keep their "zz".
  host.grid[0][10] = "";
  link.TxBuf[0] = 1;
  link.SendFrame(1);
  EXPECT_EQ(host.grid[0][1], "01");
  for (int c = 2; c <= 10; ++c) EXPECT_EQ(host.grid[0][c], "") << c;
  for (int c = 11; c <= 15; ++c) EXPECT_EQ(host.grid[0][c], "zz") << c;
}

TEST_F(LinkTest, NoReplyCostsTheInitialWaitAndEveryPass) {
  struct Case {
    int passes;
    bool modbus;
    std::uint64_t ms;  // from the request to the end of the poll
  } cases[] = {{20, false, 210}, {20, true, 220}, {10, false, 110}, {1, false, 20}};
  for (const Case& c : cases) {
    device->controller.faults().silent = true;
    host.passes = c.passes;
    host.modbus = c.modbus;
    const std::uint64_t start = clock.Now();
    if (c.modbus) {
      link.MbReadHolding(2, 128, 1);
    } else {
      link.XRead('R', 2, 128);
    }
    EXPECT_EQ(clock.Now() - start, c.ms) << c.passes;
    EXPECT_EQ(link.RxResult, 0);
    EXPECT_EQ(host.Row(1), "");
  }
}

TEST_F(LinkTest, OnePassMissesASlowDevice) {
  host.passes = 1;
  // One pass allows 10 + 10 = 20 ms. A reply at 25 ms misses it, and one at 15 ms is taken.
  device->controller.faults().replyDelayMs = 25;
  link.XRead('R', 2, 128);
  EXPECT_EQ(link.RxResult, 0);
  device->controller.faults().replyDelayMs = 15;
  // Drops what the device still holds from the missed reply, so the second read sees only its own
  // reply.
  device->pending.clear();
  link.XRead('R', 2, 128);
  EXPECT_EQ(link.RxResult, 1);
}

TEST_F(LinkTest, ReplySplitByAPauseIsJoined) {
  for (std::uint32_t delay : {0u, 3u, 7u, 12u}) {
    device->controller.faults().replyDelayMs = delay;
    device->controller.faults().pauseAfterByte = 3;
    device->controller.faults().pauseMs = 5;
    // Reset each time, so a success left over from the previous delay can't pass for this one.
    link.RxResult = 0;
    link.XRead('R', 2, 128);
    EXPECT_EQ(host.Row(1), "00 52 02 00 80 00 fa ce") << delay;
    EXPECT_EQ(link.RxResult, 1);
  }
}

TEST_F(LinkTest, ShortReplyIsNeverJudgedAgainstStaleBytes) {
  link.XRead('R', 2, 128);
  ASSERT_EQ(link.RxResult, 1);
  // The first seven bytes of the same reply: the eighth still sits in RxBuf.
  device->answers = false;
  // Only the first 7 of the 8 bytes come. The old eighth byte in RxBuf must not complete them, so
  // the result is -1 and RegVal[0] keeps its 7.
  device->Send(protocol::HexToBytes("00 52 02 00 80 00 fa"), 15);
  link.RegVal[0] = 7;
  link.XRead('R', 2, 128);
  EXPECT_EQ(host.Row(1), "00 52 02 00 80 00 fa");
  EXPECT_EQ(link.RxResult, -1);
  EXPECT_EQ(link.RegVal[0], 7);
}

TEST_F(LinkTest, TheDecoderFollowsTheModbusBoxAtDecodingTime) {
  // A seven-byte reply judged as MODBUS fails its CRC.
  clock.After(5, [&] { host.modbus = true; });
  link.XRead('R', 2, 128);
  EXPECT_EQ(link.RxResult, -1);
}

TEST_F(LinkTest, LongAndEndlessRepliesStayInsideTheBuffer) {
  device->answers = false;
  std::vector<std::uint8_t> hundred(100, 0xAB);
  device->Send(hundred, 12);
  link.XRead('R', 2, 128);
  EXPECT_EQ(link.RxResult, -1);
  // Cell 32 is the last the monitor fills. The 100 bytes show up to it and the rest is drained.
  EXPECT_EQ(host.grid[1][32], "ab");
  EXPECT_TRUE(device->queue.empty()) << "the rest is drained, not left for the next reply";

  device->flood = true;
  const std::uint64_t start = clock.Now();
  link.XRead('R', 2, 128);
  // The flood never stops, yet the poll ends after its passes and RxBuf is not overrun.
  EXPECT_EQ(clock.Now() - start, 210u) << "polling ends after its passes";
  EXPECT_EQ(host.grid[1][32], "55");
}

TEST_F(LinkTest, ModifyAndWriteFramesAwaitNoReply) {
  link.XRead('R', 2, 128);
  const std::uint64_t start = clock.Now();
  EXPECT_TRUE(link.XModify(2, 0, 300));
  // 0x4d is 'M', and 01 2c is 300. Each of the two frames costs 50 ms without awaiting a reply,
  // 100 in all.
  EXPECT_EQ(LastWritten(), "4d 02 00 00 01 2c 7c");
  EXPECT_EQ(host.Row(0), "4d 02 00 00 01 2c 7c");
  EXPECT_TRUE(link.XWrite('W', 2, 0, 300));
  EXPECT_EQ(LastWritten(), "57 02 00 00 01 2c 86");
  EXPECT_EQ(host.Row(0), "4d 02 00 00 01 2c 7c") << "W frames do not show";
  EXPECT_EQ(clock.Now() - start, 100u);
  // Row 1 still shows the earlier read's reply, because neither frame reads one.
  EXPECT_EQ(host.Row(1), "00 52 02 00 80 00 fa ce");
  EXPECT_EQ(device->controller.reg(0), 300);
}

TEST_F(LinkTest, ModbusOperations) {
  host.modbus = true;
  EXPECT_TRUE(link.MbReadHolding(2, 128, 1));
  EXPECT_EQ(LastWritten(), "02 03 00 80 00 01 85 d1");
  EXPECT_EQ(link.TxLen, 8);
  EXPECT_EQ(link.RegVal[0], 250);

  EXPECT_TRUE(link.MbWriteSingle(2, 102, 2));
  EXPECT_EQ(host.Row(0), "02 06 00 66 00 02 e8 27");
  // A function-6 reply echoes the request, so both rows show the same 8 bytes.
  EXPECT_EQ(host.Row(1), "02 06 00 66 00 02 e8 27");
  EXPECT_EQ(link.RegVal[0], 2);

  const std::uint16_t values[] = {1, 2};
  const std::uint64_t sent = clock.Now();
  EXPECT_TRUE(link.MbWriteMultiple(2, 102, values, 2));
  EXPECT_EQ(LastWritten(), "02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(link.TxLen, 13);
  ASSERT_EQ(host.memo.size(), 1u);
  EXPECT_EQ(host.memo[0], "13> 02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(link.RxResult, 2);
  // At least the 20 ms MODBUS initial wait plus two 10 ms passes.
  EXPECT_GE(clock.Now() - sent, 20u + 10u + 10u);

  // One value always goes as function 6, without a memo line.
  EXPECT_TRUE(link.MbWriteMultiple(2, 102, values, 1));
  EXPECT_EQ(LastWritten(), "02 06 00 66 00 01 a8 26");
  EXPECT_EQ(host.memo.size(), 1u);
}

TEST_F(LinkTest, UnechoedModbusWritesLeaveTheTxRow) {
  link::Link basic(host, clock, {.echoModbusWrites = false});
  host.Attach(basic);
  // The port moves from the fixture's link, which can't use it afterwards.
  basic.hComm = std::move(link.hComm);
  host.modbus = true;
  basic.MbReadHolding(2, 128, 1);
  basic.MbWriteSingle(2, 102, 2);
  EXPECT_EQ(host.Row(0), "02 03 00 80 00 01 85 d1");
  EXPECT_EQ(host.Row(1), "02 06 00 66 00 02 e8 27");
  const std::uint16_t values[] = {1, 2};
  basic.MbWriteMultiple(2, 102, values, 2);
  EXPECT_EQ(host.Row(0), "02 03 00 80 00 01 85 d1");
  EXPECT_EQ(host.memo.size(), 1u);
  EXPECT_EQ(protocol::BytesToHex(device->written.back().bytes), "02 10 00 66 00 02 04 00 01 00 02 aa e8");
}

TEST_F(LinkTest, NoPortAndClosedMidPollFailSilently) {
  link.hComm.reset();
  EXPECT_FALSE(link.XRead('R', 2, 128));
  // The request still goes to row 0 even with no port, but the read reports failure and RxResult
  // stays 0.
  EXPECT_EQ(host.Row(0), "52 02 00 80 00 00 d4");
  EXPECT_EQ(link.RxResult, 0);

  link.hComm = opener.Open("COM1");
  device->controller.faults().replyDelayMs = 40;
  // The port closes at 25 ms, before the reply due at 40. The poll must fail quietly, and the
  // device must not be left held.
  clock.After(25, [&] { link.hComm.reset(); });
  EXPECT_FALSE(link.XRead('R', 2, 128));
  EXPECT_EQ(link.RxResult, 0);
  EXPECT_FALSE(device->held);
}

TEST_F(LinkTest, NothingGoesOutOnceTheClockIsCancelled) {
  clock.Cancel();
  const std::uint64_t start = clock.Now();
  link.XRead('R', 2, 128);
  link.XWrite('W', 2, 0, 1);
  host.modbus = true;
  const std::uint16_t values[] = {1, 2};
  link.MbWriteMultiple(2, 102, values, 2);
  EXPECT_TRUE(device->written.empty());
  EXPECT_TRUE(host.memo.empty());
  // No time passes either: a cancelled clock skips every wait.
  EXPECT_EQ(clock.Now(), start);
}

TEST(VirtualClockTest, EventsRunInsideTheWaitThatReachesThem) {
  VirtualClock clock;
  std::vector<std::uint64_t> seen;
  clock.At(30, [&] {
    seen.push_back(clock.Now());
    clock.WaitMs(100);  // a second command inside the first one's wait
    seen.push_back(clock.Now());
  });
  clock.WaitMs(50);
  // The event at 30 runs inside the 50 ms wait, and its own 100 ms wait moves the clock to 130.
  // The outer wait's target has then already passed, so it returns at 130.
  EXPECT_EQ(seen, (std::vector<std::uint64_t>{30, 130}));
  EXPECT_EQ(clock.Now(), 130u);
}

}  // namespace
}  // namespace pelk::testing
