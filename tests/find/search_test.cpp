// SPDX-License-Identifier: GPL-3.0-or-later
// The search on virtual time against simulated devices: what it finds and
// notes, the order it probes in, where it stops, ports that go away, and the
// progress it tells.
#include "find/search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "find/parse.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "tests/support/fake_host.h"
#include "tests/support/rtu_frames.h"
#include "tests/support/sim_port.h"

namespace pelk::testing {
namespace {

using find::Protocol;

link::LineState Line(std::uint32_t rate, const char* format) {
  return *session::LineFromValues(rate, format);
}

// "R 17" or "3 17": what a probe frame asks, from its bytes.
std::string Asked(const std::vector<std::uint8_t>& frame) {
  if (frame.size() == protocol::kFrame7Len) return "R " + std::to_string(frame[1]);
  return std::to_string(frame[1]) + " " + std::to_string(frame[0]);
}

// A MODBUS station's answer to every request, from whatever ID was asked.
std::vector<std::uint8_t> Exception11(std::span<const std::uint8_t> request) {
  if (request.size() == protocol::kFrame7Len) return {};
  return protocol::WithCrc({request[0], static_cast<std::uint8_t>(request[1] | 0x80), 11});
}

class FindTest : public ::testing::Test, public find::Observer, public session::PortObserver {
 protected:
  // The initializer list hands clock to opener, and clock, opener and host to s, so those three
  // members must be declared before s, as they are below. COM1 gets register 0 set to 250, the
  // value that most found texts in these tests show.
  FindTest() : opener(clock), s(editions::kFull, clock, opener, host) {
    device = &opener.Add("COM1");
    device->controller.set_reg(0, 250);
    device->controller.set_reg(128, 300);
    // Attaching the host and registering the fixture before any test runs means every open and
    // close the search makes on this session is recorded in events.
    host.Attach(s.link());
    s.AddPortObserver(this);
  }

  // Started keeps only the latest start, while Probed appends one entry per probe; tests index the
  // entries to trace the done count and the time estimate probe by probe.
  void Started(const find::Progress& p) override { started = p; }
  void Probed(const find::Progress& p) override { progress.push_back(p); }
  // Found and noted texts are kept as the observer heard them, so tests can compare them with the
  // Report's lists and see whether a result was told at once, late or once only.
  void Discovered(const find::Found& f) override { told.push_back(find::FoundText(f)); }
  void Noted(const find::Note& n) override { noted.push_back(find::NoteText(n)); }
  void PortOpened(const std::string& name, const link::LineState& line) override {
    events.push_back("opened " + name + " " + session::LineText(line));
  }
  void PortClosed() override { events.push_back("closed"); }
  // The hook runs at the moment an open fails, which lets a test change the device before the
  // search moves on to its next setting.
  void PortOpenFailed(const std::string&, const session::OpenOutcome&) override {
    if (onOpenFailed) onOpenFailed();
  }

  // COM1 at 9600 O_81, MODBUS, IDs 1 to 10.
  static find::Plan Small() {
    find::Plan plan;
    plan.ports = {"COM1"};
    plan.lines = {Line(9600, "O_81")};
    plan.protocols = {Protocol::kModbus};
    plan.ids = find::IdRange{1, 10};
    return plan;
  }

  // Each call replaces the previous search. It lives in the fixture so a clock callback can reach
  // it mid-run, as the Stop test does.
  find::Report Run(const find::Plan& plan) {
    search.emplace(s, plan, this);
    return search->Run();
  }

  static std::vector<std::string> Texts(const find::Report& r) {
    std::vector<std::string> texts;
    for (const auto& f : r.found) texts.push_back(find::FoundText(f));
    return texts;
  }

  // This reads every frame written to the device since the test began, across runs, unless a test
  // clears written first.
  std::vector<std::string> AskedAll(const SimDevice& d) const {
    std::vector<std::string> asked;
    for (const auto& frame : d.written) asked.push_back(Asked(frame.bytes));
    return asked;
  }

