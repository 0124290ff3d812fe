// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli find on virtual time with the simulated port: a device found at
// one of several settings, in every output, an exception reply, nothing
// found, a port that does not open, Ctrl-C keeping what was found, and the
// refusals of the find options.

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "protocol/frames.h"
#include "session/line_choice.h"
#include "tests/support/capture.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"
#include "tests/support/virtual_clock.h"
#include "tools/pelk-cli/find_command.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"
#include "tools/pelk-cli/runner.h"

namespace pelk::cli {
namespace {

using testing::Capture;

class CliFind : public ::testing::Test {
 protected:
  // ports_ is built from clock_ and device_ from ports_, so the members must stay declared in the
  // order clock_, ports_, device_, because members are initialized in declaration order. The
  // device answers as ID 17, with 250 in register 128 and 77 in register 0.
  CliFind() : ports_(clock_), device_(ports_.Add("ttyX")) {
    device_.controller.set_id(17);
    device_.controller.set_reg(128, 250);
    device_.controller.set_reg(0, 77);
    // With hearsOnly set, the device answers properly only at 19200 E_81, which is why every
    // result below carries that setting.
    device_.hearsOnly = session::LineFromValues(19200, "E_81");
  }

  // The captures are made once per test, so several Run calls in one test write to the same out_
  // and err_. The options are kept in options_ so a test can rerun the Runner with changed
  // options.
  int Run(const std::vector<std::string>& args) {
    const ParseResult parsed = ParseCommandLine(args);
    // Google Test builds the streamed message only when the check fails, so parsed.error is
    // dereferenced only when it holds an error.
    EXPECT_FALSE(parsed.error) << parsed.error->text;
    options_ = parsed.options;
    return Runner(options_, clock_, ports_, out_.file(), err_.file()).Run();
  }

