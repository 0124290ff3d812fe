// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli monitor and find --listen on virtual time with the simulated
// port: what is heard, printed in each output, the exit status of each kind
// of line, the pcap file, and the options that go with monitor or not.
#include <gtest/gtest.h>

#include <cstdint>
#include <list>
#include <regex>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "session/line_choice.h"
#include "tests/support/capture.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"
#include "tests/support/test_folder.h"
#include "tests/support/virtual_clock.h"
#include "tests/support/virtual_micro_clock.h"
#include "tools/pelk-cli/find_command.h"
#include "tools/pelk-cli/monitor_command.h"
#include "tools/pelk-cli/options.h"

namespace pelk::cli {
namespace {

using testing::Capture;

// A request and its reply, read 4 ms apart.
const std::string kRequest = "02 03 00 80 00 02 c5 d0";
const std::string kReply = "02 03 04 00 fa 01 2c e9 4f";

class CliMonitor : public ::testing::Test {
 protected:
  // Members are built in the order they are declared, so clock_ exists before ports_ is built from
  // it, and ports_ exists before Add makes "ttyX". The device fails the test on any write because
  // monitor and find --listen may only listen to the line.
  CliMonitor() : ports_(clock_), device_(ports_.Add("ttyX")) {
    device_.onWrite = [](std::span<const std::uint8_t>) { ADD_FAILURE() << "monitor wrote"; };
  }

  // Parses the arguments and expects them to be accepted. It keeps the options for later checks,
  // then runs find --listen or monitor on the shared virtual clocks and simulated ports. Output
  // goes to the newest pair of captures, so a Fresh() call before a run gives that run empty
  // stdout and stderr.
  int Run(std::vector<std::string> args) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    if (options_.command == Command::kFind) {
      return RunFindListen(options_, clock_, ports_, out_().file(), err_().file(), &micro_);
    }
    return RunMonitor(options_, clock_, ports_, out_().file(), err_().file(), &micro_);
  }

  // Each line without its time, which is the wall clock's, and with the
  // turnaround as T: its estimate is the monitor's own business.
  std::vector<std::string> Printed() {
    // Keeps the prefix in $1 and replaces a number with exactly three decimals after it by T. For
    // example, "turnaround 4.012 ms" becomes "turnaround T ms", "\"turnaround_ms\":4.012," becomes
    // "\"turnaround_ms\":T,", and a CSV ",4.012," becomes ",T,".
    static const std::regex turnaround(R"((turnaround |"turnaround_ms":|,)[0-9]+\.[0-9]{3}\b)");
    std::vector<std::string> lines;
    for (const std::string& l : out_().Lines()) {
      // A JSON line loses everything through its first comma, that is the brace and the time
      // field, so it starts at "\"direction\"". A text or CSV line loses everything through its
      // first space or comma. The CSV header also loses "time,", and it stays in the list. If no
      // separator is found, npos + 1 wraps to 0 and the whole line is kept.
      const std::size_t from = l.starts_with("{") ? l.find(",") + 1 : l.find_first_of(" ,") + 1;
      lines.push_back(std::regex_replace(l.substr(from), turnaround, "$1T"));
    }
    return lines;
  }

  // New captures for the next run.
  void Fresh() {
    // std::list never moves its elements, so the captures of earlier runs stay valid while out_()
    // and err_() move on to the new ones.
    outs_.emplace_back();
    errs_.emplace_back();
  }

