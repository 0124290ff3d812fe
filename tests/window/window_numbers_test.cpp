// SPDX-License-Identifier: GPL-3.0-or-later
// Typed values that are no number, or do not fit 16 bits, are marked at once
// and never go out; texts a command wrote are never marked, and the ones
// that are no number never go out either, with a notice that says so; long
// texts written by a command show their start.
#include <QStatusBar>

#include "app/main_window.h"
#include "tests/window/window_fixture.h"
#include "text/text_rules.h"
#include "traffic/entry.h"

namespace pelk::testing {
namespace {

// Empty text and leading spaces pass, but a trailing space fails ("128 "). Accepted range is
// -32768 to 65535 in decimal, and up to four hex digits after $, 0x or x; "$10000" and "65536" are
// each one past it. Long decimals such as "16.7575988769531" are marked like "1.5".
TEST(NumberProblem, WhatPassesAndWhatIsMarked) {
  for (const char* good : {"", "0", "65535", "-32768", "-1", "$FFFF", "0x00fa", "x80", "+128", "  7"}) {
    EXPECT_FALSE(text::NumberProblem(good)) << good;
  }
  for (const char* bad : {"12abc", "1.5", "128 ", "????", "error", "-", "0x", "65536", "-32769", "$10000",
                          "70000", "16.7575988769531"}) {
    EXPECT_TRUE(text::NumberProblem(bad)) << bad;
  }
}

// SetUp runs for each edition; it keeps the opened device, the form and its controls, and starts
// every test with EditAddr at "102".
class Numbers : public BothEditions {
 protected:
  void SetUp() override {
    d = &w.Opened();
    f = w.form.get();
    ui = FormControls::Of(*f);
    w.Set(ui.EditAddr, "102");
  }
  // Only the tooltip is checked here; the background colour is checked separately in the test
  // body.
  bool MarkedBox(const QLineEdit* box) const { return !box->toolTip().isEmpty(); }
  SimDevice* d = nullptr;
  TForm1* f = nullptr;
  FormControls ui;
};

TEST_P(Numbers, ATypoIsMarkedAtOnceAndNoWriteSendsIt) {
  struct Case {
    bool modbus;
    int count;
    // A pointer to member lets one case table name any of the form's boxes.
    QLineEdit* FormControls::*box;
    const char* text;
  } cases[] = {
      {false, 1, &FormControls::EditData, "12abc"}, {false, 1, &FormControls::EditData, "1.5"},
      {false, 1, &FormControls::EditAddr, "70000"}, {true, 1, &FormControls::EditData, "65536"},
      {true, 2, &FormControls::EditData1, "2x"},
  };
  for (const Case& c : cases) {
    // All three boxes are reset on each pass, so a mark left by the previous case cannot carry
    // into this one.
    w.Set(ui.EditAddr, "102");
    w.Set(ui.EditData, "1");
    w.Set(ui.EditData1, "2");
    ui.cbMB->setChecked(c.modbus);
    // With MODBUS and a count of 2 the second box EditData1 is part of the Write, which is why the
    // "2x" case needs count 2.
    ui.spNO->setValue(c.count);
    QLineEdit* box = ui.*c.box;
    w.Set(box, c.text);
    EXPECT_TRUE(MarkedBox(box)) << c.text;
    // A marked box gets a Base colour that differs from the form's own.
    EXPECT_NE(box->palette().color(QPalette::Base), f->palette().color(QPalette::Base)) << c.text;

    const std::size_t before = d->written.size();
    ui.btnWrite->click();
    // In the non-MODBUS cases Modify is tried as well; neither button may add a frame.
    if (!c.modbus) ui.btnModify->click();
    EXPECT_EQ(d->written.size(), before) << c.text << ": nothing goes out";

    // "3" fits 16 bits, so the mark and colour clear, and the same Write then adds exactly one
    // frame.
    w.Set(box, "3");
    EXPECT_FALSE(MarkedBox(box));
    EXPECT_EQ(box->palette().color(QPalette::Base), f->palette().color(QPalette::Base));
    ui.btnWrite->click();
    EXPECT_EQ(d->written.size(), before + 1) << c.text << ": mended, it goes";
  }
}

TEST_P(Numbers, ReadKeepsReadingRegisterZeroForANonNumberAndShowsTheMark) {
  // Register 0 holds 77. The frame and the "77" shown in EditData prove that the read still went
  // out for register 0 although EditAddr holds "12abc".
  d->controller.set_reg(0, 77);
  w.Set(ui.EditAddr, "12abc");
  EXPECT_TRUE(MarkedBox(ui.EditAddr));
  ui.btnRead->click();
  EXPECT_EQ(Window::Written(*d), "52 02 00 00 00 00 54");
  EXPECT_EQ(w.Text(ui.EditData), "77");
}

// Each Numbers test runs twice, once per edition, named by EditionName.
INSTANTIATE_TEST_SUITE_P(Editions, Numbers, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

// The form inside the main window, whose status bar shows the notices.
class Refusals : public BothEditions {
 protected:
  // The form lives inside a MainWindow so that notices reach its status bar and record. A disabled
  // Open button shows that COM1 opened.
  void SetUp() override {
    d = &w.AddDevice("COM1");
    main = std::make_unique<MainWindow>(
        *GetParam(), TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
    f = &main->form();
    ui = FormControls::Of(*f);
    ui.cbCom->setEditText("COM1");
    ui.btnOpen->click();
    ASSERT_FALSE(ui.btnOpen->isEnabled());
  }
  // Either sign counts as a mark, so a leftover colour alone also fails the checks.
  bool Marked(const QLineEdit* box) const {
    return !box->toolTip().isEmpty() ||
           box->palette().color(QPalette::Base) != f->palette().color(QPalette::Base);
  }
  std::string Shown() const { return main->statusBar()->currentMessage().toStdString(); }
  // The record's last notice, or "".
  std::string Recorded() const {
    const traffic::Record& r = main->record();
    // Walks from newest to oldest: the test-then-decrement runs q from nextSeq-1 down to firstSeq.
    // For example, with firstSeq 3 and nextSeq 5 it visits 4 then 3. When the record is empty the
    // loop never runs and "" is returned.
    for (std::uint64_t q = r.nextSeq(); q-- > r.firstSeq();) {
      const traffic::Entry* e = r.Find(q);
      // Entries that are not events, and events other than notices, are skipped.
      if (e->isEvent && e->event == traffic::Event::kNotice) return e->meaning;
    }
    return "";
  }
  // A read of register 128 that leaves text in EditData.
  void ReadInto(const char* reply, bool hex = false) {
    w.Set(ui.EditAddr, "128");
    ui.cbMB->setChecked(false);
    ui.cbHex->setChecked(hex);
    if (reply == nullptr) {
      d->controller.faults().silent = true;
    } else {
      d->Reply(reply);
    }
    ui.btnRead->click();
    // Silence is switched off after the click so it cannot affect later steps.
    d->controller.faults().silent = false;
  }
  SimDevice* d = nullptr;
  std::unique_ptr<MainWindow> main;
  TForm1* f = nullptr;
  FormControls ui;
};

// The two replies ending in "cf" and "ce" differ only in their last byte; one shows "error", the
// other "250".
TEST_P(Refusals, TextACommandWroteIsNeverMarked) {
  const struct {
    const char* reply;  // nullptr: none
    bool hex;
    const char* shown;
  } cases[] = {
      {nullptr, false, "????"},
      {"00 52 02 00 80 00 fa cf", false, "error"},
      {"00 52 02 00 80 ff 38 0b", true, "0xFFFFFF38"},  // wider than 16 bits as text
      {"00 52 02 00 80 00 fa ce", false, "250"},
  };
  for (const auto& c : cases) {
    // Typed text is marked first, so each case proves that the command's text removes the mark.
    w.Set(ui.EditData, "12abc");
    ASSERT_TRUE(Marked(ui.EditData));
    ReadInto(c.reply, c.hex);
    EXPECT_EQ(w.Text(ui.EditData), c.shown);
    EXPECT_FALSE(Marked(ui.EditData)) << c.shown << ": the operator's text and its mark are gone";
  }
}

TEST_P(Refusals, WriteAndModifyRefuseABoxWithoutANumberAndSaySo) {
  const std::string notANumber =
      "not a number: type decimal (-32768 to 65535) or hex ($FF, x00FF, 0x00FF)";
  const struct {
    const char* what;
    std::function<void()> prepare;
    bool modbus;
    QPushButton* FormControls::*button;
    std::string notice;
  } cases[] = {
      {"no reply, then Write", [&] { ReadInto(nullptr); }, false, &FormControls::btnWrite,
       "XDATA holds no value to write: type one"},
      {"no reply, then Modify", [&] { ReadInto(nullptr); }, false, &FormControls::btnModify,
       "XDATA holds no value to write: type one"},
      {"a bad reply, then a MODBUS Write", [&] { ReadInto("00 52 02 00 80 00 fa cf"); }, true,
       &FormControls::btnWrite, "XDATA holds no value to write: type one"},
      {"a typo", [&] { w.Set(ui.EditData, "12abc"); }, false, &FormControls::btnWrite,
       "XDATA is not sent: " + notANumber},
      {"a typo in the second box", [&] { w.Set(ui.EditData1, "2x"); }, true,
       &FormControls::btnWrite, "XDATA 2 is not sent: " + notANumber},
      {"an address too wide", [&] { w.Set(ui.EditAddr, "70000"); }, false, &FormControls::btnModify,
       "XADDR is not sent: does not fit 16 bits: use -32768 to 65535, or 0x0000 to 0xFFFF"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    w.Set(ui.EditAddr, "102");
    w.Set(ui.EditData, "1");
    w.Set(ui.EditData1, "2");
    main->statusBar()->clearMessage();
    c.prepare();
    // ReadInto leaves EditAddr at "128", so it goes back to "102"; the address case keeps its
    // typed "70000".
    if (std::string(c.what).find("address") == std::string::npos) w.Set(ui.EditAddr, "102");
    ui.cbMB->setChecked(c.modbus);
    // MODBUS cases use a count of 2 so that the second box is included.
    ui.spNO->setValue(c.modbus ? 2 : 1);
    const std::size_t before = d->written.size();
    (ui.*c.button)->click();
    EXPECT_EQ(d->written.size(), before) << "nothing goes out";
    // The same notice appears in the status bar and as the record's last notice.
    EXPECT_EQ(Shown(), c.notice);
    EXPECT_EQ(Recorded(), c.notice);
  }
}

TEST_P(Refusals, ANumberACommandWroteGoesBackAndAnEmptyBoxIsZero) {
  // Register 102 starts at 7, so a changed value proves the write landed.
  d->controller.set_reg(102, 7);
  ReadInto("00 52 02 00 80 ff 38 0b", true);  // -200, shown as 0xFFFFFF38
  w.Set(ui.EditAddr, "102");
  ui.cbMB->setChecked(true);
  ui.btnWrite->click();
  // The text "0xFFFFFF38" goes out as the 16-bit value 0xFF38.
  EXPECT_EQ(Window::Written(*d), "02 06 00 66 ff 38 29 c4");
  EXPECT_EQ(d->controller.reg(102), 0xFF38);

  w.Set(ui.EditData, "");
  // Empty text is not marked, and the Write below sends 0 with no notice.
  EXPECT_FALSE(Marked(ui.EditData));
  ui.btnWrite->click();
  EXPECT_EQ(d->controller.reg(102), 0) << "an empty box still reads 0";
  EXPECT_EQ(Recorded(), "") << "no notice";
}

INSTANTIATE_TEST_SUITE_P(Editions, Refusals, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

// A sampling run's texts in the value boxes: its counter is a number, its
// samples are not, and "write" refuses as Write does.
TEST(RefusalsAfterARun, SampleTextsAreNotMarkedAndDoNotGoOut) {
  // Builds its own window in the full edition, outside the parameterised fixtures.
  Window w(editions::kFull);
  SimDevice& d = w.AddDevice("COM1");
  MainWindow m(editions::kFull,
               TForm1::Platform{w.clock, w.ports, [](const QString&, const QString&) {}});
  TForm1& f = m.form();
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  d.controller.set_reg(156, 25);
  d.controller.set_reg(155, 0x4000);  // 25.25
  // Button1 runs a sampling run; on virtual time it completes within this click.
  ui.Button1->click();                // on virtual time: the whole run
  EXPECT_EQ(w.Text(ui.EditData), "199");
  for (QLineEdit* box : {ui.EditData1, ui.EditData2, ui.EditData3}) {
    EXPECT_EQ(w.Text(box), "25.25");
    EXPECT_TRUE(box->toolTip().isEmpty()) << "not marked";
  }
  Window::Set(ui.EditAddr, "102");
  ui.cbMB->setChecked(true);
  // A count of 2 brings in EditData1, which holds a sample's text, so Write refuses with "holds no
  // value".
  ui.spNO->setValue(2);
  const std::size_t before = d.written.size();
  ui.btnWrite->click();
  EXPECT_EQ(d.written.size(), before);
  EXPECT_EQ(m.statusBar()->currentMessage(), "XDATA 2 holds no value to write: type one");

  Window::Set(ui.EditData, "????");  // typed, this time
  ui.Button3->click();
  EXPECT_EQ(d.written.size(), before);
  EXPECT_EQ(m.statusBar()->currentMessage().toStdString(),
            "XDATA is not sent: not a number: type decimal (-32768 to 65535) or hex ($FF, x00FF, "
            "0x00FF)");
  ui.spNO->setValue(1);
  // Once the value is mended, a count of 1 sends it and register 102 becomes 199.
  Window::Set(ui.EditData, "199");
  ui.btnWrite->click();
  EXPECT_EQ(d.controller.reg(102), 199);
}

TEST(LongTexts, ValueBoxesShowTheStartOfWhatACommandWrote) {
  Window w(editions::kFull);
  SimDevice& d = w.Opened();
  d.controller.set_reg(156, 16);
  d.controller.set_reg(155, 0xC1F0);  // 16.7575988769531
  // Closing the form after 100 virtual milliseconds ends the run.
  w.clock.After(100, [&] { w.form->close(); });
  w.ui.Button1->click();
  for (QLineEdit* box : {w.ui.EditData, w.ui.EditData1, w.ui.EditData2, w.ui.EditData3}) {
    // A cursor at 0 means each box shows the start of its text.
    EXPECT_EQ(box->cursorPosition(), 0) << box->objectName().toStdString();
  }
  // Only the first five characters are compared, so the check does not depend on how many digits
  // follow.
  EXPECT_EQ(w.Text(w.ui.EditData1).substr(0, 5), "16.75");
}

}  // namespace
}  // namespace pelk::testing
