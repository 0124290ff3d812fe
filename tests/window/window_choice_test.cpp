// SPDX-License-Identifier: GPL-3.0-or-later
// The operator's line choice as the form holds it: what its boxes say, what
// setting them leaves, and the port the session says is open.
#include <algorithm>
#include <string>

#include "session/line_choice.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using protocol::Protocol;
using session::LineChoice;

// Dereferences the optional without a check, so each rate and format passed must be one that
// LineFromValues accepts.
link::LineState Line(std::uint32_t rate, std::string_view format) {
  return *session::LineFromValues(rate, format);
}

TEST_P(BothEditions, EveryRateAndFormatOfTheListsGoesInAndComesBackOut) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  int n = 0;
  for (const std::uint32_t rate : GetParam()->baudRates) {
    for (const std::string_view format : session::kLineFormats) {
      // n numbers the combinations: the port name cycles through ttyUSB0 to ttyUSB2, the ID is n *
      // 7 wrapped into a byte (n = 40 gives 280, so 24), and the protocol alternates, starting
      // with MODBUS at n = 1.
      ++n;
      const LineChoice c{"ttyUSB" + std::to_string(n % 3), Line(rate, format),
                         static_cast<std::uint8_t>(n * 7),
                         n % 2 ? Protocol::kModbus : Protocol::kSevenByte};
      f.SetChoice(c);
      EXPECT_EQ(ui.cbCom->currentText().toStdString(), c.port);
      EXPECT_EQ(ui.cbBaud->currentText().toUInt(), rate);
      EXPECT_EQ(ui.cbDCB->currentText().toStdString(), format);
      EXPECT_EQ(ui.spID->Value(), c.id);
      EXPECT_EQ(ui.cbMB->isChecked(), c.protocol == Protocol::kModbus);
      // Every box must show the choice and Choice must give back an equal value, for each pair of
      // rate and format.
      EXPECT_EQ(f.Choice(), c) << rate << " " << format;
    }
  }
}

TEST_P(BothEditions, TheChoiceIsWhatTheBoxesShowAndReadingItChangesNone) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  // A fresh form's choice comes from the layout's settings: port text "Com Port", 9600 baud, O_81,
  // ID 2, seven-byte framing.
  EXPECT_EQ(f.Choice(), (LineChoice{"Com Port", Line(9600, "O_81"), 2, Protocol::kSevenByte}))
      << "the layout's own settings";

  ui.cbCom->setEditText("/dev/ttyUSB1");
  ui.cbBaud->setCurrentIndex(1);
  ui.cbDCB->setCurrentIndex(5);
  // A typed ID of 300 goes out as 300 mod 256 = 44, while the box keeps its text.
  ui.spID->setText("300");  // goes out as 44
  ui.cbMB->setChecked(true);
  const std::uint32_t second = GetParam()->baudRates[1];
  EXPECT_EQ(f.Choice(), (LineChoice{"/dev/ttyUSB1", Line(second, "N_82"), 44, Protocol::kModbus}));
  EXPECT_EQ(ui.spID->text(), "300");

  ui.spID->setText("two");
  EXPECT_EQ(f.Choice().id, 0) << "no number reads as the box's least";
  EXPECT_EQ(ui.spID->text(), "two") << "a look resets nothing";
}