  VirtualClock clock;
  SimPortOpener opener;
  FakeHost host;
  session::Session s;
  SimDevice* device;
  // The search is optional because it is built anew for each run from that run's plan.
  std::optional<find::Search> search;
  find::Progress started;
  std::vector<find::Progress> progress;
  std::vector<std::string> told, noted, events;
  std::function<void()> onOpenFailed;
};

// COM1 answers only at 19200 E_81. At every other setting it sends noise, so each of those
// settings is noted as garbled after all 247 MODBUS IDs have failed their check there.
TEST_F(FindTest, OneDeviceAtOneOfAllSettingsTheOthersNotedAsGarbled) {
  device->controller.set_id(17);
  device->hearsOnly = Line(19200, "E_81");
  find::Plan plan = Small();
  plan.lines = find::AllLines();
  plan.ids.reset();  // MODBUS: 1 to 247
  const find::Report r = Run(plan);
  EXPECT_EQ(r.end, find::End::kDone);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 19200 E_81 MODBUS ID 17: 250"}));
  EXPECT_EQ(told, Texts(r));
  // AllLines yields 66 settings here, because done is 66 × 247. One of them finds the device, so
  // 65 notes remain.
  ASSERT_EQ(r.notes.size(), 65u) << "once for each other setting";
  for (const find::Note& n : r.notes) {
    EXPECT_EQ(n.kind, find::NoteKind::kGarbled);
    EXPECT_NE(*n.line, Line(19200, "E_81"));
    EXPECT_EQ(n.count, 247u);
  }
  EXPECT_EQ(noted.size(), 65u);
  EXPECT_EQ(find::NoteText(r.notes[0]),
            "COM1 9600 O_81: something answers, but no reply passes its check (another line "
            "format, or two devices answering at once; 247 probes)");
  // 66 settings × 247 IDs = 16302 probes. Nothing was cut short, so total equals done and no time
  // is left.
  EXPECT_EQ(r.progress.done, 66u * 247u);
  EXPECT_EQ(r.progress.total, r.progress.done);
  EXPECT_EQ(r.progress.timeLeftMs, 0u);
  EXPECT_FALSE(s.IsOpen()) << "the port the search opened is closed again";
  EXPECT_FALSE(device->held);
}

// The fixture sets no ID, and both protocols find the device as ID 2. The strict mode turns
// MODBUS's read of register 0 into exception 2, while the seven-byte protocol still answers.
TEST_F(FindTest, BothProtocolsExceptionsAndServerIds) {
  device->controller.set_strict(true);  // MODBUS refuses register 0 with exception 2
  find::Plan plan = Small();
  plan.protocols = {Protocol::kSevenByte, Protocol::kModbus};
  plan.ids = find::IdRange{1, 5};
  EXPECT_EQ(Texts(Run(plan)),
            (std::vector<std::string>{"COM1 9600 O_81 seven-byte ID 2: 300",
                                      "COM1 9600 O_81 MODBUS ID 2: exception 2"}));
  device->controller.set_strict(false);
  // Function 17 reads the server ID, whose bytes {2, 0xff} are shown in hex as "02 ff". In the
  // next probe the second field is the function and the third is the address read.
  plan.probe = find::Probe{128, 17, 0};
  plan.protocols = {Protocol::kModbus};
  const find::Report r = Run(plan);
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_EQ(find::FoundText(r.found[0]), "COM1 9600 O_81 MODBUS ID 2: 02 ff");
  EXPECT_EQ(r.found[0].serverId, (std::vector<std::uint8_t>{2, 0xff}));
  plan.probe = find::Probe{128, 4, 7};
  device->controller.set_value(sim::Table::kInput, 7, 0xFFFE);
  EXPECT_EQ(Texts(Run(plan)), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 2: -2"}))
      << "function 4 of the input register, signed as the form shows values";
}

// Per setting, the given IDs 17 and 2 go first in each protocol, seven-byte before MODBUS. Then
// the rest of range 1 to 3 follows, and ID 2 is not asked again. That gives 8 asks per setting and
// 32 over the four settings.
TEST_F(FindTest, GivenIdsFirstInEveryProtocolThenTheRestSettingBySetting) {
  device->answers = false;
  find::Plan plan = Small();
  std::string error;
  plan.lines = find::LinesOf(*find::ParseBauds("19200,9600", error),
                             *find::ParseFormats("N_81,O_81", error));
  plan.protocols = {Protocol::kSevenByte, Protocol::kModbus};
  plan.ids = find::IdRange{1, 3};
  plan.firstIds = {17, 2};
  Run(plan);
  const std::vector<std::string> perLine = {"R 17", "R 2", "3 17", "3 2",
                                            "R 1",  "R 3", "3 1",  "3 3"};
  std::vector<std::string> expected;
  // The four settings each repeat the same eight asks, because the device is silent and nothing
  // shortens any of them.
  for (int i = 0; i < 4; ++i) expected.insert(expected.end(), perLine.begin(), perLine.end());
  EXPECT_EQ(AskedAll(*device), expected);
  EXPECT_EQ(events, (std::vector<std::string>{
                        "opened COM1 9600 O_81", "closed", "opened COM1 9600 N_81", "closed",
                        "opened COM1 19200 N_81", "closed", "opened COM1 19200 O_81", "closed"}))
      << "the common settings first";
}

// Under kFirstPerSetting, finding ID 3 skips IDs 4 to 10 at that setting, leaving 3 + 3 asks.
// Under kFirst with ID 3 given first, the whole search stops after a single probe.
TEST_F(FindTest, FirstFoundEndsTheSettingOrTheSearch) {
  device->controller.set_id(3);
  find::Plan plan = Small();
  plan.lines = {Line(9600, "O_81"), Line(19200, "E_81")};
  plan.until = find::Until::kFirstPerSetting;
  find::Report r = Run(plan);
  EXPECT_EQ(r.end, find::End::kDone);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 3: 250",
                                                "COM1 19200 E_81 MODBUS ID 3: 250"}));
  EXPECT_EQ(AskedAll(*device),
            (std::vector<std::string>{"3 1", "3 2", "3 3", "3 1", "3 2", "3 3"}));
  EXPECT_EQ(r.progress.total, 6u) << "what a setting left untried is no longer to do";

