// SPDX-License-Identifier: GPL-3.0-or-later
// Ports that come and go: the list with its tooltips and rescans, open
// failures that say why, a hang-up shown and recorded, the traffic window.
#include <QAction>
#include <QDir>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QStatusBar>
#include <QTest>
#include <QTimer>

#include "app/main_window.h"
#include "app/traffic/traffic_window.h"
#include "link/posix/device_watcher.h"
#include "traffic/entry.h"
#include "tests/window/window_fixture.h"

namespace pelk::testing {
namespace {

struct Box {
  std::string text, caption, why;
};

class Ports : public BothEditions {
 protected:
  MainWindow& Make(std::function<std::vector<link::PortItem>(link::PortOpener&)> list = nullptr) {
    device = &w.AddDevice("COM1");
    TForm1::Platform p{w.clock, w.ports, [this](const QString& t, const QString& c) {
                         shown.push_back({t.toStdString(), c.toStdString(), ""});
                       }};
    p.reasonBox = [this](const QString& t, const QString& c, const QString& why) {
      shown.push_back({t.toStdString(), c.toStdString(), why.toStdString()});
    };
    p.listPorts = std::move(list);
    main = std::make_unique<MainWindow>(*GetParam(), std::move(p));
    return *main;
  }
  std::vector<std::string> Events() const {
    std::vector<std::string> out;
    const traffic::Record& r = main->record();
    for (std::uint64_t q = r.firstSeq(); q < r.nextSeq(); ++q) {
      const traffic::Entry* e = r.Find(q);
      if (e->isEvent) out.push_back(traffic::OutcomeText(*e) + ": " + e->meaning);
    }
    return out;
  }
  SimDevice* device = nullptr;
  std::unique_ptr<MainWindow> main;
  std::vector<Box> shown;
};

TEST_P(Ports, AFailedOpenSaysWhyInItsBoxAndInTheRecord) {
  MainWindow& m = Make();
  m.form().cbCom->setEditText("COM9");
  m.form().btnOpen->click();
  m.form().cbCom->setEditText("COM1");
  device->failSetState = true;
  m.form().btnOpen->click();
  ASSERT_EQ(shown.size(), 2u);
  EXPECT_EQ(shown[0].text, "Open com port error!!");
  EXPECT_EQ(shown[0].caption, "Comm Error");
  EXPECT_EQ(shown[0].why, "No such device: COM9");
  EXPECT_EQ(shown[1].text, "com port set error!!");
  EXPECT_EQ(shown[1].caption, "Set Error");
  const std::vector<std::string> events = Events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0], "open failed: COM9: Open com port error!! (No such device: COM9)");
  EXPECT_EQ(events[1].rfind("open failed: COM1: com port set error!!", 0), 0u) << events[1];
}

TEST_P(Ports, AHangUpIsShownAndRecordedAndCloseAndOpenStillWork) {
  MainWindow& m = Make();
  TForm1& f = m.form();
  f.cbCom->setEditText("COM1");
  f.btnOpen->click();
  m.CheckPort();
  EXPECT_EQ(m.StatusText().section("   ", 0, 0), "COM1 9600 O_81");
  device->unplugged = true;
  m.CheckPort();
  m.CheckPort();  // told once
  EXPECT_EQ(m.StatusText().section("   ", 0, 0), "COM1: disconnected");
  f.EditAddr->setText("128");
  f.btnRead->click();
  EXPECT_EQ(f.EditData->text(), "????");
  f.btnClose->click();
  device->unplugged = false;
  f.btnOpen->click();
  EXPECT_FALSE(f.btnOpen->isEnabled());
  EXPECT_EQ(m.StatusText().section("   ", 0, 0), "COM1 9600 O_81");
  const std::vector<std::string> events = Events();
  EXPECT_EQ(std::count(events.begin(), events.end(), "hang-up: COM1"), 1) << ::testing::PrintToString(events);
}

TEST_P(Ports, TheListCarriesTooltipsAndIsRebuiltOnDropDownKeepingTheText) {
  int calls = 0;
  std::vector<link::PortItem> items = {{"COM1", "/dev/ttyS0\non-board", true},
                                       {"ttyUSB0", "/dev/ttyUSB0\nFTDI <b>FT232R</b>", true},
                                       {"ttyAMA0", "/dev/ttyAMA0\nserial on platform", false}};
  MainWindow& m = Make([&](link::PortOpener&) {
    ++calls;
    return items;
  });
  QComboBox* box = m.form().cbCom;
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->currentText(), "ttyUSB0") << "the last port that opened is selected";
  const QString tip = box->itemData(1, Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("FTDI &lt;b&gt;FT232R&lt;/b&gt;")) << tip.toStdString() << ": shown as text";

  box->setEditText("/dev/serial/by-id/usb-x");
  items.push_back({"ttyUSB7", "/dev/ttyUSB7", false});
  m.form().cbCom->showPopup();
  m.form().cbCom->hidePopup();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(box->count(), 4);
  EXPECT_EQ(box->currentText(), "/dev/serial/by-id/usb-x");
}

