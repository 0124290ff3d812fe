// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim's command line and its moving registers, without a process.

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tools/pelk-sim/animation.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/options.h"

namespace pelk::sim {
namespace {

using Args = std::vector<std::string>;

Options Parse(const Args& args) {
  Options o;
  std::string error;
  EXPECT_TRUE(ParseOptions(args, o, error)) << error;
  return o;
}

TEST(SimOptions, DefaultsAnswerAsStationTwoWithoutFaults) {
  const Options o = Parse({});
  EXPECT_EQ(o.id, 2);
  EXPECT_EQ(o.faults.replyDelayMs, 0u);
  EXPECT_EQ(o.faults.pauseAfterByte, -1);
  EXPECT_FALSE(o.faults.badCheck);
  EXPECT_FALSE(o.faults.silent);
  EXPECT_TRUE(o.faults.stray.empty());
  EXPECT_EQ(o.faults.forcedException, 0);
  EXPECT_FALSE(o.faults.ackWrites);
  EXPECT_TRUE(o.linkPath.empty());
  EXPECT_FALSE(o.quiet);
  EXPECT_FALSE(o.help);
}

TEST(SimOptions, EveryOptionReachesItsField) {
  const Options o = Parse({"--id", "0", "--delay", "150", "--pause-after", "3", "--pause=5",
                           "--bad-check", "--silent", "--stray", "ff00", "--exception", "0x0b",
                           "--ack-writes", "--link", "/tmp/x", "--quiet"});
  EXPECT_EQ(o.id, 0);
  EXPECT_EQ(o.faults.replyDelayMs, 150u);
  EXPECT_EQ(o.faults.pauseAfterByte, 3);
  EXPECT_EQ(o.faults.pauseMs, 5u);
  EXPECT_TRUE(o.faults.badCheck);
  EXPECT_TRUE(o.faults.silent);
  EXPECT_EQ(o.faults.stray, (std::vector<std::uint8_t>{0xFF, 0x00}));
  EXPECT_EQ(o.faults.forcedException, 11);
  EXPECT_TRUE(o.faults.ackWrites);
  EXPECT_EQ(o.linkPath, "/tmp/x");
  EXPECT_TRUE(o.quiet);
}

TEST(SimOptions, ValuesAtTheirLimits) {
  EXPECT_EQ(Parse({"--id", "255"}).id, 255);
  EXPECT_EQ(Parse({"--id=0xff"}).id, 255);
  EXPECT_EQ(Parse({"--exception", "1"}).faults.forcedException, 1);
  EXPECT_EQ(Parse({"--exception", "255"}).faults.forcedException, 255);
  EXPECT_EQ(Parse({"--pause-after", "0"}).faults.pauseAfterByte, 0);
  EXPECT_EQ(Parse({"--stray", "FF:0a 7E"}).faults.stray,
            (std::vector<std::uint8_t>{0xFF, 0x0A, 0x7E}));
  EXPECT_EQ(Parse({"--stray", std::string(128, 'a')}).faults.stray.size(), 64u);
  EXPECT_TRUE(Parse({"-h"}).help);
  EXPECT_TRUE(Parse({"--help"}).help);
}

TEST(SimOptions, LaterOptionWins) {
  EXPECT_EQ(Parse({"--id", "5", "--id", "9"}).id, 9);
}

TEST(SimOptions, BadInputIsOneLineNamingTheOption) {
  const struct {
    Args args;
    const char* mentions;
  } cases[] = {
      {{"--bogus"}, "--bogus"},
      {{"stray"}, "stray"},
      {{"--id"}, "--id"},
      {{"--id", "256"}, "--id"},
      {{"--id", "-1"}, "--id"},
      {{"--id", ""}, "--id"},
      {{"--id", "2x"}, "--id"},
      {{"--id", "0x"}, "--id"},
      {{"--id", "99999999999999999999999"}, "--id"},
      {{"--delay", "600001"}, "--delay"},
      {{"--delay", "1.5"}, "--delay"},
      {{"--pause-after", "-1"}, "--pause-after"},
      {{"--pause"}, "--pause"},
      {{"--exception", "0"}, "--exception"},
      {{"--exception", "256"}, "--exception"},
      {{"--stray", ""}, "--stray"},
      {{"--stray", "f"}, "--stray"},
      {{"--stray", "f f"}, "--stray"},
      {{"--stray", "xy"}, "--stray"},
      {{"--stray", std::string(130, 'a')}, "--stray"},
      {{"--link", ""}, "--link"},
      {{"--quiet=yes"}, "--quiet"},
  };
  for (const auto& c : cases) {
    Options o;
    o.id = 77;
    std::string error;
    EXPECT_FALSE(ParseOptions(c.args, o, error)) << c.mentions;
    EXPECT_NE(error.find(c.mentions), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_EQ(o.id, 77) << "a failed parse leaves the options alone";
  }
}

TEST(SimOptions, UsageNamesEveryOption) {
  const std::string usage = UsageText();
  for (const char* name :
       {"--id", "--delay", "--pause-after", "--pause", "--bad-check", "--silent", "--stray",
        "--exception", "--ack-writes", "--link", "--quiet", "--help"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// The launchers find the device only in pelk-sim's own banner.
TEST(SimBanner, NamesTheDeviceAndNothingElseReadsAsOne) {
  EXPECT_EQ(BannerLine("/dev/pts/3"), "pelk-sim: type /dev/pts/3 into the port box");
  EXPECT_EQ(DeviceFromBanner(BannerLine("/dev/pts/3")), "/dev/pts/3");
  EXPECT_EQ(DeviceFromBanner(BannerLine("/tmp/a b")), "/tmp/a b");
  for (const std::string line :
       {"", "pelk-sim: type  into the port box", "pelk-sim: type /dev/pts/3",
        "type /dev/pts/3 into the port box", "pelk-sim: cannot open a pseudo-terminal: No space",
        "pelk-sim: type /dev/pts/3 into the port box.",
        " pelk-sim: type /dev/pts/3 into the port box"}) {
    EXPECT_EQ(DeviceFromBanner(line), "") << line;
  }
}

TEST(SimAnimation, FixedPointRoundsTheIntegerPartDown) {
  // The last two rows round their fraction up into the integer part.
  const struct {
    double v;
    std::int16_t whole;
    std::uint16_t frac;
  } cases[] = {
      {25.25, 25, 0x4000}, {0.0, 0, 0},           {-1.25, -2, 0xC000}, {-0.5, -1, 0x8000},
      {-1000.0, -1000, 0}, {999.75, 999, 0xC000}, {1.0 - 1e-9, 1, 0},  {-1e-9, 0, 0},
  };
  for (const auto& c : cases) {
    const Fixed f = ToFixed(c.v);
    EXPECT_EQ(f.whole, c.whole) << c.v;
    EXPECT_EQ(f.frac, c.frac) << c.v;
  }
}

TEST(SimAnimation, ValuesMoveWithinTheirRanges) {
  std::uint16_t pvMin = 0xFFFF, pvMax = 0;
  double fixedMin = 1e9, fixedMax = -1e9;
  for (double t = 0; t < 600; t += 0.5) {
    const std::uint16_t pv = ProcessValue(t);
    pvMin = std::min(pvMin, pv);
    pvMax = std::max(pvMax, pv);
    const double fixed = FixedValue(t);
    fixedMin = std::min(fixedMin, fixed);
    fixedMax = std::max(fixedMax, fixed);
  }
  EXPECT_EQ(ProcessValue(0), 250);
  EXPECT_GE(pvMin, 200);
  EXPECT_LE(pvMax, 300);
  EXPECT_GE(pvMax - pvMin, 20) << "the process value moves";
  EXPECT_DOUBLE_EQ(FixedValue(0), 25.25);
  EXPECT_GE(fixedMin, -1000);
  EXPECT_LE(fixedMax, 1000);
  EXPECT_GE(fixedMax - fixedMin, 5) << "the fixed-point value moves";
  // Slowly: a tenth of a second changes the process value by a step at most.
  for (double t = 0; t < 120; t += 0.1) {
    EXPECT_LE(std::abs(ProcessValue(t + 0.1) - ProcessValue(t)), 1) << t;
  }
}

TEST(SimAnimation, AnimateWritesOnlyTheMovingRegisters) {
  constexpr std::uint16_t kInt = protocol::kSampleIntegerRegister;
  constexpr std::uint16_t kFrac = protocol::kSampleFractionRegister;
  Controller c;
  for (unsigned a = 120; a < 160; ++a) c.set_reg(static_cast<std::uint16_t>(a), 0xAAAA);
  Animate(c, 0);
  EXPECT_EQ(c.reg(128), 250);
  EXPECT_EQ(c.reg(kInt), 25);
  EXPECT_EQ(c.reg(kFrac), 0x4000);
  for (unsigned a = 120; a < 160; ++a) {
    if (a == 128 || a == kFrac || a == kInt) continue;
    EXPECT_EQ(c.reg(static_cast<std::uint16_t>(a)), 0xAAAA) << a;
  }
  Animate(c, 15);  // a quarter period of the process value
  EXPECT_EQ(c.reg(128), 280);
  const double expected = FixedValue(15);
  const double stored = static_cast<std::int16_t>(c.reg(kInt)) + c.reg(kFrac) / 65536.0;
  EXPECT_NEAR(stored, expected, 1.0 / 65536);
}

}  // namespace
}  // namespace pelk::sim