  device->written.clear();
  plan.until = find::Until::kFirst;
  plan.firstIds = {3};
  r = Run(plan);
  EXPECT_EQ(r.end, find::End::kFirstFound);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 3: 250"}));
  EXPECT_EQ(AskedAll(*device), (std::vector<std::string>{"3 3"}));
  EXPECT_EQ(r.progress.done, 1u);
  // 2 settings × 10 IDs = 20, of which only the one probe was done.
  EXPECT_EQ(r.progress.total, 20u) << "the rest left untried";
  EXPECT_FALSE(s.IsOpen());
}

// Every MODBUS ID answers exception 11 and seven-byte frames get silence. Answers are held back
// until it is known whether all 247 IDs answer alike. Progress therefore shows at most 246 held
// before the last answer turns them into one gateway result.
TEST_F(FindTest, AGatewayThatAnswersEveryIdIsOneResult) {
  device->responder = Exception11;
  find::Plan plan = Small();
  plan.ids.reset();
  plan.protocols = {Protocol::kSevenByte, Protocol::kModbus};
  plan.firstIds = {5};
  std::size_t mostHeld = 0;
  const find::Report r = Run(plan);
  for (const auto& p : progress) mostHeld = std::max(mostHeld, p.held);
  EXPECT_EQ(Texts(r),
            (std::vector<std::string>{
                "COM1 9600 O_81 MODBUS: every ID answers exception 11 (247 IDs): a gateway?"}));
  EXPECT_EQ(told, Texts(r)) << "no device was told before the gateway";
  EXPECT_EQ(r.found[0].id, 5) << "the first probed";
  EXPECT_EQ(mostHeld, 246u);
  EXPECT_EQ(r.progress.held, 0u);
  EXPECT_EQ(r.progress.found, 1u);

  // Every ID answering ok is one result too.
  device->responder = [](std::span<const std::uint8_t> request) -> std::vector<std::uint8_t> {
    if (request.size() == protocol::kFrame7Len) return {};
    // Function 3, byte count 2, value bytes 0 and 250: the same ok reply to every ID, so this run
    // also ends as one gateway result.
    return protocol::WithCrc({request[0], 3, 2, 0, 250});
  };
  EXPECT_EQ(Texts(Run(plan)),
            (std::vector<std::string>{"COM1 9600 O_81 MODBUS: every ID answers (247 IDs, ID 5: "
                                      "250): a gateway, or a device that ignores the ID?"}));
}

