// SPDX-License-Identifier: GPL-3.0-or-later
// Typed values that are no number, or do not fit 16 bits, are marked at once
// and never go out; long texts written by a command show their start.
#include "text/text_rules.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

TEST(NumberProblem, WhatPassesAndWhatIsMarked) {
  for (const char* good : {"", "0", "65535", "-32768", "-1", "$FFFF", "0x00fa", "x80", "+128", "  7"}) {
    EXPECT_FALSE(text::NumberProblem(good)) << good;
  }
  for (const char* bad : {"12abc", "1.5", "128 ", "????", "error", "-", "0x", "65536", "-32769", "$10000",
                          "70000", "16.7575988769531"}) {
    EXPECT_TRUE(text::NumberProblem(bad)) << bad;
  }
}

class Numbers : public BothEditions {
 protected:
  void SetUp() override {
    d = &w.Opened();
    f = w.form.get();
    w.Set(f->EditAddr, "102");
  }
  bool MarkedBox(const QLineEdit* box) const { return !box->toolTip().isEmpty(); }
  SimDevice* d = nullptr;
  TForm1* f = nullptr;
};

TEST_P(Numbers, ATypoIsMarkedAtOnceAndNoWriteSendsIt) {
  struct Case {
    bool modbus;
    int count;
    QLineEdit* TForm1::*box;
    const char* text;
  } cases[] = {
      {false, 1, &TForm1::EditData, "12abc"}, {false, 1, &TForm1::EditData, "1.5"},
      {false, 1, &TForm1::EditAddr, "70000"}, {true, 1, &TForm1::EditData, "65536"},
      {true, 2, &TForm1::EditData1, "2x"},
  };
  for (const Case& c : cases) {
    w.Set(f->EditAddr, "102");
    w.Set(f->EditData, "1");
    w.Set(f->EditData1, "2");
    f->cbMB->setChecked(c.modbus);
    f->spNO->setValue(c.count);
    QLineEdit* box = f->*c.box;
    w.Set(box, c.text);
    EXPECT_TRUE(MarkedBox(box)) << c.text;
    EXPECT_NE(box->palette().color(QPalette::Base), f->palette().color(QPalette::Base)) << c.text;

    const std::size_t before = d->written.size();
    f->btnWrite->click();
    if (!c.modbus) f->btnModify->click();
    EXPECT_EQ(d->written.size(), before) << c.text << ": nothing goes out";

    w.Set(box, "3");
    EXPECT_FALSE(MarkedBox(box));
    EXPECT_EQ(box->palette().color(QPalette::Base), f->palette().color(QPalette::Base));
    f->btnWrite->click();
    EXPECT_EQ(d->written.size(), before + 1) << c.text << ": mended, it goes";
  }
}

TEST_P(Numbers, ReadKeepsReadingRegisterZeroForANonNumberAndShowsTheMark) {
  d->controller.set_reg(0, 77);
  w.Set(f->EditAddr, "12abc");
  EXPECT_TRUE(MarkedBox(f->EditAddr));
  f->btnRead->click();
  EXPECT_EQ(Window::Written(*d), "52 02 00 00 00 00 54");
  EXPECT_EQ(w.Text(f->EditData), "77");
}

INSTANTIATE_TEST_SUITE_P(Editions, Numbers, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

TEST(LongTexts, ValueBoxesShowTheStartOfWhatACommandWrote) {
  Window w(editions::kFull);
  SimDevice& d = w.Opened();
  d.controller.set_reg(156, 16);
  d.controller.set_reg(155, 0xC1F0);  // 16.7575988769531
  w.clock.After(100, [&] { w.form->close(); });
  w.form->Button1->click();
  for (QLineEdit* box : {w.form->EditData, w.form->EditData1, w.form->EditData2, w.form->EditData3}) {
    EXPECT_EQ(box->cursorPosition(), 0) << box->objectName().toStdString();
  }
  EXPECT_EQ(w.Text(w.form->EditData1).substr(0, 5), "16.75");
}

}  // namespace
}  // namespace pelk::testing
