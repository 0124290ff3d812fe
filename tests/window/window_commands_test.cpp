// SPDX-License-Identifier: GPL-3.0-or-later
// Read, Modify and Write in both protocols, "read" and "write", and the
// sampling run, pressed as an operator presses them.
#include "tests/support/rtu_frames.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using editions::kBasic;
using editions::kFull;

class Commands : public BothEditions {
 protected:
  // w.Opened() gives the device behind an already opened form, so every test starts with a port
  // open and the address box at 128.
  void SetUp() override {
    d = &w.Opened();
    f = w.form.get();
    ui = FormControls::Of(*f);
    w.Set(ui.EditAddr, "128");
  }
  SimDevice* d = nullptr;
  TForm1* f = nullptr;
  FormControls ui;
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
  w.Set(ui.EditData1, "keep");
  // The read frame for address 128 ends in 0x52 + 0x02 + 0x80 = 0xd4, shown in EditCHK as 212; the
  // reply ends in 0x52 + 0x02 + 0x80 + 0xfa = 0x1ce, low byte ce. 00 fa is 250, ff 38 is -200 as
  // signed 16 bits and sign-extended to 32 bits in hex, and breaking only the final byte gives
  // "error".
  for (const Case& c : cases) {
    d->Reply(c.reply);
    ui.cbHex->setChecked(c.hex);
    ui.btnRead->click();
    EXPECT_EQ(Window::Written(*d), "52 02 00 80 00 00 d4");
    EXPECT_EQ(w.Row(0), "52 02 00 80 00 00 d4");
    EXPECT_EQ(w.Row(1), c.reply);
    EXPECT_EQ(w.Text(ui.EditCHK), "212");
    EXPECT_EQ(w.Text(ui.EditData), c.shown) << c.reply;
    // EditData1 keeps its text, so a seven-byte Read fills only EditData.
    EXPECT_EQ(w.Text(ui.EditData1), "keep");
  }
}

TEST_P(Commands, NoReplyShowsQuestionMarksAndKeepsTheOtherBoxes) {
  // A silent device leaves EditData as question marks while EditCHK still shows the request's
  // checksum and the receive row stays empty.
  d->controller.faults().silent = true;
  w.Set(ui.EditData1, "1");
  w.Set(ui.EditData3, "3");
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "????");
  EXPECT_EQ(w.Text(ui.EditCHK), "212");
  EXPECT_EQ(w.Text(ui.EditData1), "1");
  EXPECT_EQ(w.Text(ui.EditData3), "3");
  EXPECT_EQ(w.Row(1), "");
}

TEST_P(Commands, ModbusReads) {
  ui.cbMB->setChecked(true);
  // The registers are set out of order, yet a three-register read returns 128, 129 and 130 as 1, 2
  // and 3 in EditData to EditData2.
  d->controller.set_reg(129, 2);
  d->controller.set_reg(130, 3);
  d->controller.set_reg(128, 1);
  w.Set(ui.EditData3, "untouched");
  ui.btnRead->click();
  EXPECT_EQ(Window::Written(*d), "02 03 00 80 00 01 85 d1");
  // EditCHK shows the request's first CRC byte in decimal: 0x85 is 133 here, and 0x04 is 4 for the
  // three-register read.
  EXPECT_EQ(w.Text(ui.EditCHK), "133");
  EXPECT_EQ(w.Text(ui.EditData), "1");

  ui.spNO->setValue(3);
  ui.btnRead->click();
  EXPECT_EQ(Window::Written(*d), "02 03 00 80 00 03 04 10");
  EXPECT_EQ(w.Row(1), "02 03 06 00 01 00 02 00 03 e9 84");
  EXPECT_EQ(w.Text(ui.EditCHK), "4");
  EXPECT_EQ(w.Text(ui.EditData), "1");
  EXPECT_EQ(w.Text(ui.EditData1), "2");
  EXPECT_EQ(w.Text(ui.EditData2), "3");
  EXPECT_EQ(w.Text(ui.EditData3), "untouched");

  // A byte count of zero announces no register: no reply, though the CRC is right.
  ui.spNO->setValue(1);
  // The reply carries a valid CRC, but its zero byte count holds no value, so Read shows question
  // marks.
  d->Reply(protocol::BytesToHex(WithCrc(protocol::HexToBytes("02 03 00"))));
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "????");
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
  // The third and fourth bytes carry the address: $80, 0x80, x80 and +128 read as 128, a trailing
  // space and 12a read as 0, 70000 (0x11170) keeps its low 16 bits 0x1170, and -1 becomes ff ff;
  // the last byte follows, e.g. 0x52 + 0x02 + 0x11 + 0x70 = 0xd5.
  for (const Case& c : cases) {
    w.Set(ui.EditAddr, c.text);
    ui.btnRead->click();
    EXPECT_EQ(Window::Written(*d), c.frame) << c.text;
  }
}