// In each case the answers are not all alike, or the range is too small. The search then reports
// one device per answering ID, tells each one and keeps them in ID order. With one silent ID among
// 247, 246 devices remain.
TEST_F(FindTest, AnswersThatAreNotAllAlikeAreDevicesEachToldInOrder) {
  struct Case {
    const char* what;
    std::optional<find::IdRange> ids;
    std::uint8_t silentId;  // 0: every ID answers
    std::size_t devices;
  } cases[] = {
      {"fewer IDs than a gateway needs", find::IdRange{1, 15}, 0, 15},
      {"one ID does not answer", std::nullopt, 100, 246},
      {"the last ID does not answer", std::nullopt, 247, 246},
  };
  for (const Case& c : cases) {
    told.clear();
    // The lambda holds c by reference. That works because each Run finishes before the loop moves
    // to the next case.
    device->responder = [&c](std::span<const std::uint8_t> request) -> std::vector<std::uint8_t> {
      // For MODBUS requests byte 0 is the ID asked. Seven-byte requests fall through to
      // Exception11, which stays silent on them anyway.
      if (request[0] == c.silentId) return {};
      return Exception11(request);
    };
    find::Plan plan = Small();
    plan.ids = c.ids;
    const find::Report r = Run(plan);
    ASSERT_EQ(r.found.size(), c.devices) << c.what;
    EXPECT_EQ(told.size(), c.devices) << c.what;
    // None of these results may be flagged as a gateway, since no case meets the gateway's
    // all-alike rule.
    EXPECT_TRUE(std::none_of(r.found.begin(), r.found.end(), [](auto& f) { return f.gateway; }));
    EXPECT_TRUE(std::is_sorted(r.found.begin(), r.found.end(), [](auto& a, auto& b) {
      return a.id < b.id;
    })) << c.what;
  }
}

// The device hears only a setting outside the plan, so all four settings searched get noise. Each
// garbled count is 20 IDs × 2 protocols = 40 probes.
TEST_F(FindTest, GarbageAtEverySettingIsNotedOncePerSetting) {
  device->hearsOnly = Line(57600, "N_82");  // not among the settings searched
  find::Plan plan = Small();
  plan.lines = find::LinesOf({9600, 19200}, {"O_81", "N_81"});
  plan.protocols = {Protocol::kSevenByte, Protocol::kModbus};
  plan.ids = find::IdRange{1, 20};
  const find::Report r = Run(plan);
  EXPECT_TRUE(r.found.empty());
  ASSERT_EQ(r.notes.size(), 4u);
  EXPECT_EQ(noted.size(), 4u);
  for (const auto& n : r.notes) {
    EXPECT_EQ(n.kind, find::NoteKind::kGarbled);
    EXPECT_EQ(n.count, 40u) << "both protocols' probes";
  }
  EXPECT_EQ(find::NoteText(r.notes[3]),
            "COM1 19200 O_81: something answers, but no reply passes its check (another line "
            "format, or two devices answering at once; 40 probes)");

  // Silence instead of noise: nothing to note.
  device->garbles = false;
  EXPECT_TRUE(Run(plan).notes.empty());
}

