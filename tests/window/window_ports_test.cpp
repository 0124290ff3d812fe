// SPDX-License-Identifier: GPL-3.0-or-later
// Ports that come and go: the list with its tooltips and rebuilds, open
// failures that say why, a hang-up shown and recorded, the traffic window,
// the RS-485 entry; and that nothing but OPEN and the start-up scan opens a
// device.
#include <sys/inotify.h>
#include <sys/stat.h>

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QStatusBar>
#include <QTest>
#include <QTimer>
#include <filesystem>

#include "app/main_window.h"
#include "app/traffic/traffic_window.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/message_box.h"
#include "link/posix/device_watcher.h"
#include "link/posix/posix_serial_port.h"
#include "link/posix/serial_devices.h"
#include "tests/pty/pty_helpers.h"
#include "tests/window/window_fixture.h"
#include "traffic/entry.h"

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
  const FormControls ui = FormControls::Of(m.form());
  ui.cbCom->setEditText("COM9");
  ui.btnOpen->click();
  ui.cbCom->setEditText("COM1");
  device->failSetState = true;
  ui.btnOpen->click();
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
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
  ui.btnOpen->click();
  m.CheckPort();
  EXPECT_EQ(m.StatusText().section("   ", 0, 0), "COM1 9600 O_81");
  device->unplugged = true;
  m.CheckPort();
  m.CheckPort();  // told once
  EXPECT_EQ(m.StatusText().section("   ", 0, 0), "COM1: disconnected");
  ui.EditAddr->setText("128");
  ui.btnRead->click();
  EXPECT_EQ(ui.EditData->text(), "????");
  ui.btnClose->click();
  device->unplugged = false;
  ui.btnOpen->click();
  EXPECT_FALSE(ui.btnOpen->isEnabled());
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
  const FormControls ui = FormControls::Of(m.form());
  QComboBox* box = ui.cbCom;
  ASSERT_EQ(box->count(), 3);
  EXPECT_EQ(box->currentText(), "ttyUSB0") << "the last port that opened is selected";
  const QString tip = box->itemData(1, Qt::ToolTipRole).toString();
  EXPECT_TRUE(tip.contains("FTDI &lt;b&gt;FT232R&lt;/b&gt;")) << tip.toStdString() << ": shown as text";

  box->setEditText("/dev/serial/by-id/usb-x");
  items.push_back({"ttyUSB7", "/dev/ttyUSB7", false});
  ui.cbCom->showPopup();
  ui.cbCom->hidePopup();
  EXPECT_EQ(calls, 2);
  EXPECT_EQ(box->count(), 4);
  EXPECT_EQ(box->currentText(), "/dev/serial/by-id/usb-x");
}

// A network port that opened heads the list for the rest of the run, once,
// the newest first, and stays there when the devices are listed again; one
// that did not open is not added.
TEST_P(Ports, NetworkPortsThatOpenedHeadTheList) {
  std::vector<link::PortItem> items = {{"COM1", "/dev/ttyS0", true}};
  MainWindow& m = Make([&](link::PortOpener&) { return items; });
  w.AddDevice("tcp://127.0.0.1:5020");
  w.AddDevice("rtu+tcp://[::1]:4001");
  const FormControls ui = FormControls::Of(m.form());
  const auto open = [&](const char* name) {
    ui.cbCom->setEditText(name);
    ui.btnOpen->click();
    ui.btnClose->click();
  };
  open("tcp://127.0.0.1:5020");
  open("rtu+tcp://[::1]:4001");
  open("tcp://127.0.0.1:5020");
  open("tcp://127.0.0.1:9");  // nothing there
  std::vector<std::string> listed;
  ui.cbCom->showPopup();
  ui.cbCom->hidePopup();
  for (int i = 0; i < ui.cbCom->count(); ++i) listed.push_back(ui.cbCom->itemText(i).toStdString());
  EXPECT_EQ(listed,
            (std::vector<std::string>{"tcp://127.0.0.1:5020", "rtu+tcp://[::1]:4001", "COM1"}));
  EXPECT_EQ(ui.cbCom->currentText(), "tcp://127.0.0.1:9") << "the typed text stays";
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
  m.WatchDevices(
      std::make_unique<link::DeviceWatcher>(dir.toStdString(), (dir + "/by-id").toStdString()));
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
  const FormControls ui = FormControls::Of(f);
  ui.cbCom->setEditText("COM1");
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
  ui.btnOpen->click();  // a driver without the mode: open, with a notice
  EXPECT_FALSE(ui.btnOpen->isEnabled());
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

  ui.btnClose->click();
  EXPECT_TRUE(m.rs485Action->isEnabled());
  device->rs485Capable = true;
  ui.btnOpen->click();
  EXPECT_TRUE(device->rs485);
  emit port->aboutToShow();
  EXPECT_TRUE(m.rs485Action->isEnabled());
  EXPECT_EQ(w.ports.opens, opens + 2) << "the two OPENs and nothing else";
}

INSTANTIATE_TEST_SUITE_P(Editions, Ports, ::testing::Values(&editions::kFull, &editions::kBasic),
                         EditionName);

// The reason under "Open com port error!!" is laid out on one line, however
// short the caption above it: a device path is never broken in two.
TEST(OpenFailureBox, TheReasonIsWideEnoughForAPath) {
  for (const char* why :
       {"No such device: /dev/ttyUSB1",
        "No such device: /dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0",
        "Permission denied: /dev/ttyUSB0 belongs to the group dialout, and you are not in it"}) {
    SCOPED_TRACE(why);
    std::unique_ptr<QMessageBox> box = MakeMessageBox("Open com port error!!", "Comm Error", why);
    box->show();
    QCoreApplication::processEvents();
    QLabel* label = box->findChild<QLabel*>("qt_msgbox_informativelabel");
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->text(), why);
    EXPECT_GE(label->width(), label->fontMetrics().horizontalAdvance(why));
    EXPECT_EQ(label->heightForWidth(label->width()), label->heightForWidth(10000)) << "one line";
    box->close();
  }
}