  testing::VirtualClock clock_;
  testing::SimPortOpener ports_;
  testing::SimDevice& device_;
  Options options_;
  Capture out_, err_;
};

// Two bauds times two formats give four line settings, each tried for IDs 15 to 20. Only one of
// the four is the setting the device hears.
const std::vector<std::string> kSettings = {"--ids",      "15-20",     "--bauds",
                                            "9600,19200", "--formats", "O_81,E_81"};

// head is taken by value and kSettings is appended after it, so the find options always come after
// the command word.
std::vector<std::string> With(std::vector<std::string> head) {
  head.insert(head.end(), kSettings.begin(), kSettings.end());
  return head;
}

TEST_F(CliFind, FindsTheDeviceAtItsSettingInEveryOutput) {
  // One JSON line appears per protocol that answered: seven-byte with register 128 (250) and
  // MODBUS with register 0 (77), both at ID 17.
  EXPECT_EQ(Run(With({"--json", "ttyX", "find"})), kStatusOk);
  EXPECT_EQ(out_.Text(),
            "{\"port\":\"ttyX\",\"baud\":19200,\"format\":\"E_81\",\"protocol\":\"seven-byte\","
            "\"id\":17,\"reply\":\"250\"}\n"
            "{\"port\":\"ttyX\",\"baud\":19200,\"format\":\"E_81\",\"protocol\":\"modbus\","
            "\"id\":17,\"reply\":\"77\"}\n");
  EXPECT_FALSE(device_.held) << "the port the search opened is closed again";
  // The other settings hear noise: told once each, on stderr; no progress
  // bar, stderr being no terminal.
  const std::string err = err_.Text();
  // 9600 O_81 is one of the three settings the device does not hear, and it is reported here
  // rather than on stdout.
  EXPECT_NE(err.find("ttyX 9600 O_81: something answers"), std::string::npos) << err;
  // A carriage return would mean a progress bar was being redrawn.
  EXPECT_EQ(err.find('\r'), std::string::npos) << err;

  Capture csvOut;
  options_ = ParseCommandLine(With({"--csv", "ttyX", "find", "--protocols", "modbus"})).options;
  // The Runner is built directly so that stdout goes to a fresh capture while stderr keeps
  // accumulating in err_. The gateway_ids column stays empty for this device.
  EXPECT_EQ(Runner(options_, clock_, ports_, csvOut.file(), err_.file()).Run(), kStatusOk);
  EXPECT_EQ(csvOut.Text(),
            "port,baud,format,protocol,id,reply,gateway_ids\r\n"
            "ttyX,19200,E_81,modbus,17,77,\r\n");

  Capture human;
  // Without --json or --csv the output is the human line. --first stops at the first device found,
  // so only the seven-byte result is printed.
  options_ = ParseCommandLine(With({"ttyX", "find", "--first"})).options;
  EXPECT_EQ(Runner(options_, clock_, ports_, human.file(), err_.file()).Run(), kStatusOk);
  EXPECT_EQ(human.Text(), "ttyX 19200 E_81 seven-byte ID 17: 250\n");
}

TEST_F(CliFind, AnExceptionReplyIsADevice) {
  // Without hearsOnly the device hears every setting, so the first setting tried, 9600 O_81, is
  // the one reported.
  device_.hearsOnly.reset();
  // The responder takes the controller's place. It answers only 8-byte requests to ID 16, with the
  // three-byte body plus its CRC, which the output reports as exception 2. Every other request
  // gets silence.
  device_.responder = [](std::span<const std::uint8_t> request) -> std::vector<std::uint8_t> {
    if (request.size() != 8 || request[0] != 16) return {};
    return protocol::WithCrc({16, 0x83, 0x02});
  };
  // Of IDs 15 to 17 only 16 answers, and the exception reply alone is enough for it to count as a
  // device.
  EXPECT_EQ(Run({"--json", "ttyX", "find", "--protocols", "modbus", "--ids", "15-17"}), kStatusOk);
  EXPECT_EQ(out_.Text(),
            "{\"port\":\"ttyX\",\"baud\":9600,\"format\":\"O_81\",\"protocol\":\"modbus\","
            "\"id\":16,\"reply\":\"exception 2\"}\n");
}

TEST_F(CliFind, NothingFoundIsOneAPortThatDoesNotOpenIsFour) {
  // ID 17 lies outside 1-3, so nothing answers on the one setting searched.
  EXPECT_EQ(Run({"ttyX", "find", "--ids", "1-3", "--bauds", "19200", "--formats", "E_81"}),
            kStatusNothingFound);
  EXPECT_EQ(out_.Text(), "");
  EXPECT_NE(err_.Text().find("nothing answered"), std::string::npos) << err_.Text();
  // ttyNone was never added to ports_, so opening it fails. out_ still holds nothing from the
  // previous run either.
  EXPECT_EQ(Run({"ttyNone", "find", "--ids", "1-3"}), kStatusPort);
  EXPECT_EQ(out_.Text(), "");
}

TEST_F(CliFind, CtrlCEndsTheSearchWithWhatWasFoundPrinted) {
  device_.hearsOnly.reset();
  // Seven-byte IDs 0 to 255 at 100 ms each: ID 17 answers early, and the
  // cancel comes long before the end.
  clock_.At(5000, [&] { clock_.Cancel(); });
  // With no --ids the whole seven-byte range is searched, and only the cancel scheduled at 5000 ms
  // stops it early.
  EXPECT_EQ(Run({"ttyX", "find", "--protocols", "seven-byte"}), kStatusOk);
  EXPECT_EQ(out_.Text(), "ttyX 9600 O_81 seven-byte ID 17: 250\n");
  // The clock ends exactly at the cancel time: no timeout runs on after it.
  EXPECT_EQ(clock_.Now(), 5000u) << "nothing more waits after the cancel";
  EXPECT_FALSE(device_.held);
  // At 5000 ms the cancel allows only about fifty requests, far below the 256 a full search would
  // write.
  EXPECT_LT(device_.written.size(), 100u);
}

// Each row gives the arguments, the argument the error must name, and the start of its message.
// Only the start is compared, so a message may go on with more detail.
TEST(CliFindOptions, BadValuesAreRefusedNamingTheOption) {
  const struct {
    std::vector<std::string> args;
    std::string argument;
    std::string text;
  } rows[] = {
      {{"ttyX", "find", "--ids", ""}, "--ids", "--ids: an empty ID range"},
      {{"ttyX", "find", "--ids=20-10"}, "--ids", "--ids '20-10': the range is reversed"},
      {{"ttyX", "find", "--bauds", "9601"}, "--bauds", "--bauds '9601'"},
      {{"ttyX", "find", "--formats", "X_81"}, "--formats", "--formats"},
      {{"ttyX", "find", "--protocols", "ascii"}, "--protocols", "--protocols"},
      {{"ttyX", "find", "--timeout", "0"}, "--timeout", "--timeout '0'"},
      {{"ttyX", "read", "128", "--ids", "1-5"}, "--ids", "--ids: only with find"},
      {{"ttyX", "find", "--repeat", "2"}, "--repeat", "--repeat: only with"},
      {{"ttyX", "find", "extra"}, "extra", "unexpected argument 'extra'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    const ParseResult r = ParseCommandLine(row.args);
    // ASSERT returns from the whole test, so a row that parses without error ends the loop there.
    ASSERT_TRUE(r.error);
    EXPECT_EQ(r.error->argument, row.argument);
    // If the message is shorter than the expected prefix, substr returns all of it and the
    // comparison fails.
    EXPECT_EQ(r.error->text.substr(0, row.text.size()), row.text) << r.error->text;
  }
}

TEST(CliFindOptions, PlanFollowsTheOptionsAndTheLineOptions) {
  // -b and --form are the global line options. With no --bauds or --formats, the plan searches
  // that one line only.
  ParseResult r = ParseCommandLine({"-b", "19200", "--form", "E_81", "ttyX", "find"});
  ASSERT_FALSE(r.error) << r.error->text;
  find::Plan plan = FindPlan(r.options);
  EXPECT_EQ(plan.ports, std::vector<std::string>{"ttyX"});
  ASSERT_EQ(plan.lines.size(), 1u) << "the --baud and --format line alone";
  EXPECT_EQ(plan.lines[0], *session::LineFromValues(19200, "E_81"));
  EXPECT_FALSE(plan.ids);
  EXPECT_EQ(plan.until, find::Until::kAll);

  // --bauds all with a single format gives 11 lines. --probe 4:100 sets only the MODBUS function
  // and address, leaving the seven-byte register at 128. The protocols keep the order in which
  // they were given.
  r = ParseCommandLine({"ttyX", "find", "--bauds", "all", "--formats", "O_81", "--ids", "5",
                        "--probe", "4:100", "--timeout", "250", "--first", "--protocols",
                        "modbus,seven-byte"});
  ASSERT_FALSE(r.error) << r.error->text;
  plan = FindPlan(r.options);
  EXPECT_EQ(plan.lines.size(), 11u);
  EXPECT_EQ(plan.ids, (find::IdRange{5, 5}));
  EXPECT_EQ(plan.probe,
            (find::Probe{.sevenByteRegister = 128, .modbusFunction = 4, .modbusAddress = 100}));
  EXPECT_EQ(plan.timing.responseTimeoutMs, 250u);
  EXPECT_EQ(plan.until, find::Until::kFirst);
  EXPECT_EQ(plan.protocols,
            (std::vector<find::Protocol>{find::Protocol::kModbus, find::Protocol::kSevenByte}));
}

}  // namespace
}  // namespace pelk::cli