  testing::VirtualClock clock_;
  testing::VirtualMicroClock micro_{clock_};
  testing::SimPortOpener ports_;
  testing::SimDevice& device_;
  Options options_;
  // Each list starts with one capture, so a test that never calls Fresh still has somewhere to
  // write.
  std::list<Capture> outs_{1}, errs_{1};
  Capture& out_() { return outs_.back(); }
  Capture& err_() { return errs_.back(); }
};

TEST_F(CliMonitor, EachLineGivesItsStatus) {
  struct Case {
    const char* name;
    // Each entry is the time, in ms after the start, at which the device sends those bytes.
    std::vector<std::pair<std::uint64_t, std::string>> heard;  // ms from the start, bytes
    std::vector<std::string> options;
    int status;
    std::vector<std::string> lines;
    // Only checked when it is not empty, as a substring of stderr.
    std::string err;  // a part of stderr
  } cases[] = {
      {"a pair",
       {{10, kRequest}, {14, kReply}},
       {"-m"},
       0,
       {"request modbus ID 2 function 3 address 128 count 2, ok, turnaround T ms [" + kRequest +
            "]",
        "reply modbus ID 2 function 3 address 128 count 2: 250 300, ok, turnaround T ms [" +
            kReply + "]"},
       ""},
      {"a request with no reply",
       {{10, kRequest}},
       {"-m"},
       0,
       {"request modbus ID 2 function 3 address 128 count 2, no reply [" + kRequest + "]"},
       ""},
      {"nothing", {}, {"-m"}, 1, {}, "nothing heard"},
      {"noise only",
       {{10, "55 aa 11 00 ff 31"}},
       {"-m"},
       2,
       {"noise 6 bytes [55 aa 11 00 ff 31]"},
       "find --listen"},
      {"a frame that fails its CRC",
       {{10, "02 03 00 80 00 02 c5 d1"}},
       {"-m"},
       2,
       {},
       "find --listen"},
      {"seven-byte by default", {{10, "52 02 00 80 00 00 d4"}}, {}, 0, {}, ""},
  };
  // The fixture's device and clock are shared by all cases. Fresh() gives each case its own
  // output, so Printed() and the stderr check see only that case's run.
  for (Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fresh();
    for (const auto& [ms, hex] : c.heard) device_.Send(protocol::HexToBytes(hex), ms);
    std::vector<std::string> args = {"ttyX"};
    args.insert(args.end(), c.options.begin(), c.options.end());
    // The command follows the case's options, as in "ttyX -m monitor --duration 3". The seven-byte
    // case passes no -m.
    args.insert(args.end(), {"monitor", "--duration", "3"});
    EXPECT_EQ(Run(args), c.status) << err_().Text();
    // An empty expected list skips the check. The CRC case and "nothing" therefore test only the
    // status and stderr.
    if (!c.lines.empty()) EXPECT_EQ(Printed(), c.lines);
    if (!c.err.empty()) EXPECT_NE(err_().Text().find(c.err), std::string::npos) << err_().Text();
    // Every run, whatever its status, must leave the simulated device's held flag cleared.
    EXPECT_FALSE(device_.held);
  }
}

TEST_F(CliMonitor, JsonAndCsvCarryThePairAndTheNoise) {
  // The pair at 10 and 14 ms, then two bytes at 200 ms that make no frame and so print as noise.
  device_.Send(protocol::HexToBytes(kRequest), 10);
  device_.Send(protocol::HexToBytes(kReply), 14);
  device_.Send(protocol::HexToBytes("55 aa"), 200);
  ASSERT_EQ(Run({"ttyX", "-m", "--json", "monitor", "--duration", "3"}), 0);
  const std::vector<std::string> json = Printed();
  // The request, the reply, and the noise: one JSON object per line, with no header.
  ASSERT_EQ(json.size(), 3u);
  EXPECT_EQ(json[0],
            "\"direction\":\"request\",\"protocol\":\"modbus\",\"station\":2,\"function\":3,"
            "\"address\":128,\"count\":2,\"values\":[],\"outcome\":\"ok\",\"turnaround_ms\":T,"
            "\"bytes\":\"" +
                kRequest + "\"}");
  EXPECT_NE(json[1].find("\"direction\":\"reply\""), std::string::npos);
  EXPECT_NE(json[1].find("\"address\":128,\"count\":2,\"values\":[250,300]"), std::string::npos);
  // A noise entry carries only its direction and its bytes, after the time field that Printed()
  // drops.
  EXPECT_EQ(json[2], "\"direction\":\"noise\",\"bytes\":\"55 aa\"}");

  // Fresh() empties the output before the CSV run, so only that run's lines are counted.
  Fresh();
  device_.Send(protocol::HexToBytes(kRequest), 10);
  device_.Send(protocol::HexToBytes(kReply), 14);
  ASSERT_EQ(Run({"ttyX", "-m", "--csv", "monitor", "--duration", "3"}), 0);
  const std::vector<std::string> csv = Printed();
  // Three lines: the header, the request and the reply. Printed() keeps the header after cutting
  // off "time,".
  ASSERT_EQ(csv.size(), 3u);
  // Raw lines, time column included. Each CSV line ends in "\r" because it ends in CRLF and
  // Lines() splits only at "\n".
  EXPECT_EQ(out_().Lines()[0],
            "time,direction,protocol,station,function,address,count,values,outcome,exception,"
            "turnaround_ms,bytes\r");
  // The exception field is empty for an ok reply. The values field holds the two registers
  // separated by spaces.
  EXPECT_EQ(csv[2], "reply,modbus,2,3,128,2,250 300,ok,,T," + kReply + "\r");
}

TEST_F(CliMonitor, AHangUpAndAPortWithoutALineGiveStatusFour) {
  device_.Send(protocol::HexToBytes(kRequest), 10);
  // At 20 ms the device is unplugged while the request is still waiting for its reply. No
  // --duration is given, so only the disconnect ends the run.
  clock_.At(20, [&] { device_.unplugged = true; });
  EXPECT_EQ(Run({"ttyX", "-m", "monitor"}), 4);
  EXPECT_NE(err_().Text().find("ttyX: disconnected"), std::string::npos) << err_().Text();
  // What was held when it hung up is out.
  EXPECT_EQ(out_().Lines().size(), 1u) << out_().Text();

  // Second part: a gateway port, which the monitor cannot listen through.
  Fresh();
  testing::SimGatewayOpener gateways(ports_);
  ports_.Add("tcp://gw");
  const ParseResult parsed = ParseCommandLine({"tcp://gw", "-m", "monitor"});
  ASSERT_FALSE(parsed.error);
  EXPECT_EQ(RunMonitor(parsed.options, clock_, gateways, out_().file(), err_().file(), &micro_), 4);
  EXPECT_NE(err_().Text().find("no line to listen to"), std::string::npos) << err_().Text();
}

// --quiet keeps the console quiet while the pcap still gets its records.
TEST_F(CliMonitor, PcapHasARecordPerEntry) {
  testing::TestFolder folder("monitor");
  const std::string path = (folder.path() / "line.pcap").string();
  device_.Send(protocol::HexToBytes(kRequest), 10);
  device_.Send(protocol::HexToBytes(kReply), 14);
  device_.Send(protocol::HexToBytes("55"), 300);
  ASSERT_EQ(Run({"ttyX", "-m", "--quiet", "monitor", "--duration", "2", "--pcap", path}), 0);
  // The file's header, then each record's header, its two tags (the name
  // padded to four bytes: "mbrtu" in 8, "data" in 4; then the end) and its
  // bytes.
  const std::size_t size = 24 + (16 + 16 + 8) + (16 + 16 + 9) + (16 + 12 + 1);
  EXPECT_EQ(testing::Slurp(folder.path() / "line.pcap").size(), size);
}

// Four settings are tried, 9600 and 19200 each with O_81 and E_81. Only the last, 19200 E_81,
// gives checking frames.
TEST_F(CliMonitor, FindListenReportsTheSettingAtWhichFramesCheck) {
  // The line runs at 19200 E_81: at any other setting the port hears noise.
  const link::LineState line = *session::LineFromValues(19200, "E_81");
  // The device hears nothing unless the port is set to this line.
  device_.hearsOnly = line;
  struct Poller {
    testing::SimDevice& d;
    testing::VirtualClock& clock;
    link::LineState line;
    // Sends a request at once and its reply 4 ms later. When the device's current setting is not
    // the line, it sends other bytes in their place. It then schedules itself 100 ms later until
    // left reaches 0, so Poll(200) runs 201 times in all.
    void Poll(int left) {
      const bool right = d.state == line;
      d.Send(protocol::HexToBytes(right ? kRequest : "5a 11 93 07 c4 88 20 01"), 0);
      d.Send(protocol::HexToBytes(right ? kReply : "3b f0 12 9e 44 05 71 2a 0c"), 4);
      // Captures this, which is safe because poller lives until the end of the test, after Run
      // returns.
      if (left > 0) clock.After(100, [this, left] { Poll(left - 1); });
    }
  } poller{device_, clock_, line};
  // The first poll is at 1 ms, and polls go on for about 20 s, so every 1000 ms dwell over the
  // four settings hears polls.
  clock_.After(1, [&] { poller.Poll(200); });
  EXPECT_EQ(Run({"ttyX", "find", "--listen", "--bauds", "9600,19200", "--formats", "O_81,E_81",
                 "--protocols", "modbus", "--dwell", "1000"}),
            0)
      << err_().Text();
  // "20 frames" matches ten polls, each a request and a reply 100 ms apart, within one 1000 ms
  // dwell.
  EXPECT_EQ(out_().Lines(),
            (std::vector<std::string>{"ttyX 19200 E_81: frames check (20 frames, MODBUS RTU, "
                                      "station 2)"}));
}

TEST(CliMonitorOptions, WhatGoesWithMonitor) {
  const struct {
    std::vector<std::string> args;
    // An empty text means the line must parse. Otherwise it is the whole error text.
    std::string text;  // empty: taken
  } rows[] = {
      {{"P", "-m", "monitor", "--gap", "2", "--byte-gap", "30", "--timeout", "500", "--duration",
        "5", "--pcap", "x.pcap", "--json"},
       ""},
      {{"P", "monitor", "--auto"}, ""},
      {{"P", "-m", "monitor", "--auto"}, "--auto: not with -m; --auto hears both"},
      {{"P", "--fast", "monitor"},
       "--fast: only with read, write, write-coils, modify, sample, "
       "find and watch"},
      {{"P", "--rs485", "monitor"},
       "--rs485: only with read, write, write-coils, modify, "
       "sample, find, watch, scan and crc"},
      {{"P", "read", "1", "--gap", "2"}, "--gap: only with monitor"},
      {{"P", "monitor", "--gap", "0"}, "--gap '0': not a gap in ms 1..1000"},
      {{"P", "monitor", "5"}, "unexpected argument '5' (monitor takes options only)"},
      {{"P", "find", "--listen", "--dwell", "50"}, "--dwell '50': not a dwell in ms 100..60000"},
      {{"P", "read", "1", "--listen"}, "--listen: only with find"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ParseResult r = ParseCommandLine(row.args);
    if (row.text.empty()) {
      EXPECT_FALSE(r.error) << r.error->text;
    } else {
      ASSERT_TRUE(r.error);
      EXPECT_EQ(r.error->text, row.text);
    }
  }
  // E_82 at 19200 with -m gives the settings checked below. The ms values become µs by times 1000:
  // for example, --gap 3 gives 3000 and --timeout 500 gives 500000.
  const ParseResult r = ParseCommandLine({"P", "-m", "-b", "19200", "-f", "E_82", "monitor",
                                          "--gap", "3", "--byte-gap", "30", "--timeout", "500"});
  ASSERT_FALSE(r.error);
  const monitor::Settings s = MonitorSettings(r.options);
  EXPECT_EQ(s.protocols, monitor::Protocols::kModbus);
  EXPECT_EQ(s.baud, 19200);
  EXPECT_EQ(s.bitsPerChar, 12);  // start, 8 data, parity, 2 stop
  EXPECT_EQ(s.gapUs, 3000);
  EXPECT_EQ(s.byteGapUs, 30000);
  EXPECT_EQ(s.timeoutUs, 500000);
}

}  // namespace
}  // namespace pelk::cli