TEST_P(Ports, DevicesComingAndGoingRebuildTheList) {
  const QString dir = QDir::tempPath() + "/pelk-watch-" + QString::number(::getpid());
  QDir().mkpath(dir);
  int calls = 0;
  qsizetype seen = 0;  // the nodes there at the last rebuild
  MainWindow& m = Make([&](link::PortOpener&) {
    ++calls;
    seen = QDir(dir).entryList(QDir::Files).size();
    return std::vector<link::PortItem>{};
  });
  m.WatchDevices(std::make_unique<link::DeviceWatcher>(dir.toStdString(), (dir + "/by-id").toStdString()));
  const int before = calls;
  // A hub of adapters: its nodes come one after another, 20 ms apart, each in
  // a turn of the event loop of its own, so each one's event reaches the
  // window on its own.
  int made = 0;
  QTimer hub;
  hub.setInterval(20);
  QObject::connect(&hub, &QTimer::timeout, [&] {
    QFile f(dir + "/ttyUSB" + QString::number(made));
    EXPECT_TRUE(f.open(QIODevice::WriteOnly));
    if (++made == 8) hub.stop();
  });
  hub.start();
  EXPECT_TRUE(QTest::qWaitFor([&] { return made == 8 && seen == 8; }, 5000));
  QTest::qWait(300);
  // Coalesced: far fewer rescans than events, however the machine is loaded,
  // and the last one saw the whole hub.
  EXPECT_LT(calls - before, 8);
  EXPECT_EQ(seen, 8);
  QDir(dir).removeRecursively();
}

TEST_P(Ports, TheTrafficWindowOpensFromTheViewMenu) {
  MainWindow& m = Make();
  EXPECT_EQ(m.trafficAction->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_T));
  EXPECT_EQ(m.trafficWindow(), nullptr);
  m.trafficAction->trigger();
  ASSERT_NE(m.trafficWindow(), nullptr);
  EXPECT_TRUE(m.trafficWindow()->isVisible());
  EXPECT_TRUE(m.trafficWindow()->isWindow());
}

// Nothing is opened to ask the driver: with no port open the entry is always
// there to choose, and Open says when the driver has no such mode; with a port
// open the entry shows what that port's driver said.
TEST_P(Ports, Rs485ModeIsGreyedOnlyWhileAnOpenPortLacksIt) {
  MainWindow& m = Make();
  TForm1& f = m.form();
  f.cbCom->setEditText("COM1");
  QMenu* port = nullptr;
  for (QAction* a : m.menuBar()->actions()) {
    if (a->menu() && a->menu()->actions().contains(m.rs485Action)) port = a->menu();
  }
  ASSERT_NE(port, nullptr);
  const int opens = w.ports.opens;
  emit port->aboutToShow();
  EXPECT_TRUE(m.rs485Action->isEnabled()) << "no port open";
  EXPECT_EQ(w.ports.opens, opens) << "showing the Port menu opens nothing";

  m.rs485Action->setChecked(true);
  f.btnOpen->click();  // a driver without the mode: open, with a notice
  EXPECT_FALSE(f.btnOpen->isEnabled());
  EXPECT_FALSE(device->rs485);
  const std::string notice = "COM1: the driver has no RS-485 mode; opened without it";
  EXPECT_EQ(m.statusBar()->currentMessage().toStdString(), notice);
  const std::vector<std::string> events = Events();
  EXPECT_NE(std::find(events.begin(), events.end(), "notice: " + notice), events.end())
      << ::testing::PrintToString(events);
  EXPECT_FALSE(m.rs485Action->isEnabled()) << "the open port's driver lacks it";
  emit port->aboutToShow();
  EXPECT_FALSE(m.rs485Action->isEnabled());
  EXPECT_TRUE(m.rs485Action->isChecked()) << "the choice stays for the next Open";

  f.btnClose->click();
  EXPECT_TRUE(m.rs485Action->isEnabled());
  device->rs485Capable = true;
  f.btnOpen->click();
  EXPECT_TRUE(device->rs485);
  emit port->aboutToShow();
  EXPECT_TRUE(m.rs485Action->isEnabled());
  EXPECT_EQ(w.ports.opens, opens + 2) << "the two OPENs and nothing else";
}

INSTANTIATE_TEST_SUITE_P(Editions, Ports, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

}  // namespace
}  // namespace pelk::testing
