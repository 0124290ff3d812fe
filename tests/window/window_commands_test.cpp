// SPDX-License-Identifier: GPL-3.0-or-later
// Read, Modify and Write in both protocols, "read" and "write", and the
// sampling run, pressed as an operator presses them.
#include "tests/window/window_fixture.h"
#include "tests/support/rtu_frames.h"

namespace pelk::testing {
namespace {

using editions::kBasic;
using editions::kFull;

class Commands : public BothEditions {
 protected:
  void SetUp() override {
    d = &w.Opened();
    f = w.form.get();
    w.Set(f->EditAddr, "128");
  }
  SimDevice* d = nullptr;
  TForm1* f = nullptr;
};

TEST_P(Commands, SevenByteReadShowsTheValueInEitherBase) {
  struct Case {
    const char* reply;
    bool hex;
    const char* shown;
  } cases[] = {
      {"00 52 02 00 80 00 fa ce", false, "250"},
      {"00 52 02 00 80 00 fa ce", true, "0x00FA"},
      {"00 52 02 00 80 ff 38 0b", false, "-200"},
      {"00 52 02 00 80 ff 38 0b", true, "0xFFFFFF38"},
      {"00 52 02 00 80 00 fa cf", false, "error"},
  };
  w.Set(f->EditData1, "keep");
  for (const Case& c : cases) {
    d->Reply(c.reply);
    f->cbHex->setChecked(c.hex);
    f->btnRead->click();
    EXPECT_EQ(Window::Written(*d), "52 02 00 80 00 00 d4");
    EXPECT_EQ(w.Row(0), "52 02 00 80 00 00 d4");
    EXPECT_EQ(w.Row(1), c.reply);
    EXPECT_EQ(w.Text(f->EditCHK), "212");
    EXPECT_EQ(w.Text(f->EditData), c.shown) << c.reply;
    EXPECT_EQ(w.Text(f->EditData1), "keep");
  }
}

TEST_P(Commands, NoReplyShowsQuestionMarksAndKeepsTheOtherBoxes) {
  d->controller.faults().silent = true;
  w.Set(f->EditData1, "1");
  w.Set(f->EditData3, "3");
  f->btnRead->click();
  EXPECT_EQ(w.Text(f->EditData), "????");
  EXPECT_EQ(w.Text(f->EditCHK), "212");
  EXPECT_EQ(w.Text(f->EditData1), "1");
  EXPECT_EQ(w.Text(f->EditData3), "3");
  EXPECT_EQ(w.Row(1), "");
}

TEST_P(Commands, ModbusReads) {
  f->cbMB->setChecked(true);
  d->controller.set_reg(129, 2);
  d->controller.set_reg(130, 3);
  d->controller.set_reg(128, 1);
  w.Set(f->EditData3, "untouched");
  f->btnRead->click();
  EXPECT_EQ(Window::Written(*d), "02 03 00 80 00 01 85 d1");
  EXPECT_EQ(w.Text(f->EditCHK), "133");
  EXPECT_EQ(w.Text(f->EditData), "1");

  f->spNO->setValue(3);
  f->btnRead->click();
  EXPECT_EQ(Window::Written(*d), "02 03 00 80 00 03 04 10");
  EXPECT_EQ(w.Row(1), "02 03 06 00 01 00 02 00 03 e9 84");
  EXPECT_EQ(w.Text(f->EditCHK), "4");
  EXPECT_EQ(w.Text(f->EditData), "1");
  EXPECT_EQ(w.Text(f->EditData1), "2");
  EXPECT_EQ(w.Text(f->EditData2), "3");
  EXPECT_EQ(w.Text(f->EditData3), "untouched");

  // A byte count of zero announces no register: no reply, though the CRC is right.
  f->spNO->setValue(1);
  d->Reply(protocol::BytesToHex(WithCrc(protocol::HexToBytes("02 03 00"))));
  f->btnRead->click();
  EXPECT_EQ(w.Text(f->EditData), "????");
}

TEST_P(Commands, AddressTexts) {
  struct Case {
    const char* text;
    const char* frame;
  } cases[] = {
      {"128", "52 02 00 80 00 00 d4"},  {"$80", "52 02 00 80 00 00 d4"},
      {"0x80", "52 02 00 80 00 00 d4"}, {"x80", "52 02 00 80 00 00 d4"},
      {"+128", "52 02 00 80 00 00 d4"}, {"128 ", "52 02 00 00 00 00 54"},
      {"12a", "52 02 00 00 00 00 54"},  {"70000", "52 02 11 70 00 00 d5"},
      {"-1", "52 02 ff ff 00 00 52"},
  };
  for (const Case& c : cases) {
    w.Set(f->EditAddr, c.text);
    f->btnRead->click();
    EXPECT_EQ(Window::Written(*d), c.frame) << c.text;
  }
}

TEST_P(Commands, ModifyIsAFrameOrACrcCalculator) {
  w.Set(f->EditAddr, "0");
  w.Set(f->EditData, "300");
  w.Set(f->EditCHK, "keep");
  f->spNO->setValue(3);
  f->btnModify->click();
  EXPECT_EQ(Window::Written(*d), "4d 02 00 00 01 2c 7c");
  EXPECT_EQ(w.Row(0), "4d 02 00 00 01 2c 7c");
  EXPECT_EQ(w.Text(f->EditCHK), "keep");
  EXPECT_EQ(d->controller.reg(0), 300);

  f->cbMB->setChecked(true);
  const std::size_t sent = d->written.size();
  struct Case {
    int count;
    const char* boxes[2];
    const char* crc;
  } cases[] = {{2, {"2", "3"}, "0xD140"}, {2, {"258", "3"}, "0xD140"}, {1, {"1", "99"}, "0x807E"}};
  for (const Case& c : cases) {
    f->spNO->setValue(c.count);
    w.Set(f->EditData, c.boxes[0]);
    w.Set(f->EditData1, c.boxes[1]);
    f->btnModify->click();
    EXPECT_EQ(w.Text(f->EditCHK), c.crc);
  }
  EXPECT_EQ(d->written.size(), sent) << "the calculator sends nothing";
  EXPECT_EQ(w.Row(0), "4d 02 00 00 01 2c 7c");
}

TEST_P(Commands, WriteInBothProtocols) {
  w.Set(f->EditAddr, "102");
  w.Set(f->EditData, "1");
  w.Set(f->EditData1, "2");
  const std::string txBefore = w.Row(0);
  for (int count : {1, 2}) {
    f->spNO->setValue(count);
    f->btnWrite->click();
    EXPECT_EQ(Window::Written(*d), "57 02 00 66 00 01 c0") << "only the first value, whatever the count";
    EXPECT_EQ(w.Row(0), txBefore);
  }

  f->cbMB->setChecked(true);
  f->spNO->setValue(1);
  w.Set(f->EditData, "2");
  f->btnWrite->click();
  EXPECT_EQ(Window::Written(*d), "02 06 00 66 00 02 e8 27");
  EXPECT_EQ(w.Row(1), "02 06 00 66 00 02 e8 27");

  f->spNO->setValue(2);
  w.Set(f->EditData, "1");
  f->btnWrite->click();
  EXPECT_EQ(Window::Written(*d), "02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(f->Memo1->toPlainText(), "Memo1\n13> 02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(d->controller.reg(103), 2);
  EXPECT_EQ(w.Text(f->EditData), "1") << "Write shows nothing in the boxes";
}

TEST_P(Commands, WritePressedDuringAReadRunsInsideItsWait) {
  d->controller.faults().replyDelayMs = 60;
  w.Set(f->EditData, "300");
  bool readDisabled = false;
  w.clock.After(30, [&] {
    readDisabled = !f->btnRead->isEnabled();
    f->btnWrite->click();
  });
  f->btnRead->click();
  ASSERT_GE(d->written.size(), 2u);
  EXPECT_EQ(protocol::BytesToHex(d->written[d->written.size() - 2].bytes), "52 02 00 80 00 00 d4");
  EXPECT_EQ(Window::Written(*d), "57 02 00 80 01 2c 06");
  EXPECT_EQ(readDisabled, GetParam()->readGuardsItself);
  EXPECT_TRUE(f->btnRead->isEnabled());
  EXPECT_EQ(w.Text(f->EditData), "250");
}

TEST_P(Commands, RegisterCountOutsideItsRangeIsBounded) {
  f->cbMB->setChecked(true);
  f->spNO->setText("9");  // typed, not yet left
  f->btnRead->click();
  EXPECT_EQ(Window::Written(*d), "02 03 00 80 00 04 45 d2");
  f->spNO->setText("0");
  f->btnWrite->click();
  EXPECT_EQ(protocol::BytesToHex(d->written.back().bytes).substr(0, 5), "02 06");
}

INSTANTIATE_TEST_SUITE_P(Editions, Commands, ::testing::Values(&kFull, &kBasic), EditionName);

// ---- the full edition's auxiliary commands ----

class Auxiliary : public ::testing::Test {
 protected:
  Auxiliary() : w(kFull) {}
  Window w;
};

TEST_F(Auxiliary, LowerCaseReadAndWrite) {
  SimDevice& d = w.Opened();
  TForm1& f = *w.form;
  w.Set(f.EditAddr, "128");
  w.Set(f.EditData, "300");
  f.cbMB->setChecked(true);
  const std::string tx = w.Row(0);
  f.Button3->click();
  EXPECT_EQ(Window::Written(d), "77 02 00 80 01 2c 26");
  EXPECT_EQ(w.Row(0), tx);
  EXPECT_EQ(w.Text(f.EditData), "300");

  d.Reply("00 72 02 00 80 00 fa ee");
  f.Button2->click();
  EXPECT_EQ(Window::Written(d), "72 02 00 80 00 00 f4");
  EXPECT_EQ(w.Text(f.EditCHK), "244");
  EXPECT_EQ(w.Text(f.EditData), "error") << "judged as MODBUS while the box is checked";

  f.cbMB->setChecked(false);
  d.Reply("00 72 02 00 80 00 fa ee");
  f.Button2->click();
  EXPECT_EQ(w.Text(f.EditData), "250");
}

TEST_F(Auxiliary, WithNoPortOpenTheButtonsStillRun) {
  TForm1& f = w.Create();
  w.Set(f.EditData, "7");
  f.Button3->click();
  EXPECT_EQ(w.Text(f.EditData), "7");
  const std::uint64_t start = w.clock.Now();
  f.Button2->click();
  EXPECT_EQ(w.Row(0), "72 02 00 00 00 00 74");
  EXPECT_EQ(w.Text(f.EditCHK), "116");
  EXPECT_EQ(w.Text(f.EditData), "????");
  EXPECT_EQ(w.clock.Now() - start, 210u);
}

class Sampling : public ::testing::Test {
 protected:
  Sampling() : w(kFull) {}
  void Sample(std::int16_t integer, std::uint16_t fraction) {
    d->controller.set_reg(156, static_cast<std::uint16_t>(integer));
    d->controller.set_reg(155, fraction);
  }
  void SetUp() override { d = &w.Opened(); }
  Window w;
  SimDevice* d = nullptr;
};

TEST_F(Sampling, AFullRunOfTwoHundredSamples) {
  TForm1& f = *w.form;
  Sample(25, 0x4000);
  const std::size_t before = d->written.size();
  const std::uint64_t start = w.clock.Now();
  std::string first[3];
  w.clock.After(100, [&] {
    first[0] = w.Text(f.EditData1);
    first[1] = w.Text(f.EditData2);
    first[2] = w.Text(f.EditData3);
    Sample(-2, 0x4000);
  });
  f.Button1->click();
  EXPECT_EQ(first[0], "25.25");
  EXPECT_EQ(first[1], "25.25");
  EXPECT_EQ(first[2], "25.25");
  EXPECT_EQ(d->written.size() - before, 600u) << "the integer part is read again after the fraction";
  EXPECT_EQ(protocol::BytesToHex(d->written[before].bytes), "52 02 00 9c 00 00 f0");
  EXPECT_EQ(protocol::BytesToHex(d->written[before + 1].bytes), "52 02 00 9b 00 00 ef");
  EXPECT_EQ(w.Text(f.EditData), "199");
  EXPECT_EQ(w.Text(f.EditData1), "-1.75");
  EXPECT_EQ(w.Text(f.EditData2), "25.25");
  EXPECT_EQ(w.Text(f.EditData3), "-1.75");
  // Each sample: three answered exchanges and the half-second pause.
  const std::uint64_t per = (w.clock.Now() - start) / 200;
  EXPECT_GE(per, 500u + 3 * 20u);
  EXPECT_LE(per, 500u + 3 * 40u);
}

TEST_F(Sampling, ValueTexts) {
  struct Case {
    std::int16_t integer;
    std::uint16_t fraction;
    const char* text;
  } cases[] = {{-1, 0x8000, "-0.5"},         {0, 1, "1.52587890625E-5"},
               {0, 7, "0.0001068115234375"}, {32767, 0xFFFF, "32768"},
               {100, 0x1234, "100.071105957031"}};
  for (const Case& c : cases) {
    Window one(kFull);
    SimDevice& dev = one.Opened();
    dev.controller.set_reg(156, static_cast<std::uint16_t>(c.integer));
    dev.controller.set_reg(155, c.fraction);
    std::string shown;
    one.clock.After(100, [&] {
      shown = one.Text(one.form->EditData1);
      one.form->close();  // one sample is enough
    });
    one.form->Button1->click();
    EXPECT_EQ(shown, c.text);
  }
}

TEST_F(Sampling, MODBUSRunAndAFailedReadMidRun) {
  TForm1& f = *w.form;
  f.cbMB->setChecked(true);
  Sample(10, 0);
  std::string mid[3];
  w.clock.After(1200, [&] { d->controller.faults().forcedException = 2; });
  w.clock.After(1800, [&] {
    mid[0] = w.Text(f.EditData1);
    mid[1] = w.Text(f.EditData2);
    mid[2] = w.Text(f.EditData3);
    d->controller.faults().forcedException = 0;
    Sample(11, 0);
  });
  const std::size_t before = d->written.size();
  f.Button1->click();
  EXPECT_EQ(protocol::BytesToHex(d->written[before].bytes), "02 03 00 9c 00 01 44 17");
  EXPECT_EQ(protocol::BytesToHex(d->written[before + 1].bytes), "02 03 00 9b 00 01 f5 d6");
  EXPECT_EQ(mid[0], "????");
  EXPECT_EQ(mid[1], "10");
  EXPECT_EQ(mid[2], "10");
  EXPECT_EQ(w.Text(f.EditData2), "11");
  EXPECT_EQ(w.Text(f.EditData3), "10");
}

TEST_F(Sampling, ExtremesStartAtTheirLimits) {
  TForm1& f = *w.form;
  Sample(1500, 0);
  w.clock.After(30000, [&] { Sample(1200, 0); });
  f.Button1->click();
  EXPECT_EQ(w.Text(f.EditData1), "1200");
  EXPECT_EQ(w.Text(f.EditData2), "1500");
  EXPECT_EQ(w.Text(f.EditData3), "1000");
}

TEST_F(Sampling, NoPortOpenCountsThroughWithQuestionMarks) {
  TForm1& f = *w.form;
  f.btnClose->click();
  w.Set(f.EditData2, "hi");
  w.Set(f.EditData3, "lo");
  f.Button1->click();
  EXPECT_EQ(w.Text(f.EditData), "199");
  EXPECT_EQ(w.Text(f.EditData1), "????");
  EXPECT_EQ(w.Text(f.EditData2), "hi");
  EXPECT_EQ(w.Text(f.EditData3), "lo");
}

TEST_F(Sampling, ASecondRunStartedInsideTheFirst) {
  TForm1& f = *w.form;
  Sample(5, 0);
  std::string counterWhenSecondEnded;
  bool second = false;
  w.clock.After(2000, [&] {
    second = true;
    f.Button1->click();  // runs all its 200 samples inside this wait
    counterWhenSecondEnded = w.Text(f.EditData);
  });
  const std::size_t before = d->written.size();
  f.Button1->click();
  EXPECT_TRUE(second);
  EXPECT_EQ(counterWhenSecondEnded, "199");
  EXPECT_EQ(d->written.size() - before, 1200u);
  EXPECT_EQ(w.Text(f.EditData), "199");
}

TEST_F(Sampling, ClosingTheWindowEndsTheRun) {
  TForm1& f = *w.form;
  const std::size_t before = d->written.size();
  w.clock.After(5000, [&] { f.close(); });
  f.Button1->click();
  EXPECT_LT(w.clock.Now(), 6000u);
  EXPECT_LT(d->written.size() - before, 30u);
  EXPECT_NE(w.Text(f.EditData), "199");
}

}  // namespace
}  // namespace pelk::testing
