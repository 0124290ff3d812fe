// SPDX-License-Identifier: GPL-3.0-or-later
// The search's plan without a line: the command line's spellings, the order
// of line settings and IDs, the probes' requests and timing, what a plan is
// refused for and warned of.
#include "find/plan.h"

#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "find/parse.h"
#include "protocol/frames.h"
#include "session/line_choice.h"

namespace pelk::find {
namespace {

// Joins each line's text with ", " so that one comparison checks both the settings and their
// order.
std::string Texts(const std::vector<link::LineState>& lines) {
  std::string text;
  for (const auto& l : lines) text += (text.empty() ? "" : ", ") + session::LineText(l);
  return text;
}

// A single number is a one-ID range, hex with 0x is read, and IDs run 0 to 255. A reversed range
// gets its own message; every other bad text gets the one generic message that quotes it.
TEST(FindParse, IdRanges) {
  struct Case {
    const char* text;
    std::optional<IdRange> range;
    const char* error;
  } cases[] = {
      {"1-247", IdRange{1, 247}, ""},
      {"0-255", IdRange{0, 255}, ""},
      {"7", IdRange{7, 7}, ""},
      {"10-10", IdRange{10, 10}, ""},
      {"0x10-0x20", IdRange{16, 32}, ""},
      {"", std::nullopt, "an empty ID range (FIRST-LAST, e.g. 1-247)"},
      {"20-10", std::nullopt, "'20-10': the range is reversed: the first ID is above the last"},
      {"5-", std::nullopt, "'5-': not an ID range (FIRST-LAST, IDs 0 to 255, e.g. 1-247)"},
      {"-5", std::nullopt, "'-5': not an ID range (FIRST-LAST, IDs 0 to 255, e.g. 1-247)"},
      {"0-256", std::nullopt, "'0-256': not an ID range (FIRST-LAST, IDs 0 to 255, e.g. 1-247)"},
      {"1-2-3", std::nullopt, "'1-2-3': not an ID range (FIRST-LAST, IDs 0 to 255, e.g. 1-247)"},
      {"a-b", std::nullopt, "'a-b': not an ID range (FIRST-LAST, IDs 0 to 255, e.g. 1-247)"},
  };
  for (const Case& c : cases) {
    std::string error;
    // The error string is fresh for each case, so an expected "" shows that a good range leaves
    // the error empty.
    EXPECT_EQ(ParseIds(c.text, error), c.range) << c.text;
    EXPECT_EQ(error, c.error) << c.text;
  }
}

TEST(FindParse, RatesAndFormats) {
  std::string error;
  // "all" is the eleven rates that the error messages below list.
  auto all = ParseBauds("all", error);
  ASSERT_TRUE(all);
  EXPECT_EQ(all->size(), 11u);
  // Duplicates are dropped, and the first place each rate was typed decides its order.
  EXPECT_EQ(ParseBauds("19200,9600,19200", error), (std::vector<std::uint32_t>{19200, 9600}))
      << "each once, in the order typed";

  struct Bad {
    const char* text;
    const char* error;
  } badRates[] = {
      {"9601",
       "'9601': not a rate the port can be set to (110 300 600 1200 2400 4800 9600 19200 38400 "
       "57600 115200, or all)"},
      {"9600,abc",
       "'abc': not a rate the port can be set to (110 300 600 1200 2400 4800 9600 19200 38400 "
       "57600 115200, or all)"},
      {"", "rates: an empty list"},
      {"9600,,19200", "rates: '9600,,19200': an empty item in the list"},
      {"9600,", "rates: '9600,': an empty item in the list"},
      {"ALL",
       "'ALL': not a rate the port can be set to (110 300 600 1200 2400 4800 9600 19200 38400 "
       "57600 115200, or all)"},
  };
  for (const Bad& b : badRates) {
    // The error string is shared across cases, so it is cleared first; a message left from the
    // case before cannot then pass for this one.
    error.clear();
    EXPECT_FALSE(ParseBauds(b.text, error)) << b.text;
    EXPECT_EQ(error, b.error) << b.text;
  }

  auto formats = ParseFormats("all", error);
  ASSERT_TRUE(formats);
  EXPECT_EQ(formats->size(), 6u);
  std::string typed = "N_81,E_82";
  formats = ParseFormats(typed, error);
  // The formats come back as string_views. Overwriting the typed buffer in place would show up as
  // x's in any view that pointed into it.
  typed.assign(typed.size(), 'x');  // what is returned does not point into the typed text
  EXPECT_EQ(*formats, (std::vector<std::string_view>{"N_81", "E_82"}));
  for (const char* bad : {"O_83", "n_81", "N81", "N_81,"}) {
    error.clear();
    EXPECT_FALSE(ParseFormats(bad, error)) << bad;
    EXPECT_FALSE(error.empty());
  }
  error.clear();
  // With one good and one bad item, the message names only the bad item.
  ParseFormats("N_81,O_83", error);
  EXPECT_EQ(error, "'O_83': not a line format (O_81 O_82 E_81 E_82 N_81 N_82, or all)");
}

TEST(FindParse, ProtocolsAndProbes) {
  std::string error;
  EXPECT_EQ(ParseProtocols("modbus,seven-byte", error),
            (std::vector<Protocol>{Protocol::kModbus, Protocol::kSevenByte}));
  EXPECT_EQ(ParseProtocols("seven-byte", error), (std::vector<Protocol>{Protocol::kSevenByte}));
  // Protocol names must match in lower case.
  EXPECT_FALSE(ParseProtocols("MODBUS", error));
  EXPECT_EQ(error, "'MODBUS': not a protocol (seven-byte, modbus)");
  EXPECT_FALSE(ParseProtocols("", error));

  // A Probe holds the seven-byte register, the MODBUS function and the MODBUS address, in that
  // order, as the cases show. An item leaves the other fields at their defaults (128, 3, 0).
  // Function 17 takes no address, only 3, 4 and 17 are accepted, and the register must stay below
  // 65536.
  struct Case {
    const char* text;
    std::optional<Probe> probe;
  } cases[] = {
      {"R:128", Probe{128, 3, 0}}, {"R:0x9C", Probe{156, 3, 0}},  {"R", Probe{128, 3, 0}},
      {"3:0", Probe{128, 3, 0}},   {"4:100", Probe{128, 4, 100}}, {"4", Probe{128, 4, 0}},
      {"17", Probe{128, 17, 0}},   {"R:5,17", Probe{5, 17, 0}},   {"R:65536", std::nullopt},
      {"R:-1", std::nullopt},      {"3:", std::nullopt},          {"17:5", std::nullopt},
      {"5:0", std::nullopt},       {"r:128", std::nullopt},       {"R:1,,3", std::nullopt},
  };
  for (const Case& c : cases) {
    error.clear();
    EXPECT_EQ(ParseProbe(c.text, error), c.probe) << c.text;
    // An error is written exactly when no probe is returned.
    EXPECT_EQ(error.empty(), c.probe.has_value()) << c.text << ": " << error;
  }
  ParseProbe("5:0", error);
  EXPECT_EQ(error, "'5:0': not a probe (R:REGISTER, 3:ADDRESS, 4:ADDRESS or 17)");
  // An item for one protocol leaves the other's probe as it was.
  EXPECT_EQ(ParseProbe("4:7", error, Probe{200, 17, 0}), (Probe{200, 4, 7}));
  EXPECT_EQ(ProbeText(Probe{}), "R:128,3:0");
  EXPECT_EQ(ProbeText(Probe{9, 17, 0}), "R:9,17");
  // ProbeText writes what ParseProbe reads back unchanged.
  EXPECT_EQ(ParseProbe(ProbeText(Probe{9, 4, 3}), error), (Probe{9, 4, 3}));
}

// 66 is the 11 rates times the 6 formats. The nine common settings lead, the rest follow, and 110
// N_82 ends the list.
TEST(FindLines, AllHasTheCommonSettingsFirstThenEveryOtherOnce) {
  const auto& all = AllLines();
  ASSERT_EQ(all.size(), 66u);
  const std::vector<link::LineState> head(all.begin(), all.begin() + 9);
  EXPECT_EQ(Texts(head),
            "9600 O_81, 9600 N_81, 19200 E_81, 9600 E_81, 19200 N_81, 38400 N_81, 115200 N_81, "
            "9600 O_82, 9600 E_82");
  EXPECT_EQ(session::LineText(all.back()), "110 N_82");
  std::set<std::string> seen;
  for (const auto& l : all) seen.insert(session::LineText(l));
  EXPECT_EQ(seen.size(), 66u) << "each rate and format once";

  // A subset keeps that order, whatever order it was typed in.
  std::string error;
  // LinesOf keeps AllLines' order and ignores the order in which the rates and formats were typed.
  EXPECT_EQ(
      Texts(LinesOf(*ParseBauds("110,115200,9600", error), *ParseFormats("N_81,O_81", error))),
      "9600 O_81, 9600 N_81, 115200 N_81, 115200 O_81, 110 O_81, 110 N_81");
  EXPECT_EQ(session::FormatName(*session::LineFromValues(300, "E_82")), "E_82");
}

TEST(FindProbe, RequestsTimingAndOrder) {
  EXPECT_EQ(protocol::BytesToHex(ProbeRequest(Probe{}, Protocol::kSevenByte, 2)),
            "52 02 00 80 00 00 d4");
  EXPECT_EQ(protocol::BytesToHex(ProbeRequest(Probe{}, Protocol::kModbus, 1)),
            "01 03 00 00 00 01 84 0a");
  EXPECT_EQ(ProbeRequest(Probe{128, 4, 0}, Protocol::kModbus, 1)[1], 4);
  // Function 17 carries no address or count: only the ID, the function and a two-byte check.
  EXPECT_EQ(ProbeRequest(Probe{128, 17, 0}, Protocol::kModbus, 1).size(), 4u);

  struct Case {
    std::uint32_t rate;
    const char* format;
    std::uint32_t timeout, gap;
  } cases[] = {
      // A character: 11 bits with parity or two stop bits, 10 with neither.
      {115200, "N_81", 101, 20}, {9600, "O_81", 102, 20}, {1200, "E_81", 110, 30},
      {300, "N_82", 137, 111},   {110, "N_81", 191, 273},
  };
  // The table fits timeout = base + one character time rounded up to whole milliseconds, and gap =
  // three such characters, but at least 20. At 1200 E_81, a character is 11/1200 s, about 9.2 ms,
  // which rounds up to 10; that gives 110 and 30.
  for (const Case& c : cases) {
    const link::FastTiming t = ProbeTiming(link::FastTiming{.responseTimeoutMs = 100},
                                           *session::LineFromValues(c.rate, c.format));
    EXPECT_EQ(t.responseTimeoutMs, c.timeout) << c.rate << " " << c.format;
    EXPECT_EQ(t.byteGapMs, c.gap) << c.rate << " " << c.format;
  }

  Plan plan;
  plan.ids = IdRange{1, 5};
  // 4 is given twice but probed once. 9 lies outside 1-5 and is still probed first.
  plan.firstIds = {4, 9, 4};
  EXPECT_EQ(ProbeOrder(plan, Protocol::kModbus), (std::vector<std::uint8_t>{4, 9, 1, 2, 3, 5}))
      << "the given IDs first, each once, inside the range or not";
  plan.ids.reset();
  plan.firstIds = {4, 250};
  // With no range set, MODBUS probes 1-247. 4 is already in that range and 250 is added, which
  // makes 248.
  EXPECT_EQ(ProbeOrder(plan, Protocol::kModbus).size(), 248u) << "1-247 and 250 given";
  EXPECT_EQ(ProbeOrder(plan, Protocol::kSevenByte).size(), 256u);
  // The seven-byte protocol covers 0-255, so after the given 4 and 250 its range starts at 0.
  EXPECT_EQ(ProbeOrder(plan, Protocol::kSevenByte)[2], 0);
}

TEST(FindPlan, ProblemsAndWarnings) {
  Plan good;
  good.ports = {"COM1"};
  good.lines = {*session::LineFromValues(9600, "O_81")};
  // Problem gives nullopt for a plan that can run, or else the first reason it cannot.
  EXPECT_EQ(Problem(good, false), std::nullopt);

  struct Case {
    const char* what;
    std::function<void(Plan&)> change;
    bool portOpen;
    std::optional<std::string> problem;
  } cases[] = {
      {"no ports", [](Plan& p) { p.ports.clear(); }, false, "no port to search"},
      {"an open port as it is",
       [](Plan& p) {
         p.ports.clear();
         // With reopen off, an open port is searched as it stands, so it needs no name and no line
         // settings.
         p.reopen = false;
       },
       true, std::nullopt},
      {"an open port to reopen, unnamed", [](Plan& p) { p.ports.clear(); }, true,
       "the open port's name is needed to open it again after the search"},
      {"no lines", [](Plan& p) { p.lines.clear(); }, false, "no line settings to search"},
      {"no lines, the port as it is",
       [](Plan& p) {
         p.lines.clear();
         p.reopen = false;
       },
       true, std::nullopt},
      {"no protocols", [](Plan& p) { p.protocols.clear(); }, false, "no protocol to search"},
      {"an unknown rate", [](Plan& p) { p.lines[0].baudRate = 9601; }, false,
       "9601 is not a rate the port can be set to"},
      {"a reversed range",
       [](Plan& p) {
         p.ids = IdRange{20, 10};
       },
       false, "the ID range 20-10 is reversed: the first ID is above the last"},
      {"a function that cannot probe", [](Plan& p) { p.probe.modbusFunction = 6; }, false,
       "function 6 cannot probe (3, 4 or 17)"},
  };
  for (const Case& c : cases) {
    // Each case copies the good plan, so one case's change never carries into the next.
    Plan plan = good;
    c.change(plan);
    EXPECT_EQ(Problem(plan, c.portOpen), c.problem) << c.what;
  }

  const std::string broadcast = "MODBUS ID 0 is the broadcast: no device replies to it";
  const std::string reserved =
      "MODBUS IDs 248 to 255 are reserved: devices do not normally answer them";
  Plan plan = good;
  // An unset range means 1-247, which has neither ID 0 nor 248-255.
  EXPECT_TRUE(Warnings(plan).empty()) << "the default MODBUS range has neither";
  plan.ids = IdRange{0, 255};
  EXPECT_EQ(Warnings(plan), (std::vector<std::string>{broadcast, reserved}));
  plan.protocols = {Protocol::kSevenByte};
  EXPECT_TRUE(Warnings(plan).empty()) << "the seven-byte protocol has no such IDs";
  plan.protocols = {Protocol::kModbus};
  plan.ids = IdRange{1, 10};
  plan.firstIds = {250};
  // The given IDs are checked against the reserved IDs just like the range.
  EXPECT_EQ(Warnings(plan), (std::vector<std::string>{reserved})) << "given IDs are probed too";
}

}  // namespace
}  // namespace pelk::find
