// SPDX-License-Identifier: GPL-3.0-or-later
// The window with its production parts, the event-loop clock and the termios
// port, against pelk-sim on a pseudo-terminal. Outcomes only: no timing.
#include <QTimer>

#include "app/vcl/event_loop_clock.h"
#include "link/posix/posix_serial_port.h"
#include "tests/sim/sim_process.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

class RealPort : public ::testing::Test {
 protected:
  RealPort() : sim({"--quiet"}) {}
  void SetUp() override {
    ASSERT_FALSE(sim.device().empty());
    form = std::make_unique<TForm1>(
        editions::kFull, TForm1::Platform{clock, ports, [this](const QString& t, const QString&) {
                                            boxes.push_back(t.toStdString());
                                          }});
    ui = FormControls::Of(*form);
    ui.cbCom->setEditText(QString::fromStdString(sim.device()));
    ui.btnOpen->click();
    ASSERT_TRUE(boxes.empty()) << boxes.front();
    ASSERT_FALSE(ui.btnOpen->isEnabled());
  }

  SimProcess sim;
  EventLoopClock clock;
  // The scan looks in an empty folder: the machine's own serial ports are
  // never opened; pelk-sim's device is typed as a full path.
  link::PosixPortOpener ports{::testing::TempDir() + "no-ports"};
  std::vector<std::string> boxes;
  std::unique_ptr<TForm1> form;
  FormControls ui;
};

TEST_F(RealPort, ReadWriteAndReadBackInBothProtocols) {
  ui.EditAddr->setText("128");
  ui.btnRead->click();
  const int pv = ui.EditData->text().toInt();
  EXPECT_GE(pv, 200) << ui.EditData->text().toStdString();  // the moving process value
  EXPECT_LE(pv, 300);
  EXPECT_EQ(ui.EditCHK->text(), "212");

  ui.cbMB->setChecked(true);
  ui.EditAddr->setText("102");
  ui.EditData->setText("1");
  ui.EditData1->setText("2");
  ui.spNO->setValue(2);
  ui.btnWrite->click();
  EXPECT_EQ(form->link().RxResult, 2);
  ui.EditData->setText("");
  ui.EditData1->setText("");
  ui.btnRead->click();
  EXPECT_EQ(ui.EditData->text(), "1");
  EXPECT_EQ(ui.EditData1->text(), "2");

  ui.btnClose->click();
  ui.btnOpen->click();
  EXPECT_TRUE(boxes.empty()) << "the port opens again after Close";
}

TEST_F(RealPort, AdapterPulledMidPoll) {
  ui.EditAddr->setText("128");
  // The device goes away while a read waits for its reply: the pseudo-terminal
  // hangs up under the open port.
  QTimer::singleShot(5, form.get(), [this] { sim.Terminate(9); });
  ui.btnRead->click();
  EXPECT_EQ(ui.EditData->text(), "????");
  ui.btnRead->click();  // and every read after it
  EXPECT_EQ(ui.EditData->text(), "????");

  ui.btnClose->click();
  SimProcess again({"--quiet"});
  ui.cbCom->setEditText(QString::fromStdString(again.device()));
  ui.btnOpen->click();
  EXPECT_TRUE(boxes.empty());
  ui.btnRead->click();
  EXPECT_NE(ui.EditData->text(), "????");
}

TEST_F(RealPort, ASecondOpenOfTheHeldPortFails) {
  link::PosixPortOpener other;
  EXPECT_EQ(other.Open(sim.device()), nullptr);
}

TEST_F(RealPort, ClosingTheWindowDuringASamplingRunEndsIt) {
  QTimer::singleShot(700, form.get(), [this] { form->close(); });
  ui.Button1->click();  // returns once the close has ended the run
  EXPECT_TRUE(form->closing());
  const int counter = ui.EditData->text().toInt();
  EXPECT_LT(counter, 10);
}

}  // namespace
}  // namespace pelk::testing
