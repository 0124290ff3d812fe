// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor's pcap files read by tshark, Wireshark's reader (written by
// others): the unit IDs, function codes and register values it decodes must
// be the frames' own, with no option set, and with its CRC check on a frame
// that failed its CRC shows as such. Skipped where tshark is not installed,
// except under CI=true, where the setup installs it.
#include "monitor/pcap.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/sim/sim_process.h"
#include "tests/support/comma_locale.h"
#include "tests/support/peer_programs.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/test_folder.h"

namespace pelk::testing {
namespace {

using monitor::Entry;
using monitor::Kind;
using protocol::FramingKind;

Entry Frame(Kind kind, FramingKind framing, std::vector<std::uint8_t> bytes) {
  Entry e;
  e.kind = kind;
  e.framing = framing;
  e.bytes = std::move(bytes);
  return e;
}

std::vector<std::string> Lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t from = 0;
  while (from < text.size()) {
    const std::size_t end = text.find('\n', from);
    lines.push_back(text.substr(from, end - from));
    if (end == std::string::npos) break;
    from = end + 1;
  }
  return lines;
}

// Record k is at kFirstUs + (k + 1) * kStepUs: the microseconds cross a
// second between two records.
constexpr std::int64_t kFirstUs = 1700000000000000 - 2500000;
constexpr std::int64_t kStepUs = 1000007;

class PcapTshark : public ::testing::Test {
 protected:
  void SetUp() override {
    tshark_ = FindOnPath("tshark");
    if (tshark_.empty()) {
      if (InContinuousIntegration()) FAIL() << "tshark is not installed (scripts/setup.sh)";
      GTEST_SKIP() << "tshark is not installed (apt-get install tshark)";
    }
  }

  // Writes the entries, a millisecond apart from a fixed time, and has
  // tshark print the fields of each record, one line per record.
  std::vector<std::string> Read(const std::vector<Entry>& entries,
                                const std::vector<std::string>& fields,
                                const std::vector<std::string>& options = {}) {
    const std::string path = (folder_.path() / "heard.pcap").string();
    monitor::PcapWriter pcap;
    EXPECT_TRUE(pcap.Open(path)) << pcap.error().text();
    std::int64_t at = kFirstUs;
    for (const Entry& e : entries) EXPECT_TRUE(pcap.Add(at += kStepUs, e));
    EXPECT_TRUE(pcap.Commit()) << pcap.error().text();
    std::vector<std::string> argv = {tshark_, "-n", "-r", path};
    argv.insert(argv.end(), options.begin(), options.end());
    argv.insert(argv.end(),
                {"-T", "fields", "-E", "separator=|", "-E", "occurrence=a", "-E", "aggregator=,"});
    for (const std::string& f : fields) argv.insert(argv.end(), {"-e", f});
    const Finished r = RunToEnd(argv);
    EXPECT_EQ(r.code, 0) << r.err;
    return Lines(r.out);
  }

  std::string tshark_;
  TestFolder folder_{"pcap"};
};

TEST_F(PcapTshark, DecodesTheFramesOwnValuesAtTheirTimes) {
  const std::uint16_t written[] = {1234, 5};
  struct Case {
    Entry entry;
    const char* fields;  // protocols|unit ID|function|registers|exception|data
  } cases[] = {
      {Frame(Kind::kRequest, FramingKind::kRtu, protocol::MbReadRequest(2, 3, 128, 2)),
       "exported_pdu:mbrtu:modbus|2|3|||"},
      {Frame(Kind::kReply, FramingKind::kRtu,
             protocol::WithCrc({0x02, 0x03, 0x04, 0x00, 0xFA, 0x01, 0x2C})),
       "exported_pdu:mbrtu:modbus|2|3|250,300||"},
      {Frame(Kind::kRequest, FramingKind::kRtu,
             protocol::MbWriteRegistersRequest(17, 102, written)),
       "exported_pdu:mbrtu:modbus|17|16|1234,5||"},
      {Frame(Kind::kReply, FramingKind::kRtu,
             protocol::WithCrc({0x11, 0x10, 0x00, 0x66, 0x00, 0x02})),
       "exported_pdu:mbrtu:modbus|17|16|||"},
      {Frame(Kind::kReply, FramingKind::kRtu, protocol::WithCrc({0x05, 0x83, 0x02})),
       "exported_pdu:mbrtu:modbus|5|3||2|"},
      // No dissector knows the seven-byte protocol: its frames, and noise,
      // are plain data with every byte.
      {Frame(Kind::kRequest, FramingKind::kSevenByte, protocol::HexToBytes("52 02 00 80 00 00 d4")),
       "exported_pdu:data|||||520200800000d4"},
      {Frame(Kind::kNoise, FramingKind::kRtu, {0x55, 0xAA, 0x00, 0x01}),
       "exported_pdu:data|||||55aa0001"},
  };
  std::vector<Entry> entries;
  for (const Case& c : cases) entries.push_back(c.entry);
  const std::vector<std::string> lines =
      Read(entries, {"frame.time_epoch", "frame.protocols", "mbrtu.unit_id", "modbus.func_code",
                     "modbus.regval_uint16", "modbus.exception_code", "data.data"});
  ASSERT_EQ(lines.size(), std::size(cases));
  std::int64_t at = kFirstUs;
  for (std::size_t k = 0; k < lines.size(); ++k) {
    at += kStepUs;
    const std::string seconds = std::to_string(at / 1000000);
    std::string micros = std::to_string(at % 1000000);
    micros.insert(0, 6 - micros.size(), '0');
    // tshark prints the epoch time with nanoseconds.
    EXPECT_EQ(lines[k], seconds + "." + micros + "000|" + cases[k].fields) << "record " << k;
  }
}

TEST_F(PcapTshark, ShowsAFrameThatFailedItsCrc) {
  std::vector<std::uint8_t> bad = protocol::MbReadRequest(2, 3, 128, 2);
  bad.back() ^= 0x01;
  const std::vector<Entry> entries = {
      Frame(Kind::kRequest, FramingKind::kRtu, protocol::MbReadRequest(2, 3, 128, 2)),
      Frame(Kind::kRequest, FramingKind::kRtu, bad)};
  const std::vector<std::string> fields = {"mbrtu.unit_id", "mbrtu.crc16.status",
                                           "_ws.expert.message"};
  // 1: good, 0: bad; unchecked (2) without the option.
  EXPECT_EQ(Read(entries, fields, {"-o", "mbrtu.crc_verification:TRUE"}),
            (std::vector<std::string>{"2|1|", "2|0|Incorrect CRC [should be 0xc5d0]"}));
  EXPECT_EQ(Read(entries, fields), (std::vector<std::string>{"2|2|", "2|2|"}));
}

}  // namespace
}  // namespace pelk::testing