TEST_P(BothEditions, SetChoiceLeavesTheRateBoxForARateTheListLacksAndBoxesThatShowItAlready) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  const auto& listed = GetParam()->baudRates;
  // Finds the first settable rate this edition's list lacks; the ASSERT stops the test if every
  // settable rate is listed.
  const auto unlisted = std::find_if(
      std::begin(link::kSettableRates), std::end(link::kSettableRates),
      [&](std::uint32_t r) { return std::find(listed.begin(), listed.end(), r) == listed.end(); });
  ASSERT_NE(unlisted, std::end(link::kSettableRates));
  ui.cbBaud->setCurrentIndex(0);
  ui.spID->setText("300");
  // The ID 44 equals what the typed 300 already reads as, so SetChoice leaves that text; a
  // different ID such as 45 does replace it.
  f.SetChoice({"COM2", Line(*unlisted, "E_82"), 44, Protocol::kModbus});
  EXPECT_EQ(ui.cbBaud->currentIndex(), 0) << *unlisted << " baud";
  EXPECT_EQ(ui.cbDCB->currentText(), "E_82");
  EXPECT_EQ(ui.cbCom->currentText(), "COM2");
  EXPECT_EQ(ui.spID->text(), "300") << "the typed ID stands for 44 already";
  EXPECT_TRUE(ui.cbMB->isChecked());

  f.SetChoice({"COM2", Line(listed[0], "E_82"), 45, Protocol::kModbus});
  EXPECT_EQ(ui.spID->text(), "45");
}

TEST_P(BothEditions, TheSessionTellsThePortOpenNowWhateverTheBoxSaysLater) {
  SimDevice& d = w.AddDevice("COM1");
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  EXPECT_FALSE(f.session().Opened());
  const std::uint32_t rate = GetParam()->baudRates[1];
  f.SetChoice({"COM1", Line(rate, "E_81"), 2, Protocol::kSevenByte});
  ui.btnOpen->click();
  // Changing the port box after Open must not change what Opened reports.
  ui.cbCom->setEditText("COM7");
  auto open = f.session().Opened();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->name, "COM1");
  EXPECT_EQ(open->line, Line(rate, "E_81"));
  EXPECT_EQ(d.state, open->line);

  ui.btnClose->click();
  EXPECT_FALSE(f.session().Opened());

  // With failSetState the device refuses the line setting, so Open fails and the session reports
  // no port open.
  d.failSetState = true;
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  EXPECT_FALSE(f.session().Opened()) << "a port that took no line setting is closed again";
  d.failSetState = false;
  ui.btnOpen->click();
  ASSERT_TRUE(f.session().Opened());
  EXPECT_EQ(f.session().Opened()->name, "COM1");
}

// A port with no serial line behind it, as a TCP connection is: it takes
// what is written and brings nothing.
class Stream : public link::Port {
 public:
  // Reports nothing waiting and succeeds, so reads find no input.
  bool BytesWaiting(std::size_t& count) override {
    count = 0;
    return true;
  }
  bool Read(std::uint8_t*, std::size_t, std::size_t& got) override {
    got = 0;
    return true;
  }
  // Claims every byte written, so each write succeeds in full.
  bool Write(const std::uint8_t*, std::size_t n, std::size_t& written) override {
    written = n;
    return true;
  }
  const link::OpenFailure& LastFailure() const override { return failure_; }
  // Never reports a hang-up.
  bool HungUp() override { return false; }

 private:
  link::OpenFailure failure_;
};

class StreamOpener : public link::PortOpener {
 public:
  using link::PortOpener::Open;
  // Hands out a fresh Stream for any name and never fails.
  std::unique_ptr<link::Port> Open(const std::string&, link::OpenFailure&) override {
    return std::make_unique<Stream>();
  }
};

TEST(OpenPort, AStreamTellsItsNameAndNoLineAndLeavesRs485ToChoose) {
  VirtualClock clock;
  StreamOpener streams;
  // The form gets its clock and opener directly; the platform's third part is a callback taking
  // two strings, here doing nothing.
  TForm1 f(editions::kFull,
           TForm1::Platform{clock, streams, [](const QString&, const QString&) {}});
  ASSERT_TRUE(f.session().Open("tcp://127.0.0.1:1502", Line(9600, "O_81")).ok());
  const auto open = f.session().Opened();
  ASSERT_TRUE(open);
  EXPECT_EQ(open->name, "tcp://127.0.0.1:1502");
  // A Stream has no serial line, so the session reports its name with no line state, and RS-485
  // stays available to choose.
  EXPECT_FALSE(open->line) << "no line to tell";
  EXPECT_TRUE(f.Rs485Available());
}

// BothEditions is instantiated for both editions beside the connection tests.

}  // namespace
}  // namespace pelk::testing