TEST_P(Commands, ModifyIsAFrameOrACrcCalculator) {
  w.Set(ui.EditAddr, "0");
  w.Set(ui.EditData, "300");
  w.Set(ui.EditCHK, "keep");
  ui.spNO->setValue(3);
  // In seven-byte mode Modify sends 300 as 01 2c (0x4d + 0x02 + 0x01 + 0x2c = 0x7c) whatever the
  // register count, writes register 0, and leaves EditCHK untouched.
  ui.btnModify->click();
  EXPECT_EQ(Window::Written(*d), "4d 02 00 00 01 2c 7c");
  EXPECT_EQ(w.Row(0), "4d 02 00 00 01 2c 7c");
  EXPECT_EQ(w.Text(ui.EditCHK), "keep");
  EXPECT_EQ(d->controller.reg(0), 300);

  // With MODBUS checked Modify sends nothing and puts a CRC into EditCHK as hex; the test expects
  // 258 in the first box to give the same CRC as 2.
  ui.cbMB->setChecked(true);
  const std::size_t sent = d->written.size();
  struct Case {
    int count;
    const char* boxes[2];
    const char* crc;
  } cases[] = {{2, {"2", "3"}, "0xD140"}, {2, {"258", "3"}, "0xD140"}, {1, {"1", "99"}, "0x807E"}};
  for (const Case& c : cases) {
    ui.spNO->setValue(c.count);
    w.Set(ui.EditData, c.boxes[0]);
    w.Set(ui.EditData1, c.boxes[1]);
    ui.btnModify->click();
    EXPECT_EQ(w.Text(ui.EditCHK), c.crc);
  }
  EXPECT_EQ(d->written.size(), sent) << "the calculator sends nothing";
  // The transmit row still shows the last seven-byte Modify frame.
  EXPECT_EQ(w.Row(0), "4d 02 00 00 01 2c 7c");
}

TEST_P(Commands, WriteInBothProtocols) {
  w.Set(ui.EditAddr, "102");
  w.Set(ui.EditData, "1");
  w.Set(ui.EditData1, "2");
  const std::string txBefore = w.Row(0);
  for (int count : {1, 2}) {
    ui.spNO->setValue(count);
    // In seven-byte mode Write sends only EditData's value, ending in 0x57 + 0x02 + 0x66 + 0x01 =
    // 0xc0, and leaves the transmit row alone.
    ui.btnWrite->click();
    EXPECT_EQ(Window::Written(*d), "57 02 00 66 00 01 c0") << "only the first value, whatever the count";
    EXPECT_EQ(w.Row(0), txBefore);
  }

  ui.cbMB->setChecked(true);
  ui.spNO->setValue(1);
  w.Set(ui.EditData, "2");
  // A count of 1 sends function 06 and a count of 2 function 10 with both boxes; the frame written
  // shows on the receive row and, with its 13-byte length, in Memo1.
  ui.btnWrite->click();
  EXPECT_EQ(Window::Written(*d), "02 06 00 66 00 02 e8 27");
  EXPECT_EQ(w.Row(1), "02 06 00 66 00 02 e8 27");

  ui.spNO->setValue(2);
  w.Set(ui.EditData, "1");
  ui.btnWrite->click();
  EXPECT_EQ(Window::Written(*d), "02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(ui.Memo1->toPlainText(), "Memo1\n13> 02 10 00 66 00 02 04 00 01 00 02 aa e8");
  // Register 103 took EditData1's 2, the second value of the function 10 write.
  EXPECT_EQ(d->controller.reg(103), 2);
  EXPECT_EQ(w.Text(ui.EditData), "1") << "Write shows nothing in the boxes";
}

TEST_P(Commands, WritePressedDuringAReadRunsInsideItsWait) {
  // The reply comes 60 ms after the Read's request, and the Write is clicked at 30 ms, inside that
  // wait.
  d->controller.faults().replyDelayMs = 60;
  w.Set(ui.EditData, "300");
  bool readDisabled = false;
  w.clock.After(30, [&] {
    readDisabled = !ui.btnRead->isEnabled();
    ui.btnWrite->click();
  });
  ui.btnRead->click();
  ASSERT_GE(d->written.size(), 2u);
  // The Read frame goes out first and the Write frame (300 as 01 2c) last; whether Read is
  // disabled meanwhile follows the edition's readGuardsItself, and afterwards it is enabled with
  // 250 read.
  EXPECT_EQ(protocol::BytesToHex(d->written[d->written.size() - 2].bytes), "52 02 00 80 00 00 d4");
  EXPECT_EQ(Window::Written(*d), "57 02 00 80 01 2c 06");
  EXPECT_EQ(readDisabled, GetParam()->readGuardsItself);
  EXPECT_TRUE(ui.btnRead->isEnabled());
  EXPECT_EQ(w.Text(ui.EditData), "250");
}

TEST_P(Commands, RegisterCountOutsideItsRangeIsBounded) {
  ui.cbMB->setChecked(true);
  // Typed text counts as it stands: 9 registers go out as 4, and 0 as a single-register write with
  // function 06, so these cases hold the count between 1 and 4.
  ui.spNO->setText("9");  // typed, not yet left
  ui.btnRead->click();
  EXPECT_EQ(Window::Written(*d), "02 03 00 80 00 04 45 d2");
  ui.spNO->setText("0");
  ui.btnWrite->click();
  EXPECT_EQ(protocol::BytesToHex(d->written.back().bytes).substr(0, 5), "02 06");
}

// Commands runs once for each edition, each run named by EditionName.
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
  const FormControls ui = FormControls::Of(f);
  w.Set(ui.EditAddr, "128");
  w.Set(ui.EditData, "300");
  ui.cbMB->setChecked(true);
  const std::string tx = w.Row(0);
  ui.Button3->click();
  // Button3 sends a seven-byte frame starting 77 even with MODBUS checked: 0x77 + 0x02 + 0x80 +
  // 0x01 + 0x2c = 0x126, low byte 26; the transmit row and EditData stay unchanged.
  EXPECT_EQ(Window::Written(d), "77 02 00 80 01 2c 26");
  EXPECT_EQ(w.Row(0), tx);
  EXPECT_EQ(w.Text(ui.EditData), "300");

  d.Reply("00 72 02 00 80 00 fa ee");
  // Button2 sends a 72 frame (0xf4 shows as 244) but judges the reply by the MODBUS box: the same
  // seven-byte reply is "error" while checked and 250 once unchecked.
  ui.Button2->click();
  EXPECT_EQ(Window::Written(d), "72 02 00 80 00 00 f4");
  EXPECT_EQ(w.Text(ui.EditCHK), "244");
  EXPECT_EQ(w.Text(ui.EditData), "error") << "judged as MODBUS while the box is checked";

  ui.cbMB->setChecked(false);
  d.Reply("00 72 02 00 80 00 fa ee");
  ui.Button2->click();
  EXPECT_EQ(w.Text(ui.EditData), "250");
}

