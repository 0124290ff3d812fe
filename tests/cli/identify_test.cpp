// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli identify on virtual time with the simulated port: the lines and
// the JSON line, a stream over several replies, one object, values that do
// not print, the exit statuses (exception 1 from a device without the
// function, silence, a device that loops), and find showing the vendor.
// The command line's refusals are with the others' (options_test.cpp).

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "tests/support/capture.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_clock.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"
#include "tools/pelk-cli/runner.h"

namespace pelk::cli {
namespace {

using testing::Capture;
using Bytes = std::vector<std::uint8_t>;

// The bytes of the string, without a terminator.
Bytes Text(const std::string& s) {
  return {s.begin(), s.end()};
}

// The captures are made anew on each Run, so every check sees the text of the last run only.
class CliIdentify : public ::testing::Test {
 protected:
  CliIdentify() : ports_(clock_), device_(ports_.Add("ttyX")) {
    // Object 5 holds an escape sequence and a byte that is not UTF-8; the output escapes them as
    // \x1b and \xff and keeps the printable characters.
    device_.controller.set_identification(
        {{0, Text("pelk")}, {1, Text("SIM-1")}, {2, Text("1.3")}, {5, Text("S\x1b[2J\xff")}});
  }

  int Run(const std::vector<std::string>& args) {
    const ParseResult parsed = ParseCommandLine(args);
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    out_ = std::make_unique<Capture>();
    err_ = std::make_unique<Capture>();
    return Runner(options_, clock_, ports_, out_->file(), err_->file()).Run();
  }

