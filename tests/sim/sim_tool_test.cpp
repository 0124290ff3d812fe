// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim's command line and its moving registers, without a process.

#include <gtest/gtest.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "session/line_choice.h"
#include "tests/support/rtu_frames.h"
#include "tools/pelk-sim/animation.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/line.h"
#include "tools/pelk-sim/map_file.h"
#include "tools/pelk-sim/mbap.h"
#include "tools/pelk-sim/options.h"

namespace pelk::sim {
namespace {

using Args = std::vector<std::string>;

// Records a test failure, with the parser's message, when the arguments are rejected. It still
// returns whatever ParseOptions left in o.
Options Parse(const Args& args) {
  Options o;
  std::string error;
  EXPECT_TRUE(ParseOptions(args, o, error)) << error;
  return o;
}

// With no arguments every fault is off. A pauseAfterByte of -1 means no pause at all, unlike 0,
// which is accepted below as a valid byte index.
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

// Both the "--opt value" and "--opt=value" forms are accepted, as --pause=5 shows. --exception
// reads hex, so 0x0b gives 11, and the hex text "ff00" for --stray gives the bytes FF 00.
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

// The id reaches 255 in decimal or in hex. --stray allows colons, spaces and either case between
// byte pairs. 128 hex digits give 64 bytes, while 130 digits are rejected below.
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

// Every bad input must fail with one line that names the option, or for --stations and --baud the
// wrong value or "twice". Several cases test rules that span options: --strict needs --map, and
// --garble needs --baud or --format. --listen needs --tcp or --rtu-tcp, --wrong-tid needs --tcp,
// and the two servers may not share one nonzero port. Flags that take no value reject "=value".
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
      {{"--stations"}, "--stations"},
      {{"--stations", ""}, "--stations"},
      {{"--stations", "2,"}, "--stations"},
      {{"--stations", ",2"}, "--stations"},
      {{"--stations", "2,,5"}, "--stations"},
      {{"--stations", "2;5"}, "--stations"},
      {{"--stations", "2,256"}, "256"},
      {{"--stations", "2,5,2"}, "twice"},
      {{"--stations", "2, 5"}, "--stations"},
      {{"--map"}, "--map"},
      {{"--map", ""}, "--map"},
      {{"--strict"}, "--map"},
      {{"--strict=1", "--map", "m"}, "--strict"},
      {{"--echo=yes"}, "--echo"},
      {{"--pace=1"}, "--pace"},
      {{"--baud"}, "--baud"},
      {{"--baud", "9601"}, "9601"},
      {{"--baud", "0"}, "--baud"},
      {{"--baud", "fast"}, "--baud"},
      {{"--baud", "230400"}, "--baud"},
      {{"--format", "N81"}, "N_81"},
      {{"--format", "n_81"}, "--format"},
      {{"--format", "E_71"}, "--format"},
      {{"--format", ""}, "--format"},
      {{"--garble"}, "--baud or --format"},
      {{"--garble=1", "--baud", "9600"}, "--garble"},
      {{"--tcp"}, "--tcp"},
      {{"--tcp", "65536"}, "--tcp"},
      {{"--rtu-tcp", "http"}, "--rtu-tcp"},
      {{"--tcp", "5020", "--rtu-tcp", "5020"}, "same port"},
      {{"--listen", ""}, "--listen"},
      {{"--listen", "::1"}, "--tcp or --rtu-tcp"},
      {{"--gateway"}, "--tcp"},
      {{"--wrong-tid", "--rtu-tcp", "5021"}, "--wrong-tid needs --tcp"},
      {{"--gateway=1", "--tcp", "0"}, "--gateway"},
  };
  // The id is preset to 77 so the last check can tell whether a failed parse wrote into the
  // options.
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

// The help text must mention each of the basic options by name.
TEST(SimOptions, UsageNamesEveryOption) {
  const std::string usage = UsageText();
  for (const char* name :
       {"--id", "--delay", "--pause-after", "--pause", "--bad-check", "--silent", "--stray",
        "--exception", "--ack-writes", "--link", "--quiet", "--help"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// The launchers find the device only in pelk-sim's own banner.
TEST(SimOptions, NothingListensUnlessAPortIsGiven) {
  // By default no server is set up. The listen address defaults to the IPv4 loopback, and neither
  // the gateway nor the wrong-tid fault is on.
  const Options none = Parse({});
  EXPECT_FALSE(none.tcpPort);
  EXPECT_FALSE(none.rtuTcpPort);
  EXPECT_EQ(none.listenAddress, "127.0.0.1");
  EXPECT_FALSE(none.gateway);
  EXPECT_FALSE(none.wrongTid);

  // 65535 is the highest port accepted, and --listen takes an IPv6 address. Port 0 may be given to
  // both servers at once, while two equal nonzero ports are rejected above as "same port".
  const Options o =
      Parse({"--tcp", "0", "--rtu-tcp=65535", "--listen", "::1", "--gateway", "--wrong-tid"});
  EXPECT_EQ(o.tcpPort, 0);
  EXPECT_EQ(o.rtuTcpPort, 65535);
  EXPECT_EQ(o.listenAddress, "::1");
  EXPECT_TRUE(o.gateway);
  EXPECT_TRUE(o.wrongTid);
  // Both may pick a free port each.
  EXPECT_EQ(Parse({"--tcp", "0", "--rtu-tcp", "0"}).rtuTcpPort, 0);
}

// The usage text must also list the network options and both loopback addresses that --listen
// accepts.
TEST(SimOptions, UsageNamesTheNetworkOptions) {
  const std::string usage = UsageText();
  for (const char* name :
       {"--tcp", "--rtu-tcp", "--listen", "127.0.0.1", "::1", "--gateway", "--wrong-tid"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// A URL comes back only from a serving line with the same label. A line for another label, a line
// whose URL is empty, an empty line and a device banner all give "". DeviceFromBanner likewise
// reads nothing from a serving line, so the two kinds of line cannot be mistaken for each other.
TEST(SimBanner, ServingLinesGiveTheirUrlBack) {
  EXPECT_EQ(ServingLine("MODBUS TCP", "tcp://127.0.0.1:5020"),
            "pelk-sim: MODBUS TCP on tcp://127.0.0.1:5020");
  EXPECT_EQ(UrlFromServingLine("MODBUS TCP", ServingLine("MODBUS TCP", "tcp://[::1]:5020")),
            "tcp://[::1]:5020");
  for (const std::string& line :
       {std::string(""), ServingLine("RTU over TCP", "rtu+tcp://h:1"),
        std::string("pelk-sim: MODBUS TCP on "), BannerLine("/dev/pts/3")}) {
    EXPECT_EQ(UrlFromServingLine("MODBUS TCP", line), "") << line;
  }
  EXPECT_EQ(DeviceFromBanner(ServingLine("MODBUS TCP", "tcp://127.0.0.1:5020")), "");
}

// The request at the front of a stream, from every prefix of it: whole only
// when the length says so, bad as soon as the header says so.
TEST(SimMbap, TakesTheRequestTheLengthNames) {
  using Take = MbapRequest::Take;
  // The length field counts the unit byte plus the PDU, so 00 06 means six bytes after the
  // six-byte header, and the frame is 12 bytes. A declared length of 254 with too few bytes
  // present still needs more. A length of 255 or 300, a length of 0 or 1 (which leaves no function
  // code), and a nonzero protocol id are all rejected.
  const struct {
    const char* bytes;
    Take take;
    std::size_t size;  // with kWhole
  } cases[] = {
      {"12 34 00 00 00 06 02 03 00 64 00 01", Take::kWhole, 12},
      {"12 34 00 00 00 06 02 03 00 64 00 01 00 01", Take::kWhole, 12},  // the next one begins
      {"00 01 00 00 00 02 ff 11", Take::kWhole, 8},
      {"00 01 00 00 00 fe 02 10", Take::kNeedMore, 0},         // 254: the longest
      {"00 01 00 01 00 06 02 03 00 64 00 01", Take::kBad, 0},  // protocol 1
      {"00 01 00 00 00 00", Take::kBad, 0},                    // length 0
      {"00 01 00 00 00 01 02", Take::kBad, 0},                 // no function code
      {"00 01 00 00 00 ff 02", Take::kBad, 0},                 // 255
      {"00 01 00 00 01 2c 02", Take::kBad, 0},                 // 300
  };
  for (const auto& c : cases) {
    const std::vector<std::uint8_t> bytes = protocol::HexToBytes(c.bytes);
    const MbapRequest whole = TakeMbapRequest(bytes);
    EXPECT_EQ(whole.take, c.take) << c.bytes;
    // The transaction comes from bytes 0 and 1, big-endian, and the unit is byte 6. The PDU runs
    // from byte 7 to the end of this frame, so a following request is never included.
    if (c.take == Take::kWhole) {
      EXPECT_EQ(whole.size, c.size) << c.bytes;
      EXPECT_EQ(whole.transaction, bytes[0] << 8 | bytes[1]) << c.bytes;
      EXPECT_EQ(whole.unit, bytes[6]) << c.bytes;
      EXPECT_EQ(protocol::BytesToHex(whole.pdu),
                protocol::BytesToHex(std::span(bytes).subspan(7, c.size - 7)))
          << c.bytes;
    }
    // Split anywhere before its end, nothing is taken; a bad header is bad
    // once the six bytes up to its length are in.
    const std::size_t end = c.take == Take::kWhole ? c.size : bytes.size();
    // For the protocol-1 case, every prefix from 6 bytes on is already bad, even before the rest
    // arrives. The six-byte length-0 case is checked only below six bytes, so it needs more until
    // it is whole.
    for (std::size_t n = 0; n < end; ++n) {
      const Take want = c.take == Take::kBad && n >= 6 ? Take::kBad : Take::kNeedMore;
      EXPECT_EQ(TakeMbapRequest(std::span(bytes).first(n)).take, want) << c.bytes << " " << n;
    }
  }
}

// The length written is the PDU size plus one for the unit, so a 4-byte PDU gives 00 05. Passing
// true writes one less, 00 04. A frame built here and read back is whole and exactly its own size.
TEST(SimMbap, AnswerFrameWithItsLengthOrOneShort) {
  const std::vector<std::uint8_t> pdu = {0x03, 0x02, 0x12, 0x34};
  EXPECT_EQ(protocol::BytesToHex(MbapFrame(0xABCD, 2, pdu)), "ab cd 00 00 00 05 02 03 02 12 34");
  EXPECT_EQ(protocol::BytesToHex(MbapFrame(0xABCD, 2, pdu, true)),
            "ab cd 00 00 00 04 02 03 02 12 34");
  // What the server takes is what it sends.
  const std::vector<std::uint8_t> frame = MbapFrame(7, 9, pdu);
  const MbapRequest back = TakeMbapRequest(frame);
  EXPECT_EQ(back.take, MbapRequest::Take::kWhole);
  EXPECT_EQ(back.size, frame.size());
}

// Only the exact banner text yields a device, and the device may contain a space. An empty device,
// a missing prefix or suffix, a trailing period or a leading space all give "".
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

// The integer part is rounded toward minus infinity and the fraction is kept in units of 1/65536,
// so -1.25 becomes -2 plus 0xC000, which is 0.75. For 1 - 1e-9 and -1e-9 the fraction rounds to a
// whole unit, which carries into the integer part, giving 1 and 0 with no fraction.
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

// Ten minutes are sampled every half second. The process value starts at 250, stays within
// 200..300 and swings by at least 20. The fixed-point value starts at 25.25, stays within ±1000
// and swings by at least 5.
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
    // Both values are promoted to int before subtracting, so a fall gives a negative difference
    // that abs can measure.
    EXPECT_LE(std::abs(ProcessValue(t + 0.1) - ProcessValue(t)), 1) << t;
  }
}

// Registers 120..159 are filled with 0xAAAA as a marker. Animate must then change only register
// 128 and the two sample registers, and every other marked register in that range must keep
// 0xAAAA.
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
  // At t=15 the process value is 280, 30 above its start. The stored fixed-point value is rebuilt
  // as the signed integer register plus the fraction over 65536, and it must match FixedValue(15)
  // to within one fraction step.
  Animate(c, 15);  // a quarter period of the process value
  EXPECT_EQ(c.reg(128), 280);
  const double expected = FixedValue(15);
  const double stored = static_cast<std::int16_t>(c.reg(kInt)) + c.reg(kFrac) / 65536.0;
  EXPECT_NEAR(stored, expected, 1.0 / 65536);
}

// ---- the options of several stations, the map and the line ----

TEST(SimOptions, NewOptionsDefaultOff) {
  // By default there is a single station, 2. listening.any() holds when neither --baud nor
  // --format is given, matching the default Listening in WhichSettingsAreHeard, which hears every
  // setting.
  const Options o = Parse({});
  EXPECT_EQ(o.stations, (std::vector<std::uint8_t>{2}));
  EXPECT_TRUE(o.mapPath.empty());
  EXPECT_FALSE(o.strict);
  EXPECT_FALSE(o.echo);
  EXPECT_FALSE(o.pace);
  EXPECT_TRUE(o.listening.any());
  EXPECT_FALSE(o.garble);
}

// --stations takes a comma list that may contain hex, so 0x11 gives 17, and o.id follows the first
// station. The format E_82 gives even parity, two stop bits and 8 data bits.
TEST(SimOptions, NewOptionsReachTheirFields) {
  const Options o = Parse({"--stations", "2,5,0x11", "--map=m.json", "--strict", "--echo", "--pace",
                           "--baud", "19200", "--format", "E_82", "--garble"});
  EXPECT_EQ(o.stations, (std::vector<std::uint8_t>{2, 5, 17}));
  EXPECT_EQ(o.id, 2);
  EXPECT_EQ(o.mapPath, "m.json");
  EXPECT_TRUE(o.strict);
  EXPECT_TRUE(o.echo);
  EXPECT_TRUE(o.pace);
  ASSERT_TRUE(o.listening.baudRate);
  EXPECT_EQ(*o.listening.baudRate, 19200u);
  ASSERT_TRUE(o.listening.format);
  EXPECT_EQ(o.listening.format->parity, link::Parity::kEven);
  EXPECT_EQ(o.listening.format->stopBits, link::StopBits::kTwo);
  EXPECT_EQ(o.listening.format->byteSize, 8);
  EXPECT_TRUE(o.garble);
}

// --id and --stations overwrite each other. An --id that comes later leaves one station, and a
// --stations that comes later sets the id to its first entry. 0 and 255 are valid single stations.
TEST(SimOptions, IdAndStationsLaterWins) {
  EXPECT_EQ(Parse({"--stations", "2,5", "--id", "7"}).stations, (std::vector<std::uint8_t>{7}));
  const Options o = Parse({"--id", "7", "--stations", "9,3"});
  EXPECT_EQ(o.stations, (std::vector<std::uint8_t>{9, 3}));
  EXPECT_EQ(o.id, 9);
  EXPECT_EQ(Parse({"--stations", "0"}).stations, (std::vector<std::uint8_t>{0}));
  EXPECT_EQ(Parse({"--stations", "255"}).stations, (std::vector<std::uint8_t>{255}));
}

// Each of the six format names parses and prints back unchanged through ListeningText. Every rate
// in link::kSettableRates is accepted, while 9601 and 230400 are rejected above.
TEST(SimOptions, EveryFormatAndRateOfPelk) {
  for (std::string_view name : {"N_81", "O_81", "E_81", "N_82", "O_82", "E_82"}) {
    const Options o = Parse({"--format", std::string(name)});
    ASSERT_TRUE(o.listening.format) << name;
    EXPECT_EQ(ListeningText(o.listening), name);
  }
  for (std::uint32_t rate : link::kSettableRates) {
    EXPECT_EQ(*Parse({"--baud", std::to_string(rate)}).listening.baudRate, rate);
  }
}

// The usage text must name the new options together with some of the format names.
TEST(SimOptions, UsageNamesEveryNewOption) {
  const std::string usage = UsageText();
  for (const char* name : {"--stations", "--map", "--strict", "--echo", "--pace", "--baud",
                           "--format", "--garble", "N_81", "O_82", "E_81", "64"}) {
    EXPECT_NE(usage.find(name), std::string::npos) << name;
  }
}

// ---- the map file ----

TEST(SimMap, ValuesOfEveryTableInTheFilesOrder) {
  // Presets come out in the file's order, not sorted: station 5 before 2, and address 10 before 9.
  // Station and address keys may be hex, so 0x81 gives 129. Coils take 0 or 1 as well as true or
  // false, stored as 1 or 0. Empty tables and empty stations add nothing.
  std::vector<Preset> got;
  std::string error;
  ASSERT_TRUE(ParseMap(R"({"5": {"input": {"10": 0, "9": 65535}},
                           "2": {"holding": {"128": 250, "0x81": 17018},
                                 "coils": {"0": 1, "1": false, "2": true},
                                 "discrete": {"3": 1}, "input": {}},
                           "0x11": {}})",
                       got, error))
      << error;
  const std::vector<Preset> want = {
      {5, Table::kInput, 10, 0},      {5, Table::kInput, 9, 65535},
      {2, Table::kHolding, 128, 250}, {2, Table::kHolding, 129, 17018},
      {2, Table::kCoils, 0, 1},       {2, Table::kCoils, 1, 0},
      {2, Table::kCoils, 2, 1},       {2, Table::kDiscrete, 3, 1},
  };
  EXPECT_EQ(got, want);
}

// A successful parse replaces what the vector held before, and whitespace around the object is
// allowed.
TEST(SimMap, EmptyMapHoldsNothing) {
  std::vector<Preset> got = {{1, Table::kHolding, 1, 1}};
  std::string error;
  ASSERT_TRUE(ParseMap(" {} \n", got, error)) << error;
  EXPECT_TRUE(got.empty());
}

// A syntax error names its line. Any other error names its path of station, table and key, plus
// the rule it breaks. A key containing a newline is shown escaped, and a long string value is cut
// short with "...". In the two-station case the error points at station 2, where the bad key is.
TEST(SimMap, ErrorsNameWhereTheyAre) {
  const struct {
    const char* text;
    std::vector<const char*> mentions;
  } cases[] = {
      {"", {"line 1"}},
      {"{\"2\": {\"holding\": {\"1\": 1}}", {"line 1"}},
      {"{\n\"2\": {\"holding\":\n {\"1\": 1,}}}", {"line 3"}},
      {"{} x", {"line 1"}},
      {"[]", {"object of stations"}},
      {"17", {"object of stations"}},
      {R"({"x": {}})", {"station \"x\"", "0..255"}},
      {R"({"256": {}})", {"station \"256\""}},
      {R"({"-1": {}})", {"station \"-1\""}},
      {R"({"": {}})", {"station \"\""}},
      {R"({"2": 5})", {"station \"2\"", "object of tables"}},
      {R"({"2": {"holdings": {}}})",
       {"station \"2\"", "table \"holdings\"", "holding, input, coils or discrete"}},
      {R"({"2": {"Holding": {}}})", {"table \"Holding\""}},
      {R"({"2": {"holding": [1, 2]}})", {"table \"holding\"", "object of addresses"}},
      {R"({"2": {"holding": {"65536": 1}}})",
       {"station \"2\"", "table \"holding\"", "key \"65536\"", "0..65535"}},
      {R"({"2": {"input": {"0x": 1}}})", {"table \"input\"", "key \"0x\""}},
      {R"({"2": {"input": {"": 1}}})", {"key \"\""}},
      {R"({"2": {"holding": {"1": 65536}}})", {"key \"1\"", "65536", "register value"}},
      {R"({"2": {"holding": {"1": -1}}})", {"key \"1\"", "-1"}},
      {R"({"2": {"holding": {"1": 1.5}}})", {"key \"1\"", "1.5"}},
      {R"({"2": {"holding": {"1": "7"}}})", {"key \"1\"", "\"7\""}},
      {R"({"2": {"holding": {"1": true}}})", {"key \"1\"", "true"}},
      {R"({"2": {"holding": {"1": null}}})", {"key \"1\"", "null"}},
      {R"({"2": {"coils": {"4": 2}}})", {"table \"coils\"", "key \"4\"", "a bit, 0 or 1"}},
      {R"({"2": {"discrete": {"4": -1}}})", {"table \"discrete\"", "key \"4\""}},
      {R"({"2": {"discrete": {"4": [1]}}})", {"table \"discrete\"", "key \"4\""}},
      {R"({"5": {"holding": {"1": 1}}, "2": {"coils": {"0": 1, "x": 1}}})",
       {"station \"2\"", "table \"coils\"", "key \"x\""}},
      // Shown escaped, so the message stays on one line.
      {R"({"2": {"holding": {"a\nb": 1}}})", {"key \"a\\nb\""}},
      {R"({"2": {"holding": {"1": "a very long string that goes on and on and on"}}})", {"..."}},
  };
  for (const auto& c : cases) {
    // One preset is placed in got beforehand, so the last check can see whether a failed parse
    // altered the vector.
    std::vector<Preset> got = {{9, Table::kCoils, 9, 1}};
    std::string error;
    EXPECT_FALSE(ParseMap(c.text, got, error)) << c.text;
    for (const char* m : c.mentions) EXPECT_NE(error.find(m), std::string::npos) << error;
    EXPECT_EQ(error.find('\n'), std::string::npos) << error;
    EXPECT_FALSE(error.empty()) << c.text;
    EXPECT_EQ(got.size(), 1u) << "a failed parse leaves the presets alone: " << c.text;
  }
}

// The file name includes the process id so that separate runs do not share a file. A missing file
// gives the path and the system's "No such file" text. A content error starts with the path
// followed by the station, table and key.
TEST(SimMap, LoadNamesTheFile) {
  const std::string path =
      ::testing::TempDir() + "pelk-sim-map-" + std::to_string(getpid()) + ".json";
  std::vector<Preset> got;
  std::string error;
  EXPECT_FALSE(LoadMap(path, got, error));
  EXPECT_NE(error.find(path), std::string::npos) << error;
  EXPECT_NE(error.find("No such file"), std::string::npos) << error;

  std::FILE* f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(R"({"3": {"coils": {"7": 1}}})", f);
  std::fclose(f);
  ASSERT_TRUE(LoadMap(path, got, error)) << error;
  EXPECT_EQ(got, (std::vector<Preset>{{3, Table::kCoils, 7, 1}}));

  f = std::fopen(path.c_str(), "w");
  ASSERT_NE(f, nullptr);
  std::fputs(R"({"3": {"coils": {"7": 7}}})", f);
  std::fclose(f);
  EXPECT_FALSE(LoadMap(path, got, error));
  EXPECT_EQ(error.rfind(path + ": station \"3\", table \"coils\", key \"7\"", 0), 0u) << error;
  std::remove(path.c_str());

  // Reading a directory must fail as well, with its message still on a single line.
  EXPECT_FALSE(LoadMap(::testing::TempDir(), got, error)) << "a folder is no map";
  EXPECT_EQ(error.find('\n'), std::string::npos) << error;
}

// ---- the line ----

link::LineState Line(std::uint32_t baud, const char* format) {
  // The optional is dereferenced without a check, so callers must pass a rate and format that
  // LineFromValues accepts. Rate 0 is among those accepted.
  return *session::LineFromValues(baud, format);
}

// One character takes a start bit, 8 data bits, a parity bit if any, and 1 or 2 stop bits, so 9600
// E_81 is 11 bits or 1,145,833 ns. The whole run is rounded only once. Three characters at 9600
// N_81 give exactly 3,125,000 ns, whereas three rounded single characters would give 3,125,001.
// Zero characters, or a rate of 0, give zero time.
TEST(SimLine, CharacterTimes) {
  using std::chrono::nanoseconds;
  const struct {
    std::uint32_t baud;
    const char* format;
    std::size_t chars;
    std::int64_t ns;
  } cases[] = {
      {9600, "N_81", 1, 1'041'667},  // 10 bits
      {9600, "E_81", 1, 1'145'833},  // 11 bits
      {9600, "O_81", 1, 1'145'833},
      {9600, "N_82", 1, 1'145'833},   // 11 bits
      {9600, "E_82", 1, 1'250'000},   // 12 bits
      {9600, "O_82", 8, 10'000'000},  // 8 characters of 12 bits
      {115200, "N_81", 1, 86'806},
      {110, "E_82", 1, 109'090'909},
      {19200, "N_81", 8, 4'166'667},
      // Rounded once for the whole run, not once a character.
      {9600, "N_81", 3, 3'125'000},
      {9600, "E_81", 256, 293'333'333},
      {9600, "E_81", 0, 0},
      {0, "E_81", 10, 0},  // no rate: no time
  };
  for (const auto& c : cases) {
    EXPECT_EQ(CharsTime(Line(c.baud, c.format), c.chars), nanoseconds(c.ns))
        << c.baud << " " << c.format << " x" << c.chars;
  }
  EXPECT_EQ(CharTime(Line(9600, "N_81")), CharsTime(Line(9600, "N_81"), 1));
}

// Builds raw settings at the given speed, with the extra control flags that a port would report.
termios Termios(speed_t speed, tcflag_t cflag) {
  termios t{};
  cfmakeraw(&t);
  t.c_cflag |= cflag;
  cfsetispeed(&t, speed);
  cfsetospeed(&t, speed);
  return t;
}

// What the pseudo-terminal leaves of pelk's settings: no PARENB, CS8.
TEST(SimLine, WhatThePtySettingsTell) {
  // The two flags in each expected value follow PARODD and then CSTOPB. PARENB alone changes
  // nothing. The text lists every format the settings could mean, because without PARODD none and
  // even cannot be told apart.
  const struct {
    speed_t speed;
    tcflag_t cflag;
    SeenLine seen;
    const char* text;
  } cases[] = {
      {B9600, 0, {9600, false, false}, "9600 N_81/E_81"},
      {B9600, PARODD, {9600, true, false}, "9600 O_81"},
      {B19200, PARODD | CSTOPB, {19200, true, true}, "19200 O_82"},
      {B115200, CSTOPB, {115200, false, true}, "115200 N_82/E_82"},
      // Where PARENB does survive (a real port), it still tells nothing more.
      {B9600, PARENB, {9600, false, false}, "9600 N_81/E_81"},
      {B0, 0, {0, false, false}, "0 N_81/E_81"},
      {B230400, 0, {230400, false, false}, "230400 N_81/E_81"},
  };
  for (const auto& c : cases) {
    const SeenLine seen = SeenFromTermios(Termios(c.speed, c.cflag));
    EXPECT_EQ(seen, c.seen) << c.text;
    EXPECT_EQ(SeenText(seen), c.text);
  }
}

TEST(SimLine, WhichSettingsAreHeard) {
  // A null format leaves the format unset, so only the rate is compared. The 9600 given to Line
  // here has no effect on what is heard.
  const auto listening = [](std::optional<std::uint32_t> baud, const char* format) {
    Listening l;
    l.baudRate = baud;
    if (format != nullptr) l.format = Line(9600, format);
    return l;
  };
  // With no rate and no format, every setting is heard. A rate that is set must equal the seen
  // rate. A format that is set must agree with the seen odd flag and stop bits, and N or E both
  // match a line seen without odd parity.
  const struct {
    Listening listening;
    SeenLine seen;
    bool heard;
  } cases[] = {
      {listening(std::nullopt, nullptr), {1200, true, true}, true},
      {listening(19200, "E_81"), {19200, false, false}, true},
      // None and even read alike on a pseudo-terminal.
      {listening(19200, "N_81"), {19200, false, false}, true},
      {listening(19200, "E_81"), {9600, false, false}, false},
      {listening(19200, "E_81"), {19200, true, false}, false},
      {listening(19200, "E_81"), {19200, false, true}, false},
      {listening(19200, "O_81"), {19200, true, false}, true},
      {listening(19200, "O_81"), {19200, false, false}, false},
      {listening(9600, "O_82"), {9600, true, true}, true},
      {listening(9600, "O_82"), {9600, true, false}, false},
      {listening(9600, nullptr), {9600, true, true}, true},
      {listening(9600, nullptr), {4800, false, false}, false},
      {listening(std::nullopt, "N_82"), {300, false, true}, true},
      {listening(std::nullopt, "N_82"), {300, false, false}, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Fits(c.seen, c.listening), c.heard)
        << ListeningText(c.listening) << " hearing " << SeenText(c.seen);
  }
}

// The paced line takes its rate and stop bits from what is seen. Parity is odd when odd is seen,
// even when the listening format is even at those same settings, and none otherwise. So seeing two
// stop bits with an E_81 format gives N_82.
TEST(SimLine, PacedLineTakesTheFormatsParity) {
  Listening even;
  even.format = Line(9600, "E_81");
  EXPECT_EQ(PacedLine({19200, false, false}, even), Line(19200, "E_81"));
  EXPECT_EQ(PacedLine({19200, false, true}, Listening{}), Line(19200, "N_82"));
  EXPECT_EQ(PacedLine({19200, true, false}, Listening{}), Line(19200, "O_81"));
  // At other settings than the format's, the line is what it reads as.
  EXPECT_EQ(PacedLine({19200, true, false}, even), Line(19200, "O_81"));
  EXPECT_EQ(PacedLine({19200, false, true}, even), Line(19200, "N_82"));
}

TEST(SimLine, NoiseIsShortTheSameEachTimeAndNeverAFrame) {
  std::set<std::vector<std::uint8_t>> seen;
  std::set<std::size_t> lengths;
  // Each request is CRC-framed and differs from the others through a station taken as k mod 7 and
  // a big-endian address made from k.
  for (unsigned k = 0; k < 5000; ++k) {
    const std::vector<std::uint8_t> request = protocol::WithCrc(
        {static_cast<std::uint8_t>(k % 7), 0x03, static_cast<std::uint8_t>(k >> 8),
         static_cast<std::uint8_t>(k), 0x00, 0x01});
    const std::vector<std::uint8_t> noise = Noise(request);
    ASSERT_GE(noise.size(), 3u);
    ASSERT_LE(noise.size(), 6u);
    // A valid Modbus frame gives a CRC of 0 over its whole length, so a nonzero result means the
    // noise never passes as a frame.
    EXPECT_NE(protocol::MbCrc(noise), 0) << protocol::BytesToHex(noise);
    EXPECT_EQ(Noise(request), noise);
    seen.insert(noise);
    lengths.insert(noise.size());
  }
  // Nearly every one of the 5000 requests must give different noise, and all four lengths from 3
  // to 6 must appear. Even an empty request yields some noise.
  EXPECT_GT(seen.size(), 4900u) << "different requests, different noise";
  EXPECT_EQ(lengths.size(), 4u);
  EXPECT_FALSE(Noise({}).empty());
}

}  // namespace
}  // namespace pelk::sim