// Every reply claims station 9. The request to ID 9 is a real find, while the other nine requests
// in range 1 to 10 are counted into one kAnswersAnother note. The observer's text, sent at the
// first sighting, names only ID 1, whereas the report's text holds the final count.
TEST_F(FindTest, AReplyFromAnotherIdIsNotedByTheIdThatAnswers) {
  // Station 9 answers every request, whichever ID it was sent to.
  device->responder = [](std::span<const std::uint8_t>) {
    return protocol::WithCrc({9, 3, 2, 0, 250});
  };
  const find::Report r = Run(Small());
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 9: 250"}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].kind, find::NoteKind::kAnswersAnother);
  EXPECT_EQ(r.notes[0].replyId, 9);
  EXPECT_EQ(r.notes[0].count, 9u);
  EXPECT_EQ(find::NoteText(r.notes[0]),
            "COM1 9600 O_81 MODBUS: ID 9 answers the requests to 9 IDs, the first to ID 1 (fn 3 id "
            "1 reg 0 ×1; reply echoes fn 3 id 9 ×1 → 250)");
  EXPECT_EQ(noted, (std::vector<std::string>{
                       "COM1 9600 O_81 MODBUS: ID 9 answers the request to ID 1 (fn 3 id 1 reg 0 "
                       "×1; reply echoes fn 3 id 9 ×1 → 250)"}))
      << "told once, as first seen";
}

// The queued bytes answer the first probe and fail its check, so ID 1 is asked again and then
// answers. Silent IDs 2 and 3 are also tried twice. done counts 3 IDs, not the 6 tries.
TEST_F(FindTest, RetriesTakeAGarbledProbeAgain) {
  device->controller.set_id(1);
  device->Reply("01 02 03");  // the first probe collides
  find::Plan plan = Small();
  plan.ids = find::IdRange{1, 3};
  plan.retries = 1;
  const find::Report r = Run(plan);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 1: 250"}));
  EXPECT_EQ(AskedAll(*device),
            (std::vector<std::string>{"3 1", "3 1", "3 2", "3 2", "3 3", "3 3"}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(r.notes[0].kind, find::NoteKind::kGarbled);
  EXPECT_EQ(r.progress.done, 3u) << "IDs probed, not tries";
}

// COM9 was never added to the opener, so its open fails. COM1 is lost at 200 ms, while ID 3 is
// waiting. COM2 runs both settings: 3 + 2 × 20 = 43 done. The work COM1 and COM9 still had left
// drops out of the total.
TEST_F(FindTest, APortThatVanishesEndsItsSearchAndKeepsWhatItFound) {
  SimDevice& other = opener.Add("COM2");
  other.controller.set_id(7);
  other.controller.set_reg(0, 70);
  find::Plan plan = Small();
  plan.ports = {"COM1", "COM9", "COM2"};
  plan.lines = {Line(9600, "O_81"), Line(19200, "E_81")};
  plan.ids = find::IdRange{1, 20};
  // Opened at 0, settled at 50; ID 1 waits 102 ms, ID 2 answers at once, and
  // the adapter is pulled out while ID 3 waits.
  clock.At(200, [&] { device->unplugged = true; });
  const find::Report r = Run(plan);
  EXPECT_EQ(r.end, find::End::kDone);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 2: 250",
                                                "COM2 9600 O_81 MODBUS ID 7: 70",
                                                "COM2 19200 E_81 MODBUS ID 7: 70"}));
  std::vector<std::string> notes;
  for (const auto& n : r.notes) notes.push_back(find::NoteText(n));
  EXPECT_EQ(notes, (std::vector<std::string>{
                       "COM1: hung up at 9600 O_81: the search goes on without it",
                       "COM9: could not be opened at 9600 O_81 (No such device: COM9): the search "
                       "goes on without it"}));
  EXPECT_EQ(AskedAll(*device), (std::vector<std::string>{"3 1", "3 2", "3 3"}));
  EXPECT_EQ(r.progress.done, 3u + 40u);
  EXPECT_EQ(r.progress.total, r.progress.done) << "what the lost ports had left is not to do";
  EXPECT_FALSE(device->held);
  EXPECT_FALSE(s.IsOpen());
}