TEST_F(Auxiliary, WithNoPortOpenTheButtonsStillRun) {
  TForm1& f = w.Create();
  const FormControls ui = FormControls::Of(f);
  w.Set(ui.EditData, "7");
  ui.Button3->click();
  EXPECT_EQ(w.Text(ui.EditData), "7");
  const std::uint64_t start = w.clock.Now();
  // With no port Button2 still builds the frame for address 0 (0x72 + 0x02 = 0x74, so 116) and
  // spends 210 ms of the virtual clock before showing question marks.
  ui.Button2->click();
  EXPECT_EQ(w.Row(0), "72 02 00 00 00 00 74");
  EXPECT_EQ(w.Text(ui.EditCHK), "116");
  EXPECT_EQ(w.Text(ui.EditData), "????");
  EXPECT_EQ(w.clock.Now() - start, 210u);
}

class Sampling : public ::testing::Test {
 protected:
  Sampling() : w(kFull) {}
  // Register 156 holds the signed integer part and 155 the fraction in 65536ths, so Sample(25,
  // 0x4000) is 25 + 16384/65536 = 25.25.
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
  const FormControls ui = FormControls::Of(f);
  Sample(25, 0x4000);
  const std::size_t before = d->written.size();
  const std::uint64_t start = w.clock.Now();
  std::string first[3];
  // By 100 ms the first sample shows in all three boxes; the value then drops to -2 + 0.25 =
  // -1.75.
  w.clock.After(100, [&] {
    first[0] = w.Text(ui.EditData1);
    first[1] = w.Text(ui.EditData2);
    first[2] = w.Text(ui.EditData3);
    Sample(-2, 0x4000);
  });
  ui.Button1->click();
  EXPECT_EQ(first[0], "25.25");
  EXPECT_EQ(first[1], "25.25");
  EXPECT_EQ(first[2], "25.25");
  // 200 samples of three exchanges each make 600 frames, starting with the integer register 0x9c
  // and then the fraction register 0x9b.
  EXPECT_EQ(d->written.size() - before, 600u) << "the integer part is read again after the fraction";
  EXPECT_EQ(protocol::BytesToHex(d->written[before].bytes), "52 02 00 9c 00 00 f0");
  EXPECT_EQ(protocol::BytesToHex(d->written[before + 1].bytes), "52 02 00 9b 00 00 ef");
  // EditData counts samples from 0 to 199; EditData1 shows the latest value, EditData2 the largest
  // and EditData3 the smallest.
  EXPECT_EQ(w.Text(ui.EditData), "199");
  EXPECT_EQ(w.Text(ui.EditData1), "-1.75");
  EXPECT_EQ(w.Text(ui.EditData2), "25.25");
  EXPECT_EQ(w.Text(ui.EditData3), "-1.75");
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
  // A fresh window per case, closed after the first sample to end the run: -1 + 0x8000/65536 =
  // -0.5, 1/65536 = 1.52587890625E-5, and 32767 + 65535/65536 shows as 32768.
  for (const Case& c : cases) {
    Window one(kFull);
    SimDevice& dev = one.Opened();
    dev.controller.set_reg(156, static_cast<std::uint16_t>(c.integer));
    dev.controller.set_reg(155, c.fraction);
    std::string shown;
    one.clock.After(100, [&] {
      shown = one.Text(one.ui.EditData1);
      one.form->close();  // one sample is enough
    });
    one.ui.Button1->click();
    EXPECT_EQ(shown, c.text);
  }
}