  testing::VirtualClock clock_;
  testing::SimPortOpener ports_;
  testing::SimDevice& device_;
  Options options_;
  std::unique_ptr<Capture> out_, err_;
};

// Each row costs one request. Basic stops at object 2, regular adds object 5, and --object 1 with
// basic starts from object 1.
TEST_F(CliIdentify, LinesPerObjectAndEscapedValues) {
  const struct {
    std::vector<std::string> args;
    std::string out;
    std::size_t requests;
  } rows[] = {
      {{"ttyX", "identify"}, "VendorName: pelk\nProductCode: SIM-1\nMajorMinorRevision: 1.3\n", 1},
      {{"ttyX", "identify", "--objects", "regular"},
       "VendorName: pelk\nProductCode: SIM-1\nMajorMinorRevision: 1.3\n"
       "ModelName: S\\x1b[2J\\xff\n",
       1},
      {{"ttyX", "identify", "--object", "5"}, "ModelName: S\\x1b[2J\\xff\n", 1},
      {{"ttyX", "identify", "--objects", "basic", "--object", "1"},
       "ProductCode: SIM-1\nMajorMinorRevision: 1.3\n",
       1},
      {{"-m", "--fast", "--timeout", "200", "ttyX", "identify"},
       "VendorName: pelk\nProductCode: SIM-1\nMajorMinorRevision: 1.3\n",
       1},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    // Clearing the written frames makes each row's request count its own.
    device_.written.clear();
    EXPECT_EQ(Run(r.args), kStatusOk) << err_->Text();
    EXPECT_EQ(out_->Text(), r.out);
    EXPECT_EQ(err_->Text(), "");
    EXPECT_EQ(device_.written.size(), r.requests);
  }
  // After the loop, written holds the last row's request, and -m, --fast and --timeout leave that
  // request at the default.
  EXPECT_EQ(protocol::BytesToHex(device_.written.at(0).bytes), "02 2b 0e 01 00 34 77")
      << "to station 2, the default, from object 0";
}

TEST_F(CliIdentify, AStreamOverSeveralRepliesAndPrivateObjects) {
  testing::SimDevice& big = ports_.Add("ttyBig");
  sim::Controller::Objects objects;
  for (int id : {0, 1, 2, 0x80, 0x81, 0x82}) {
    // The fill letter is 'a' + id % 16, so objects 0 and 0x80 are both filled with 'a'.
    objects[static_cast<std::uint8_t>(id)] = Bytes(100, static_cast<std::uint8_t>('a' + id % 16));
  }
  big.controller.set_identification(objects);
  EXPECT_EQ(Run({"--json", "ttyBig", "identify", "--objects", "extended"}), kStatusOk);
  EXPECT_EQ(big.written.size(), 3u) << "two objects of 100 bytes a reply";
  const std::string out = out_->Text();
  EXPECT_NE(out.find("\"objects\":\"extended\",\"outcome\":\"ok\",\"conformity\":\"0x83\","
                     "\"reason\":null,\"exchanges\":3,\"identification\":[{\"object\":0,"
                     "\"name\":\"VendorName\",\"value\":\"aaaa"),
            std::string::npos)
      << out;
  // Private object 128 has no standard name, so name is null.
  EXPECT_NE(out.find("{\"object\":128,\"name\":null,"), std::string::npos) << out;
  // However many replies the stream took, the output is one JSON line.
  EXPECT_EQ(std::count(out.begin(), out.end(), '\n'), 1);
  EXPECT_EQ(out.rfind("{\"time\":\"", 0), 0u) << out;
}

TEST_F(CliIdentify, StatusesAsTheOtherCommands) {
  const struct {
    const char* what;
    std::function<Bytes(std::span<const std::uint8_t>)> responder;
    int status;
    std::string err;
    std::string out;
  } rows[] = {
      {"a device without the function", nullptr, 3,
       "pelk-cli: identify: exception 1 (illegal function)\n", ""},
      {"silence", [](std::span<const std::uint8_t>) { return Bytes{}; }, 1,
       "pelk-cli: identify: no reply\n", ""},
      {"a loop on the next object",
       [](std::span<const std::uint8_t>) {
         return protocol::WithCrc(
             {0x02, 0x2b, 0x0e, 0x01, 0x01, 0xff, 0x00, 0x01, 0x00, 0x01, 'v'});
       },
       2,
       "pelk-cli: identify: the device names object 0 as the next one again, after 1 objects: "
       "cut off\n",
       "VendorName: v\n"},
      {"a count the objects do not fill",
       [](std::span<const std::uint8_t>) {
         return protocol::WithCrc(
             {0x02, 0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x02, 0x00, 0x01, 'v'});
       },
       2, "pelk-cli: identify: too short 02 2b 0e 01 01 00 00 02 00 01 76 61 71\n", ""},
      {"bytes after the objects counted",
       [](std::span<const std::uint8_t>) {
         return protocol::WithCrc(
             {0x02, 0x2b, 0x0e, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x01, 'v'});
       },
       2, "pelk-cli: identify: bytes after the last object the reply counts\n", ""},
  };
  int k = 0;
  for (const auto& r : rows) {
    SCOPED_TRACE(r.what);
    // A fresh port per row keeps one row's responder from answering the next.
    const std::string port = "ttyY" + std::to_string(k++);
    ports_.Add(port).responder = r.responder;
    EXPECT_EQ(Run({port, "identify"}), r.status);
    EXPECT_EQ(err_->Text(), r.err);
    EXPECT_EQ(out_->Text(), r.out);
    // --json carries the outcome itself, stderr stays quiet
    EXPECT_EQ(Run({"--json", port, "identify"}), r.status);
    EXPECT_EQ(err_->Text(), "");
    EXPECT_EQ(out_->Text().rfind("{\"time\":", 0), 0u);
  }
  ports_.Add("ttyNone");
  // Added with no objects and no responder, ttyNone opens here and answers exception 1, with
  // conformity null.
  EXPECT_EQ(Run({"--json", "ttyNone", "identify"}), 3);
  EXPECT_NE(out_->Text().find("\"outcome\":\"exception\",\"exception\":1,\"conformity\":null"),
            std::string::npos)
      << out_->Text();
}

// find asks each MODBUS device once: what it says goes beside the reply,
// in the line and in --json; a device without the function shows nothing.
TEST_F(CliIdentify, FindShowsTheVendorBesideTheReply) {
  // ttyX keeps the fixture's identification objects, while plain answers as ID 17 with none.
  device_.controller.set_id(17);
  device_.controller.set_reg(0, 77);
  testing::SimDevice& plain = ports_.Add("ttyP");
  plain.controller.set_id(17);
  const struct {
    std::vector<std::string> args;
    std::string out;
  } rows[] = {
      {{"--json", "ttyX", "find", "--protocols", "modbus", "--ids", "16-17"},
       "{\"port\":\"ttyX\",\"baud\":9600,\"format\":\"O_81\",\"protocol\":\"modbus\","
       "\"id\":17,\"reply\":\"77\",\"vendor\":\"pelk\",\"product\":\"SIM-1\","
       "\"revision\":\"1.3\"}\n"},
      {{"ttyX", "find", "--protocols", "modbus", "--ids", "16-17"},
       "ttyX 9600 O_81 MODBUS ID 17: 77 (pelk, SIM-1, 1.3)\n"},
      {{"--json", "ttyP", "find", "--protocols", "modbus", "--ids", "16-17"},
       "{\"port\":\"ttyP\",\"baud\":9600,\"format\":\"O_81\",\"protocol\":\"modbus\","
       "\"id\":17,\"reply\":\"0\"}\n"},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(::testing::PrintToString(r.args));
    EXPECT_EQ(Run(r.args), kStatusOk) << err_->Text();
    EXPECT_EQ(out_->Text(), r.out);
  }
  // One line is searched, so IDs 16 and 17 make two probes. The answer from 17 then brings one
  // identification request, whose exception leaves no vendor in the output.
  EXPECT_EQ(plain.written.size(), 3u) << "two probes and the one question";
}

}  // namespace
}  // namespace pelk::cli