// With the full range, a gateway is still possible, so ID 2's answer is held. Cancelling at 100
// ms, during ID 1's wait, still puts ID 2 among the found and tells it. done stays 1 because the
// cut-short probe is not counted.
TEST_F(FindTest, CancelInTheMiddleOfAProbeKeepsWhatWasFound) {
  device->controller.set_reg(0, 250);
  find::Plan plan = Small();
  plan.ids.reset();  // a gateway could still be: ID 2 is held back
  plan.firstIds = {2};
  // Settled at 50, ID 2 answers by 52, ID 1 waits until 154.
  clock.At(100, [&] {
    EXPECT_EQ(progress.back().held, 1u);
    clock.Cancel();
  });
  const find::Report r = Run(plan);
  EXPECT_EQ(r.end, find::End::kCancelled);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 2: 250"}));
  EXPECT_EQ(told, Texts(r));
  EXPECT_EQ(r.progress.done, 1u) << "the probe cut short is not counted";
  EXPECT_EQ(r.progress.held, 0u);
  EXPECT_EQ(AskedAll(*device), (std::vector<std::string>{"3 2", "3 1"}));
  EXPECT_FALSE(s.IsOpen());
}

// Stop is called at 100 ms but takes effect only when ID 1's probe ends. The clock then reads 152,
// and done is 2 of 10.
TEST_F(FindTest, StopEndsTheSearchOnceTheProbeUnderWayHasEnded) {
  find::Plan plan = Small();
  plan.firstIds = {2};
  clock.At(100, [&] { search->Stop(); });
  const find::Report r = Run(plan);
  EXPECT_EQ(r.end, find::End::kStopped);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 9600 O_81 MODBUS ID 2: 250"}));
  EXPECT_EQ(AskedAll(*device), (std::vector<std::string>{"3 2", "3 1"}));
  EXPECT_EQ(r.progress.done, 2u);
  EXPECT_EQ(r.progress.total, 10u) << "stopped, not done: the rest is still untried";
  EXPECT_EQ(clock.Now(), 152u);
  EXPECT_FALSE(s.IsOpen());
}