TEST_F(Sampling, MODBUSRunAndAFailedReadMidRun) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  ui.cbMB->setChecked(true);
  Sample(10, 0);
  std::string mid[3];
  // From 1200 ms the device answers with exception 2, so EditData1 shows question marks while the
  // largest and smallest keep 10; from 1800 ms the value is 11.
  w.clock.After(1200, [&] { d->controller.faults().forcedException = 2; });
  w.clock.After(1800, [&] {
    mid[0] = w.Text(ui.EditData1);
    mid[1] = w.Text(ui.EditData2);
    mid[2] = w.Text(ui.EditData3);
    d->controller.faults().forcedException = 0;
    Sample(11, 0);
  });
  const std::size_t before = d->written.size();
  ui.Button1->click();
  EXPECT_EQ(protocol::BytesToHex(d->written[before].bytes), "02 03 00 9c 00 01 44 17");
  EXPECT_EQ(protocol::BytesToHex(d->written[before + 1].bytes), "02 03 00 9b 00 01 f5 d6");
  EXPECT_EQ(mid[0], "????");
  EXPECT_EQ(mid[1], "10");
  EXPECT_EQ(mid[2], "10");
  EXPECT_EQ(w.Text(ui.EditData2), "11");
  EXPECT_EQ(w.Text(ui.EditData3), "10");
}

TEST_F(Sampling, ExtremesStartAtTheirLimits) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  Sample(1500, 0);
  // The smallest starts at 1000, so 1500 and then 1200 never lower it, while the largest follows
  // the samples up to 1500.
  w.clock.After(30000, [&] { Sample(1200, 0); });
  ui.Button1->click();
  EXPECT_EQ(w.Text(ui.EditData1), "1200");
  EXPECT_EQ(w.Text(ui.EditData2), "1500");
  EXPECT_EQ(w.Text(ui.EditData3), "1000");
}

TEST_F(Sampling, NoPortOpenCountsThroughWithQuestionMarks) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  // With the port closed every sample fails, yet the counter still reaches 199 and the extremes
  // keep their text.
  ui.btnClose->click();
  w.Set(ui.EditData2, "hi");
  w.Set(ui.EditData3, "lo");
  ui.Button1->click();
  EXPECT_EQ(w.Text(ui.EditData), "199");
  EXPECT_EQ(w.Text(ui.EditData1), "????");
  EXPECT_EQ(w.Text(ui.EditData2), "hi");
  EXPECT_EQ(w.Text(ui.EditData3), "lo");
}

TEST_F(Sampling, ASecondRunStartedInsideTheFirst) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  Sample(5, 0);
  std::string counterWhenSecondEnded;
  bool second = false;
  // At 2000 ms the first run is inside a wait, so this click runs all 200 samples there; the two
  // runs together write 1200 frames.
  w.clock.After(2000, [&] {
    second = true;
    ui.Button1->click();  // runs all its 200 samples inside this wait
    counterWhenSecondEnded = w.Text(ui.EditData);
  });
  const std::size_t before = d->written.size();
  ui.Button1->click();
  EXPECT_TRUE(second);
  EXPECT_EQ(counterWhenSecondEnded, "199");
  EXPECT_EQ(d->written.size() - before, 1200u);
  EXPECT_EQ(w.Text(ui.EditData), "199");
}

TEST_F(Sampling, ClosingTheWindowEndsTheRun) {
  TForm1& f = *w.form;
  const FormControls ui = FormControls::Of(f);
  const std::size_t before = d->written.size();
  // Closing at 5000 ms stops the run well short of its 200 samples: before 6000 ms and with fewer
  // than 30 frames written.
  w.clock.After(5000, [&] { f.close(); });
  ui.Button1->click();
  EXPECT_LT(w.clock.Now(), 6000u);
  EXPECT_LT(d->written.size() - before, 30u);
  EXPECT_NE(w.Text(ui.EditData), "199");
}

}  // namespace
}  // namespace pelk::testing
