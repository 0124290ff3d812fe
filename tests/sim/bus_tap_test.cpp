// SPDX-License-Identifier: GPL-3.0-or-later
// What the listener of pelk-sim --bus hears, without a process: the bytes in
// the line's order, a latency timer's chunks on a fixed grid, a line at
// other settings, the noise between frames, and the options and banner.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "protocol/framing.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/listener.h"
#include "tools/pelk-sim/options.h"

namespace pelk::sim {
namespace {

using Bytes = std::vector<std::uint8_t>;
using std::chrono::microseconds;
using std::chrono::milliseconds;
// An hour past the clock's zero, so that a byte due 5 ms before the start, as in a case below,
// still gives a time point after the zero.
const BusTap::TimePoint kStart = BusTap::TimePoint() + std::chrono::hours(1);

// True when the bytes pass the check of either framing, as a request or as a reply. The tests use
// it to show that misheard bytes and noise bursts are never taken for a frame.
bool ChecksAnyway(const Bytes& bytes) {
  for (auto d : {protocol::Direction::kRequest, protocol::Direction::kReply}) {
    if (protocol::RtuFraming().Checks(d, bytes) || protocol::SevenByteFraming().Checks(d, bytes)) {
      return true;
    }
  }
  return false;
}

// The tap hands bytes over in the order they were added. Each Take returns the bytes from the
// front whose due time has come and stops at the first one not yet due. So 0x04, due at 2 ms but
// added after 0x03 due at 3 ms, waits until 3 ms.
TEST(BusTap, HandsOverEachByteWhenDueAndNeverOutOfOrder) {
  BusTap tap(kStart);
  // With nothing waiting, the deadline is the time point's maximum.
  EXPECT_EQ(tap.NextDeadline(), BusTap::TimePoint::max());
  tap.Add(kStart + milliseconds(1), Bytes{0x01, 0x02});
  tap.Add(kStart + milliseconds(3), 0x03);
  // Due before the last byte added: it still goes after it.
  tap.Add(kStart + milliseconds(2), 0x04);
  EXPECT_EQ(tap.NextDeadline(), kStart + milliseconds(1));
  // One microsecond short of the first due time, so nothing is handed over yet.
  EXPECT_TRUE(tap.Take(kStart + microseconds(999)).empty());
  EXPECT_EQ(tap.Take(kStart + milliseconds(1)), (Bytes{0x01, 0x02}));
  EXPECT_EQ(tap.NextDeadline(), kStart + milliseconds(3));
  EXPECT_TRUE(tap.Take(kStart + milliseconds(2)).empty()) << "0x04 waits behind 0x03";
  EXPECT_EQ(tap.Take(kStart + milliseconds(3)), (Bytes{0x03, 0x04}));
  EXPECT_EQ(tap.waiting(), 0u);
  EXPECT_EQ(tap.NextDeadline(), BusTap::TimePoint::max());
}

// With a 16 ms timer, a byte due at d goes at the first multiple of 16 ms from the start that is
// at or after d. So 1 µs and 16000 µs both give 16 ms, 16001 µs gives 32 ms, and 47000 µs gives 48
// ms. A byte due before the start goes at the start itself.
TEST(BusTap, ALatencyTimerHandsOverOnItsTicks) {
  const struct {
    microseconds due;   // after the start
    milliseconds tick;  // the moment it is handed over, after the start
  } cases[] = {
      {microseconds(0), milliseconds(0)},      {microseconds(1), milliseconds(16)},
      {microseconds(15999), milliseconds(16)}, {microseconds(16000), milliseconds(16)},
      {microseconds(16001), milliseconds(32)}, {microseconds(47000), milliseconds(48)},
      {microseconds(-5000), milliseconds(0)},
  };
  for (const auto& c : cases) {
    BusTap tap(kStart, milliseconds(16));
    tap.Add(kStart + c.due, 0xAA);
    EXPECT_EQ(tap.NextDeadline(), kStart + c.tick) << c.due.count();
    if (c.tick.count() > 0) {
      EXPECT_TRUE(tap.Take(kStart + c.tick - microseconds(1)).empty()) << c.due.count();
    }
    EXPECT_EQ(tap.Take(kStart + c.tick), Bytes{0xAA}) << c.due.count();
  }
}

// A request and its answer that straddle a tick come in two chunks, each
// holding everything due by its tick.
TEST(BusTap, ChunksJoinWhatFallsBetweenTwoTicks) {
  BusTap tap(kStart, milliseconds(16));
  const Bytes request = protocol::MbReadRequest(2, 3, 128, 1);
  for (std::size_t i = 0; i < request.size(); ++i) {
    // The eight request bytes are due at 10 to 17 ms. The seven due by 16 ms make the first chunk.
    // The eighth, due at 17 ms, goes on the 32 ms tick together with the reply due at 20 ms.
    tap.Add(kStart + milliseconds(10) + milliseconds(1) * i, request[i]);
  }
  const Bytes reply = protocol::WithCrc({2, 3, 2, 0, 250});
  tap.Add(kStart + milliseconds(20), reply);
  Bytes first(request.begin(), request.begin() + 7);  // due at 10..16 ms
  Bytes second(request.begin() + 7, request.end());
  second.insert(second.end(), reply.begin(), reply.end());
  EXPECT_EQ(tap.Take(kStart + milliseconds(16)), first);
  // At 31 ms the next tick has not come, so nothing is handed over, although bytes have been due
  // since 17 ms.
  EXPECT_EQ(tap.Take(kStart + milliseconds(31)), Bytes{});
  EXPECT_EQ(tap.Take(kStart + milliseconds(32)), second);
}

TEST(BusTap, ClearForgetsWhatWaits) {
  BusTap tap(kStart);
  tap.Add(kStart, Bytes{1, 2, 3});
  // After Clear nothing is left in front, so a byte added later is handed over as soon as it is
  // due.
  tap.Clear();
  EXPECT_EQ(tap.NextDeadline(), BusTap::TimePoint::max());
  tap.Add(kStart + milliseconds(1), 4);
  EXPECT_EQ(tap.Take(kStart + milliseconds(5)), Bytes{4});
}

// For 2000 different frames, Misheard returns the same number of bytes, never the frame itself and
// never a frame that checks. More than 1990 of the results differ from one another. Each call
// advances state.
TEST(Misheard, AsManyOtherBytesNoneAFrameThatChecks) {
  std::uint32_t state = 0;
  std::set<Bytes> seen;
  for (std::uint16_t address = 0; address < 2000; ++address) {
    const Bytes frame = protocol::MbReadRequest(2, 3, address, 1);
    const Bytes heard = Misheard(frame, state);
    ASSERT_EQ(heard.size(), frame.size());
    EXPECT_NE(heard, frame);
    EXPECT_FALSE(ChecksAnyway(heard)) << address;
    seen.insert(heard);
  }
  EXPECT_GT(seen.size(), 1990u) << "another frame, another noise";
  // The same frame twice in a row sounds different: the state goes on.
  const Bytes frame = protocol::MbReadRequest(2, 3, 128, 1);
  EXPECT_NE(Misheard(frame, state), Misheard(frame, state));
  // And the same from the same state.
  std::uint32_t a = 7, b = 7;
  EXPECT_EQ(Misheard(frame, a), Misheard(frame, b));
  EXPECT_TRUE(Misheard(Bytes{}, a).empty());
}

// With the same seed, two generators give the same bursts frame by frame, and seed 43 differs from
// seed 42 at least once. Of 400 frames, between 51 and 149 are followed by a burst. Each burst is
// 1 to 6 bytes and none checks as a frame.
TEST(LineNoise, NowAndThenABurstThatIsNoFrame) {
  LineNoise noise(42), again(42), other(43);
  int bursts = 0;
  bool differs = false;
  for (int frame = 0; frame < 400; ++frame) {
    const Bytes burst = noise.AfterFrame();
    EXPECT_EQ(burst, again.AfterFrame()) << "the same seed, the same noise";
    differs = differs || burst != other.AfterFrame();
    if (burst.empty()) continue;
    ++bursts;
    EXPECT_GE(burst.size(), 1u);
    EXPECT_LE(burst.size(), 6u);
    EXPECT_FALSE(ChecksAnyway(burst));
  }
  // About one frame in four: neither never nor always.
  EXPECT_GT(bursts, 50);
  EXPECT_LT(bursts, 150);
  EXPECT_TRUE(differs);
}

// ---- the command line and the banner ----

TEST(BusOptions, TheListenerOptionsReachTheirFields) {
  Options o;
  std::string error;
  ASSERT_TRUE(ParseOptions({"--bus", "--chunk", "16", "--noise", "--seed=0x10"}, o, error))
      << error;
  EXPECT_TRUE(o.bus);
  EXPECT_EQ(o.chunkMs, 16u);
  EXPECT_TRUE(o.noise);
  EXPECT_EQ(o.seed, 16u);
  // The same Options object is parsed again with no arguments, and every field returns to its
  // default, so parsing does not keep values from an earlier parse.
  ASSERT_TRUE(ParseOptions({}, o, error));
  EXPECT_FALSE(o.bus);
  EXPECT_EQ(o.chunkMs, 0u);
  EXPECT_FALSE(o.noise);
  EXPECT_FALSE(o.seed);
  ASSERT_TRUE(
      ParseOptions({"--bus", "--noise", "--seed", "4294967295", "--chunk", "1000"}, o, error));
  // 4294967295 is the largest 32-bit value and is accepted; 4294967296 is refused below.
  EXPECT_EQ(o.seed, 4294967295u);
}

// Each bad command line fails with one line that contains the given text. A flag given a value is
// refused, and so is --chunk with no number. --chunk and --noise need --bus, and --seed needs
// --noise. --chunk allows 1 to 1000, since 1000 is accepted above while 0 and 1001 are refused.
TEST(BusOptions, BadOnesAreOneLineNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    const char* mentions;
  } cases[] = {
      {{"--bus=1"}, "--bus"},
      {{"--chunk", "16"}, "--chunk needs --bus"},
      {{"--noise"}, "--noise needs --bus"},
      {{"--bus", "--seed", "3"}, "--seed needs --noise"},
      {{"--bus", "--chunk", "0"}, "--chunk"},
      {{"--bus", "--chunk", "1001"}, "--chunk"},
      {{"--bus", "--chunk"}, "--chunk"},
      {{"--bus", "--noise=yes"}, "--noise"},
      {{"--bus", "--noise", "--seed", "4294967296"}, "--seed"},
      {{"--bus", "--noise", "--seed", "-1"}, "--seed"},
  };
  for (const auto& c : cases) {
    Options o;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, o, error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
  }
}

// The usage text names each bus option and shows both banner lines as they are printed.
TEST(BusOptions, UsageNamesThemAndWhatIsPrinted) {
  const std::string usage = UsageText();
  for (const char* text : {"--bus", "--chunk", "--noise", "--seed", "pelk-sim: master /dev/pts/3",
                           "pelk-sim: listener /dev/pts/4"}) {
    EXPECT_NE(usage.find(text), std::string::npos) << text;
  }
}

// BusLine writes "pelk-sim: <role> <device>". DeviceFromBusLine gives the device back only for the
// role it is asked for and only when a device follows; otherwise it returns an empty string.
TEST(BusBanner, TheTwoLinesGiveTheirDevicesBack) {
  EXPECT_EQ(BusLine("master", "/dev/pts/3"), "pelk-sim: master /dev/pts/3");
  EXPECT_EQ(BusLine("listener", "/dev/pts/4"), "pelk-sim: listener /dev/pts/4");
  EXPECT_EQ(DeviceFromBusLine("listener", BusLine("listener", "/dev/pts/4")), "/dev/pts/4");
  EXPECT_EQ(DeviceFromBusLine("listener", BusLine("master", "/dev/pts/3")), "");
  EXPECT_EQ(DeviceFromBusLine("master", "pelk-sim: master "), "");
  // Whatever starts pelk-sim takes the master's device as it takes the one
  // device of a run without --bus.
  EXPECT_EQ(DeviceFromBanner(BusLine("master", "/dev/pts/3")), "/dev/pts/3");
  EXPECT_EQ(DeviceFromBanner(BusLine("listener", "/dev/pts/4")), "");
  EXPECT_EQ(DeviceFromBanner(BannerLine("/dev/pts/5")), "/dev/pts/5");
}

}  // namespace
}  // namespace pelk::sim