// Two settings × 5 silent IDs give 10 probes of 102 ms each, plus 50 ms per open. In row 0, 50 +
// 102 ms have elapsed and 9 × 102 + 50 are left, the 50 being the second setting's open. In row 5
// that open has happened, so only 4 × 102 remain.
TEST_F(FindTest, TimeLeftFromTheProbesRealTimes) {
  find::Plan plan = Small();
  plan.lines = {Line(9600, "O_81"), Line(9600, "N_81")};
  plan.ids = find::IdRange{1, 5};
  device->answers = false;
  Run(plan);
  // Nothing answers: each probe takes the time-out (102 ms at 9600 with
  // parity or without), each open its 50 ms.
  EXPECT_EQ(started.done, 0u);
  EXPECT_EQ(started.total, 10u);
  EXPECT_EQ(started.timeLeftMs, 10u * 102u) << "before any probe: the time-out each";
  ASSERT_EQ(progress.size(), 10u);
  struct Row {
    std::size_t index;
    std::uint32_t elapsed, left;
  } rows[] = {
      {0, 50 + 102, 9 * 102 + 50},
      {4, 50 + 5 * 102, 5 * 102 + 50},
      {5, 100 + 6 * 102, 4 * 102},
      {9, 100 + 10 * 102, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(progress[row.index].done, row.index + 1);
    EXPECT_EQ(progress[row.index].elapsedMs, row.elapsed) << row.index;
    EXPECT_EQ(progress[row.index].timeLeftMs, row.left) << row.index;
  }

  // ID 1 answers at once: the estimate follows the mean of what was measured.
  progress.clear();
  device->answers = true;
  device->controller.set_id(1);
  Run(plan);
  // ID 1 took 0 ms, so the mean is 0 and only the second open's 50 ms remains. After ID 2's 102 ms
  // time-out the mean is 51, giving 8 × 51 + 50.
  EXPECT_EQ(progress[0].timeLeftMs, 9u * 0u + 50u);
  EXPECT_EQ(progress[1].timeLeftMs, 8u * 51u + 50u);
  EXPECT_EQ(progress[0].found, 1u);
  EXPECT_EQ(progress[0].id, 1);
  EXPECT_EQ(progress[1].id, 2);
}

// With reopen false and no lines, the caller's open port is searched at its current settings. No
// open or close events occur, and the port stays as it was.
TEST_F(FindTest, TheCallersOpenPortIsSearchedAsItIsAndLeftOpen) {
  device->controller.set_id(17);
  device->hearsOnly = Line(19200, "E_81");
  ASSERT_TRUE(s.Open("COM1", Line(19200, "E_81")).ok());
  events.clear();
  find::Plan plan = Small();
  plan.lines.clear();
  plan.reopen = false;
  plan.ids = find::IdRange{10, 20};
  const find::Report r = Run(plan);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 19200 E_81 MODBUS ID 17: 250"}));
  EXPECT_TRUE(events.empty()) << "neither closed nor opened";
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(device->state, Line(19200, "E_81"));

  // Allowed to reopen, it searches its own settings and opens the port again
  // as it found it.
  s.Close();
  ASSERT_TRUE(s.Open("COM1", Line(9600, "O_81")).ok());
  events.clear();
  // With reopen allowed, the plan's settings are searched, and the port is then reopened at the
  // caller's 9600 O_81, which is the last event.
  plan.reopen = true;
  plan.lines = {Line(9600, "N_81"), Line(19200, "E_81")};
  EXPECT_EQ(Texts(Run(plan)), (std::vector<std::string>{"COM1 19200 E_81 MODBUS ID 17: 250"}));
  EXPECT_EQ(events.back(), "opened COM1 9600 O_81");
  EXPECT_TRUE(s.IsOpen());
  EXPECT_EQ(device->state, Line(9600, "O_81"));

  // The caller's port hanging up is noted and left to the caller.
  device->hearsOnly.reset();
  plan.reopen = false;
  // The hang-up 150 ms into this run is only noted. The session still reports the port open,
  // leaving it to the caller.
  clock.After(150, [&] { device->unplugged = true; });
  const find::Report lost = Run(plan);
  ASSERT_EQ(lost.notes.size(), 1u);
  EXPECT_EQ(find::NoteText(lost.notes[0]),
            "COM1: hung up at 9600 O_81: the search goes on without it");
  EXPECT_TRUE(s.IsOpen());
}

// Each refused plan returns kRefused with its reason, before any frame is written or any port is
// opened.
TEST_F(FindTest, APlanThatCannotRunSendsNothing) {
  struct Case {
    const char* what;
    std::function<void(find::Plan&)> change;
    const char* refused;
  } cases[] = {
      {"a reversed range",
       [](find::Plan& p) {
         p.ids = find::IdRange{20, 10};
       },
       "the ID range 20-10 is reversed: the first ID is above the last"},
      {"an unknown rate", [](find::Plan& p) { p.lines = {Line(9601, "O_81")}; },
       "9601 is not a rate the port can be set to"},
      {"no line settings", [](find::Plan& p) { p.lines.clear(); }, "no line settings to search"},
  };
  for (const Case& c : cases) {
    find::Plan plan = Small();
    c.change(plan);
    const find::Report r = Run(plan);
    EXPECT_EQ(r.end, find::End::kRefused) << c.what;
    EXPECT_EQ(r.refused, c.refused) << c.what;
  }
  EXPECT_TRUE(device->written.empty());
  EXPECT_TRUE(events.empty());

  // An empty range is refused where it is typed.
  std::string error;
  EXPECT_FALSE(find::ParseIds("", error));
}

TEST_F(FindTest, ASettingThePortRefusesIsNotedAndSkipped) {
  device->controller.set_id(4);
  find::Plan plan = Small();
  plan.lines = {Line(9600, "O_81"), Line(19200, "O_81")};
  // The first open fails at setting the line. The hook clears the failure so that 19200 O_81
  // opens, and the refused setting is noted once.
  device->failSetState = true;
  onOpenFailed = [&] { device->failSetState = false; };  // the next setting is taken
  const find::Report r = Run(plan);
  EXPECT_EQ(Texts(r), (std::vector<std::string>{"COM1 19200 O_81 MODBUS ID 4: 250"}));
  ASSERT_EQ(r.notes.size(), 1u);
  EXPECT_EQ(
      find::NoteText(r.notes[0]),
      "COM1 9600 O_81: the port did not take these settings (The driver refused the settings)");
}

// Over a MODBUS TCP gateway: the line settings are the gateway's, so the IDs
// are tried once whatever settings the plan lists; the seven-byte protocol
// goes nowhere; a gateway that answers every unit with exception 10 is named
// once, the probes in MBAP.
TEST_F(FindTest, OverAGatewayOnlyTheIdsAreTriedOnce) {
  // A separate session over the gateway opener. The plan's port name is an address rather than
  // COM1.
  SimGatewayOpener ports(opener);
  session::Session net(editions::kFull, clock, ports, host);
  SimDevice& gateway = opener.Add("tcp://127.0.0.1:5020");
  gateway.responder = [](std::span<const std::uint8_t> request) -> std::vector<std::uint8_t> {
    if (request.size() < 8) return {};
    // The first 8 bytes are the MBAP header (transaction, protocol, length, unit) plus the
    // function. Copying them keeps the request's transaction and unit in the reply.
    std::vector<std::uint8_t> r(request.begin(), request.begin() + 8);
    r[5] = 3;                                       // length: unit, function, code
    r[7] = static_cast<std::uint8_t>(r[7] | 0x80);  // the request's function, refused
    r.push_back(10);                                // gateway path unavailable
    return r;
  };
  find::Plan plan = Small();
  plan.ports = {"tcp://127.0.0.1:5020"};
  plan.lines = {Line(9600, "O_81"), Line(19200, "E_81"), Line(38400, "N_81")};
  plan.protocols = {Protocol::kSevenByte, Protocol::kModbus};
  plan.ids = find::IdRange{1, 247};
  search.emplace(net, plan, this);
  const find::Report r = search->Run();
  ASSERT_EQ(r.found.size(), 1u);
  EXPECT_TRUE(r.found[0].gateway);
  EXPECT_EQ(r.found[0].exceptionCode, 10);
  // IDs 1 to 247 are each asked once, despite three settings and two protocols. Each frame is 12
  // bytes: the 7-byte MBAP header plus a 5-byte read PDU.
  EXPECT_EQ(gateway.written.size(), 247u) << "each unit once, in MBAP, no seven-byte frame";
  for (const auto& frame : gateway.written) EXPECT_EQ(frame.bytes.size(), 12u);
  EXPECT_EQ(r.progress.done, r.progress.total) << "the progress ends whole";
}

}  // namespace
}  // namespace pelk::testing