// ---- nothing opened behind the operator's back ----

// IN_OPEN on a folder of device nodes and on the pseudo-terminals its links
// lead to: whatever opens one of them, by whatever route, shows here.
class OpenWatch {
 public:
  OpenWatch() : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {}
  ~OpenWatch() { CloseFd(fd_); }
  bool Watch(const std::string& path) {
    return ::inotify_add_watch(fd_, path.c_str(), IN_OPEN) >= 0;
  }
  // The opens seen since the last call.
  int Opens() {
    int n = 0;
    alignas(inotify_event) char buf[4096];
    ssize_t got;
    while ((got = ::read(fd_, buf, sizeof buf)) > 0) {
      for (ssize_t at = 0; at < got;) {
        const auto* e = reinterpret_cast<const inotify_event*>(buf + at);
        if ((e->mask & IN_OPEN) != 0) ++n;
        at += static_cast<ssize_t>(sizeof(inotify_event) + e->len);
      }
    }
    return n;
  }

 private:
  int fd_;
};

// The production parts (the termios opener, the port list, the device
// watcher, the event-loop clock) over a folder of links to pseudo-terminals,
// with a port open: a burst of device events, the list dropping down and the
// Port menu showing open no device.
TEST(PortsLeftAlone, DeviceEventsTheDropDownAndThePortMenuOpenNothing) {
  TempDir tmp;
  ASSERT_FALSE(tmp.path.empty());
  const std::string dev = tmp.path + "/dev";
  std::filesystem::create_directories(dev);
  Pty ptys[5];
  for (Pty& p : ptys) ASSERT_NO_FATAL_FAILURE(p.Open());
  std::filesystem::create_symlink(ptys[0].path, dev + "/ttyUSB0");
  std::filesystem::create_symlink(ptys[1].path, dev + "/ttyACM0");

  EventLoopClock clock;
  CountingOpener opener(dev);
  link::PortList list({tmp.path + "/no-sysfs", dev, dev + "/serial/by-id"});
  int rebuilds = 0;
  TForm1::Platform platform{clock, opener, [](const QString&, const QString&) {}};
  platform.listPorts = [&](link::PortOpener& o) { return list.Scan(o); };
  platform.relistPorts = [&] {
    ++rebuilds;
    return list.Rescan();
  };
  MainWindow m(editions::kFull, std::move(platform));
  m.WatchDevices(std::make_unique<link::DeviceWatcher>(dev, dev + "/serial/by-id"));
  TForm1& f = m.form();
  const FormControls ui = FormControls::Of(f);
  ASSERT_EQ(ui.cbCom->count(), 2);
  EXPECT_EQ(ui.cbCom->currentText(), "ttyACM0") << "the start-up scan, with its opening test";
  EXPECT_EQ(opener.opens, static_cast<int>(link::ScanCandidates().size()));
  ui.cbCom->setEditText("ttyUSB0");
  ui.btnOpen->click();
  ASSERT_FALSE(ui.btnOpen->isEnabled());

  OpenWatch watch;
  ASSERT_TRUE(watch.Watch(dev));
  for (const Pty& p : ptys) ASSERT_TRUE(watch.Watch(p.path));
  opener.opens = 0;

  // A hub: links to the other terminals and plain nodes, 20 ms apart, each
  // in a turn of the event loop of its own; then one adapter pulled.
  std::vector<std::function<void()>> burst;
  for (int i = 2; i < 5; ++i) {
    burst.push_back([&, i] {
      std::filesystem::create_symlink(ptys[i].path, dev + "/ttyUSB" + std::to_string(i));
    });
    // Made without opening it, as the kernel makes a node.
    burst.push_back([&, i] {
      EXPECT_EQ(::mknod((dev + "/ttyAMA" + std::to_string(i)).c_str(), S_IFREG | 0600, 0), 0);
    });
  }
  burst.push_back([&] {
    ptys[1].Close();
    std::filesystem::remove(dev + "/ttyACM0");
  });
  std::size_t done = 0;
  QTimer hub;
  hub.setInterval(20);
  QObject::connect(&hub, &QTimer::timeout, [&] {
    burst[done]();
    if (++done == burst.size()) hub.stop();
  });
  hub.start();
  ASSERT_TRUE(QTest::qWaitFor([&] { return done == burst.size() && rebuilds > 0; }, 5000));
  QTest::qWait(300);  // the last rebuild, after the quiet spell
  EXPECT_EQ(ui.cbCom->count(), 1) << "ttyACM0 went away";

  ui.cbCom->showPopup();
  ui.cbCom->hidePopup();
  QMenu* port = nullptr;
  for (QAction* a : m.menuBar()->actions()) {
    if (a->menu() && a->menu()->actions().contains(m.rs485Action)) port = a->menu();
  }
  ASSERT_NE(port, nullptr);
  port->popup(QPoint(0, 0));
  port->hide();
  ui.btnClose->click();
  port->popup(QPoint(0, 0));
  port->hide();
  m.CheckPort();

  EXPECT_GE(rebuilds, 2);
  EXPECT_EQ(opener.opens, 0);
  EXPECT_EQ(watch.Opens(), 0) << "no node was opened";
  EXPECT_EQ(ui.cbCom->currentText(), "ttyUSB0") << "the text in the box stays";
  for (Pty& p : ptys) p.Close();
}

}  // namespace
}  // namespace pelk::testing
