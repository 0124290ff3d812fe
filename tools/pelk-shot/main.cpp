// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the screenshots of the README and the operator's guide: starts
// pelk-sim, opens its port in the chosen edition's window, exchanges a few
// frames as an operator would, and saves a window, with its menu bar and
// status bar, as a PNG.
// Usage: pelk-shot full|basic|traffic|watch|trend PELK_SIM OUT.png
//        pelk-shot monitor|stations PELK_SIM OUT.png PELK_CLI
// full and basic picture the main window; traffic, watch and trend their
// windows of the full edition; monitor and stations the bus monitor's
// frames and stations, listening to pelk-sim --bus while pelk-cli polls
// the master's side.
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <QTabWidget>
#include <QTableView>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/forms/form_controls.h"
#include "app/main_window.h"
#include "app/monitor/monitor_window.h"
#include "app/traffic/traffic_window.h"
#include "app/trend/trend_window.h"
#include "app/vcl/application.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/tcspinedit.h"
#include "app/watch/watch_window.h"
#include "editions/edition.h"
#include "link/posix/posix_serial_port.h"
#include "tools/pelk-sim/banner.h"
#include "tools/pelk-sim/launched_sim.h"

namespace {

const char* const kShots[] = {"full", "basic", "traffic", "watch", "trend", "monitor", "stations"};

bool Listens(const std::string& shot) {
  return shot == "monitor" || shot == "stations";
}

pelk::watch::Row WatchRow(const char* name, std::uint8_t station, std::int64_t address,
                          pelk::watch::Type type, const char* unit = "") {
  pelk::watch::Row row;
  row.name = name;
  row.station = station;
  row.protocol = pelk::protocol::Protocol::kModbus;
  row.address = address;
  row.type = type;
  row.unit = unit;
  return row;
}

// The form's exchanges of the main window's picture: a MODBUS write of two
// values (its memo line), then a seven-byte read.
void Exchange(const FormControls& ui) {
  ui.cbMB->setChecked(true);
  ui.EditAddr->setText("102");
  ui.EditData->setText("1");
  ui.EditData1->setText("2");
  ui.spNO->setValue(2);
  ui.btnWrite->click();
  ui.cbMB->setChecked(false);
  ui.spNO->setValue(1);
  ui.EditAddr->setText("128");
  ui.btnRead->click();
}

}  // namespace

int main(int argc, char** argv) {
  const std::string shot = argc >= 2 ? argv[1] : "";
  bool known = false;
  for (const char* s : kShots) known = known || shot == s;
  if (!known || argc != (Listens(shot) ? 5 : 4)) {
    std::fprintf(stderr,
                 "usage: pelk-shot full|basic|traffic|watch|trend PELK_SIM OUT.png\n"
                 "       pelk-shot monitor|stations PELK_SIM OUT.png PELK_CLI\n");
    return 2;
  }
  const bool full = shot != "basic";
  int qargc = 1;
  Application app(qargc, argv);
  Application::setApplicationName(full ? "pelk" : "pelk-basic");
  QFont font("Sans Serif", 8);
  font.setStyleHint(QFont::SansSerif);
  Application::setFont(font);

  std::vector<std::string> simArgs = {"--quiet"};
  if (Listens(shot)) simArgs.insert(simArgs.end(), {"--bus", "--pace"});
  pelk::sim::LaunchedSim sim(argv[2], simArgs);
  std::string listener;
  if (Listens(shot)) {
    std::string line;
    if (sim.ReadLine(line)) listener = pelk::sim::DeviceFromBusLine("listener", line);
  }
  if (sim.device().empty() || (Listens(shot) && listener.empty())) {
    // Ended here rather than by its owner, so that what it said shows.
    const pelk::sim::Finished end = sim.Terminate();
    std::fprintf(stderr, "pelk-shot: pelk-sim gave no device\n%s", end.err.c_str());
    return 1;
  }
  const std::string device = sim.device();

  EventLoopClock clock;
  pelk::link::PosixPortOpener ports;
  MainWindow window(full ? pelk::editions::kFull : pelk::editions::kBasic,
                    {clock, ports, [](const QString& t, const QString&) {
                       std::fprintf(stderr, "pelk-shot: %s\n", qPrintable(t));
                     }});
  window.show();
  const FormControls ui = FormControls::Of(window.form());
  QWidget* shown = &window;

  if (Listens(shot)) {
    // The window listens to the listener's side; pelk-cli is the master.
    ui.cbCom->setEditText(QString::fromStdString(listener));
    window.listenAction->trigger();
    pelk::monitor_window::MonitorWindow& monitor = window.Monitor();
    monitor.resize(1180, 480);
    const std::string cli = argv[4];
    const std::string id = std::to_string(window.form().Choice().id);
    pelk::sim::ChildProcess reads({cli, device, "--fast", "-m", "--id", id, "--repeat", "40",
                                   "--interval", "40", "read", "128", "2"});
    clock.WaitMs(2500);  // the polls go on meanwhile, heard in the event loop
    reads.Terminate();
    pelk::sim::ChildProcess writes(
        {cli, device, "--fast", "-m", "--id", id, "write", "102", "1", "2"});
    clock.WaitMs(600);
    writes.Terminate();
    // A station that is not there: its requests get no reply.
    pelk::sim::ChildProcess absent(
        {cli, device, "--fast", "-m", "--id", "9", "--timeout", "200", "read", "128"});
    clock.WaitMs(1300);  // past the monitor's time-out: "no reply"
    absent.Terminate();
    if (shot == "stations") monitor.tabs()->setCurrentWidget(monitor.stationsTable());
    monitor.Refresh();
    shown = &monitor;
  } else {
    ui.cbCom->setEditText(QString::fromStdString(device));
    ui.btnOpen->click();
    Exchange(ui);
  }

  if (shot == "traffic") {
    ui.EditAddr->setText("7");  // and a MODBUS read
    ui.cbMB->setChecked(true);
    ui.btnRead->click();
    window.trafficAction->trigger();
    window.trafficWindow()->resize(1100, 360);
    shown = window.trafficWindow();
  } else if (shot == "watch" || shot == "trend") {
    const std::uint8_t id = window.form().Choice().id;
    pelk::watch_window::WatchWindow& watch = window.Watch();
    watch.AppendRows({WatchRow("process value", id, 128, pelk::watch::Type::kU16),
                      WatchRow("sample", id, 156, pelk::watch::Type::kFixed),
                      WatchRow("setpoint", id, 102, pelk::watch::Type::kU16)});
    watch.SetPeriodMs(100);
    window.ShowWatch();
    watch.PlotRows({0});
    watch.Start();
    clock.WaitMs(3000);
    watch.Stop();
    watch.table()->clearSelection();
    shown = &watch;
    if (shot == "trend") {
      window.trendAction->trigger();
      shown = window.trendWindow();
    }
  }
  clock.WaitMs(200);  // let the window paint

  const bool saved = shown->grab().save(argv[3], "PNG");
  std::fputs(sim.Terminate().err.c_str(), stderr);  // pelk-sim's own complaints, if any
  if (!saved) {
    std::fprintf(stderr, "pelk-shot: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
