// SPDX-License-Identifier: GPL-3.0-or-later
// What the basic edition does differently: the presence probe after opening,
// ten receive passes, unechoed MODBUS writes, an unguarded Read.
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

using editions::kBasic;

class Basic : public ::testing::Test {
 protected:
  // The device is added before the form is created and the port box is set to its name, so each
  // test only has to press Open.
  Basic() : w(kBasic) {
    d = &w.AddDevice("COM1");
    f = &w.Create();
    ui = FormControls::Of(*f);
    ui.cbCom->setEditText("COM1");
  }
  Window w;
  SimDevice* d;
  TForm1* f;
  FormControls ui;
};

TEST_F(Basic, ProbeFrameFollowsTheDeviceId) {
  struct Case {
    int id;
    const char* frame;
  } cases[] = {{2, "52 02 00 ff 00 00 53"}, {0, "52 00 00 ff 00 00 51"}};
  // In both frames the last byte is the low byte of the sum of the six before it: 0x52 + 0x02 +
  // 0xff = 0x153 gives 53, and with ID 0, 0x52 + 0xff = 0x151 gives 51.
  for (const Case& c : cases) {
    ui.spID->setValue(c.id);
    ui.btnOpen->click();
    EXPECT_EQ(Window::Written(*d), c.frame);
    EXPECT_EQ(w.Row(0), c.frame);
    ui.btnClose->click();
  }
}

TEST_F(Basic, ProbeAnswersInLabel3) {
  struct Case {
    const char* reply;  // empty: no answer
    bool modbus;
    const char* label;
  } cases[] = {
      {"00 52 02 00 ff 00 fa 4d", false, "250"},
      {"00 52 02 00 ff ff 38 8a", false, "-200"},
      {"00 52 02 00 ff 00 fa 4e", false, "NOBADY"},
      {"", false, "NOBADY"},
      {"00 52 02 00 ff 00 fa 4d", true, "NOBADY"},
  };
  // The device sends only replies queued with Reply, so the case with an empty reply gets no
  // answer at all.
  d->answers = false;
  // 00 fa is 250 and ff 38 is -200 as a signed 16-bit value; the third reply differs from the
  // first only in its last byte (4e for 4d), and the MODBUS case gets that valid first reply yet
  // still shows NOBADY.
  for (const Case& c : cases) {
    if (*c.reply) d->Reply(c.reply);
    ui.cbMB->setChecked(c.modbus);
    bool buttonsWaited = false;
    // At 55 ms of the virtual clock the probe is still waiting, so Open must still be enabled and
    // Read still disabled then.
    w.clock.After(55, [&] { buttonsWaited = ui.btnOpen->isEnabled() && !ui.btnRead->isEnabled(); });
    ui.btnOpen->click();
    EXPECT_TRUE(buttonsWaited) << "the buttons switch only after the probe";
    EXPECT_EQ(Window::Written(*d).substr(0, 2), "52") << "always the seven-byte frame";
    EXPECT_EQ(ui.Label3->text().toStdString(), c.label) << c.reply;
    EXPECT_EQ(w.Row(1), c.reply);
    EXPECT_TRUE(d->held);
    for (QPushButton* b : {ui.btnClose, ui.btnRead, ui.btnModify, ui.btnWrite})
      EXPECT_TRUE(b->isEnabled());
    ui.btnClose->click();
    EXPECT_EQ(ui.Label3->text().toStdString(), c.label) << "Close leaves the label";
  }
  // The last case left the label at NOBADY, and an Open whose port refuses the line setting must
  // not change it.
  d->failSetState = true;
  ui.btnOpen->click();
  EXPECT_EQ(ui.Label3->text(), "NOBADY") << "a failed open leaves it too";
}

TEST_F(Basic, TenPassesOfPolling) {
  ui.btnOpen->click();
  d->controller.faults().silent = true;
  const std::uint64_t start = w.clock.Now();
  ui.btnRead->click();
  EXPECT_EQ(w.clock.Now() - start, 110u);
  EXPECT_EQ(w.Text(ui.EditData), "????");

  d->controller.faults().silent = false;
  // A reply that comes only after 150 ms falls outside the same polling span and counts as none.
  d->controller.faults().replyDelayMs = 150;
  ui.btnRead->click();
  EXPECT_EQ(w.Text(ui.EditData), "????") << "a device that needs 150 ms is no reply";
}

TEST_F(Basic, ModbusWritesDoNotShowOnTheTxRow) {
  ui.btnOpen->click();
  ui.cbMB->setChecked(true);
  w.Set(ui.EditAddr, "102");
  ui.btnRead->click();
  const std::string tx = w.Row(0);
  w.Set(ui.EditData, "2");
  ui.btnWrite->click();
  EXPECT_EQ(Window::Written(*d), "02 06 00 66 00 02 e8 27");
  EXPECT_EQ(w.Row(0), tx);
  EXPECT_EQ(w.Row(1), "02 06 00 66 00 02 e8 27");
  // The frame written shows on the receive row, while the transmit row keeps the frame of the last
  // Read.
  EXPECT_EQ(f->link().RxResult, 1);

  ui.spNO->setValue(2);
  w.Set(ui.EditData, "1");
  w.Set(ui.EditData1, "2");
  ui.btnWrite->click();
  EXPECT_EQ(Window::Written(*d), "02 10 00 66 00 02 04 00 01 00 02 aa e8");
  EXPECT_EQ(w.Row(0), tx);
  // 13 is the frame's length in bytes, the count of hex pairs in the text.
  EXPECT_EQ(ui.Memo1->toPlainText(), "Memo1\n13> 02 10 00 66 00 02 04 00 01 00 02 aa e8");
}

TEST_F(Basic, ReadPressedTwiceRunsTheSecondInsideTheFirst) {
  ui.btnOpen->click();
  w.Set(ui.EditAddr, "128");
  d->controller.faults().replyDelayMs = 40;
  bool enabled = false;
  std::string second;
  // At 15 ms the outer Read is still inside its 40 ms wait for the reply, so this click runs a
  // whole second Read there.
  w.clock.After(15, [&] {
    enabled = ui.btnRead->isEnabled();
    ui.btnRead->click();
    second = w.Text(ui.EditData);
  });
  const std::size_t before = d->written.size();
  ui.btnRead->click();
  EXPECT_TRUE(enabled) << "Read does not guard itself here";
  EXPECT_EQ(d->written.size() - before, 2u);
  // The inner read collects what came; the outer one then polls an empty line.
  EXPECT_EQ(second, "250");
  EXPECT_EQ(w.Text(ui.EditData), "????");
}

}  // namespace
}  // namespace pelk::testing
