// SPDX-License-Identifier: GPL-3.0-or-later
// Measures pelk against pelk-sim on a real pseudo-terminal: the time of each
// kind of exchange from button press to result against the waits the link
// prescribes, the CPU cost of waiting and of a sampling run, and memory;
// then pelk-cli against the same pelk-sim, with mbpoll beside it, the old
// way and the fast way; the watch list; the search for controllers; the
// traffic record and its window; the trend window; the bus monitor; and the
// rescan of the port list.
// Prints one table. Usage: pelk-bench PELK_SIM [PELK_CLI] [--quick] [--only
// watch|watch-window|trend|fast|net|map|monitor]
// --only runs the watch rows alone (watch-window: only the window's; trend:
// the trend window's per-sample rows, without the paced run; map: the
// import of a register map into the watch window; monitor: the bus
// monitor's), which take a minute or two against the whole table's five.

#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "app/forms/form_controls.h"
#include "app/forms/tform1.h"
#include "app/vcl/application.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/tcspinedit.h"
#include "bench/cli_rows.h"
#include "bench/fast_rows.h"
#include "bench/find_rows.h"
#include "bench/measure.h"
#include "bench/monitor_rows.h"
#include "bench/net_rows.h"
#include "bench/paced_trend_run.h"
#include "bench/rescan_timing.h"
#include "bench/traffic_rows.h"
#include "bench/trend_rows.h"
#include "bench/watch_rows.h"
#include "editions/edition.h"
#include "link/posix/posix_serial_port.h"
#include "tools/pelk-sim/launched_sim.h"

using pelk::bench::CpuSeconds;
using pelk::bench::Median;
using pelk::bench::ResidentKiB;

int main(int argc, char** argv) {
  bool quick = false;
  std::string only;
  std::vector<std::string> programs;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--quick") == 0) {
      quick = true;
    } else if (std::strcmp(argv[i], "--only") == 0 && i + 1 < argc) {
      only = argv[++i];
    } else {
      programs.emplace_back(argv[i]);
    }
  }
  const bool onlyKnown = only.empty() || only == "watch" || only == "watch-window" ||
                         only == "trend" || only == "fast" || only == "net" || only == "map" ||
                         only == "monitor";
  if (programs.empty() || programs.size() > 2 || !onlyKnown ||
      (!only.empty() && programs.size() < 2)) {
    std::fprintf(stderr,
                 "usage: pelk-bench PELK_SIM [PELK_CLI] [--quick] "
                 "[--only watch|watch-window|trend|fast|net|map|monitor]\n"
                 "  --only needs PELK_CLI\n");
    return 2;
  }
  std::setvbuf(stdout, nullptr, _IOLBF, 0);  // rows as they come
  // Forked while this process has no Qt yet; it runs beside the sampling run.
  pelk::bench::PacedTrendRun pacedTrend(500);
  QElapsedTimer sinceStart;
  sinceStart.start();
  int qargc = 1;
  Application app(qargc, argv);
  if (!only.empty()) {
    EventLoopClock clock;
    pelk::link::PosixPortOpener ports;
    std::printf("| measure | value | target |\n|---|---|---|\n");
    if (only == "watch") {
      pelk::bench::PrintWatchRows(programs[1], programs[0], clock, ports, quick);
    } else if (only == "trend") {
      pelk::bench::PrintTrendRows(quick, pacedTrend);  // the paced run not started
    } else if (only == "fast") {
      pelk::sim::LaunchedSim sim(programs[0], {"--quiet"});
      if (sim.device().empty()) {
        std::fprintf(stderr, "pelk-bench: pelk-sim gave no device\n");
        return 1;
      }
      pelk::bench::PrintFastRows(programs[1], programs[0], sim.device(), quick);
    } else if (only == "net") {
      pelk::bench::PrintNetRows(programs[1], programs[0], quick);
    } else if (only == "map") {
      pelk::bench::PrintMapRows(clock, ports, quick);
    } else if (only == "monitor") {
      pelk::bench::PrintMonitorLineRows(programs[1], programs[0], quick);
      pelk::bench::PrintMonitorWindowRows(programs[1], programs[0], clock, ports, quick);
      pelk::bench::PrintMonitorMemoryRows(quick);
    } else {
      pelk::bench::PrintWatchWindowRows(programs[0], clock, ports, quick);
    }
    return 0;
  }

  pelk::sim::LaunchedSim sim(programs[0], {"--quiet"});
  if (sim.device().empty()) {
    // Ended here rather than by its owner, so that what it said shows.
    const pelk::sim::Finished end = sim.Terminate();
    std::fprintf(stderr, "pelk-bench: pelk-sim gave no device\n%s", end.err.c_str());
    return 1;
  }

  EventLoopClock clock;
  pelk::link::PosixPortOpener ports;
  QElapsedTimer shown;
  shown.start();
  TForm1 form(pelk::editions::kFull, {clock, ports, [](const QString& t, const QString&) {
                                        std::fprintf(stderr, "box: %s\n", qPrintable(t));
                                      }});
  form.show();
  const FormControls ui = FormControls::Of(form);
  QCoreApplication::processEvents();
  const double startupMs = shown.nsecsElapsed() / 1e6;
  const double sinceMainMs = sinceStart.nsecsElapsed() / 1e6;
  const long rssStart = ResidentKiB();

  ui.cbCom->setEditText(QString::fromStdString(sim.device()));
  ui.btnOpen->click();
  ui.EditAddr->setText("128");

  // Press to result, and the waits the link prescribes for an answered read:
  // 10 ms before polling, a pass that finds the reply, a pass that finds the
  // line quiet, and the read's 2 ms idle interval; MODBUS reads wait 10 ms
  // more after the request.
  // Each kind of exchange, pressed as an operator presses it, and the waits
  // the link prescribes for it. An answered read: 10 ms before polling, the
  // pass that finds the reply, the read's 2 ms idle interval, the pass that
  // finds the line quiet; a MODBUS read waits 10 ms after its request, a
  // function-16 write 10 ms per value. An unanswered read polls all 20 passes.
  struct Kind {
    const char* name;
    bool modbus;
    int count;
    int id;
    QPushButton* button;
    double prescribedMs;
  };
  const Kind kinds[] = {
      {"seven-byte read", false, 1, 2, ui.btnRead, 32.0},
      {"MODBUS read", true, 1, 2, ui.btnRead, 42.0},
      {"seven-byte modify (M frame)", false, 1, 2, ui.btnModify, 50.0},
      {"seven-byte write (W frame)", false, 1, 2, ui.btnWrite, 50.0},
      {"MODBUS write of one value", true, 1, 2, ui.btnWrite, 32.0},
      {"MODBUS write of two values", true, 2, 2, ui.btnWrite, 52.0},
      {"seven-byte read, no device at the ID", false, 1, 9, ui.btnRead, 210.0},
  };
  const int runs = quick ? 5 : 25;
  std::printf("| measure | value | target |\n|---|---|---|\n");
  for (const Kind& k : kinds) {
    ui.cbMB->setChecked(k.modbus);
    ui.spNO->setValue(k.count);
    ui.spID->setValue(k.id);
    ui.EditAddr->setText(k.button == ui.btnRead ? "128" : "200");
    std::vector<double> ms;
    for (int i = 0; i < runs; ++i) {
      ui.EditData->setText("1");
      ui.EditData1->setText("2");
      QElapsedTimer t;
      t.start();
      k.button->click();
      ms.push_back(t.nsecsElapsed() / 1e6);
      clock.WaitMs(20);
    }
    const double m = Median(ms);
    std::printf(
        "| %s, press to end (median of %d) | %.2f ms (prescribed waits %.0f ms, +%.2f ms) "
        "| within 2 ms of the waits |\n",
        k.name, runs, m, k.prescribedMs, m - k.prescribedMs);
  }
  ui.spID->setValue(2);
  ui.spNO->setValue(1);
  ui.cbMB->setChecked(false);

  {
    const double cpu0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    clock.WaitMs(quick ? 1000 : 3000);
    const double wall = t.nsecsElapsed() / 1e9;
    std::printf("| CPU while waiting | %.3f %% of one core over %.1f s | under 1 %% |\n",
                100.0 * (CpuSeconds() - cpu0) / wall, wall);
  }
  {
    std::vector<double> late;
    for (int i = 0; i < (quick ? 20 : 100); ++i) {
      QElapsedTimer t;
      t.start();
      clock.WaitMs(10);
      late.push_back(t.nsecsElapsed() / 1e6 - 10.0);
    }
    std::printf("| WaitMs(10), time past 10 ms (median) | %.3f ms | under 1 ms |\n", Median(late));
  }

  const long rssBeforeRun = ResidentKiB();
  long rssEarlyInRun = -1;
  if (!quick) {
    const double cpu0 = CpuSeconds();
    QElapsedTimer t;
    t.start();
    // Inside one of the run's waits, after its first 20 samples or so.
    QTimer::singleShot(12000, [&] { rssEarlyInRun = ResidentKiB(); });
    pacedTrend.Start();
    ui.Button1->click();  // 200 samples
    const double wall = t.nsecsElapsed() / 1e9;
    std::printf("| CPU during a sampling run | %.3f %% of one core over %.1f s | under 1 %% |\n",
                100.0 * (CpuSeconds() - cpu0) / wall, wall);
    std::printf("| sampling run, last sample | %s (counter %s) | |\n",
                qPrintable(ui.EditData1->text()), qPrintable(ui.EditData->text()));
  }
  const long rssEnd = ResidentKiB();
  std::printf(
      "| window built and shown | %.1f ms (from the start of main: %.1f ms) | under 300 ms |\n",
      startupMs, sinceMainMs);
  std::printf(
      "| resident memory: after start-up, before the run, 12 s into it, at its end "
      "| %ld / %ld / %ld / %ld KiB | no growth over the run |\n",
      rssStart, rssBeforeRun, rssEarlyInRun, rssEnd);

  // pelk-cli opens the port itself, so the window lets it go.
  ui.btnClose->click();
  if (programs.size() > 1) {
    pelk::bench::PrintCliRows(programs[1], sim.device(), quick);
    pelk::bench::PrintFastRows(programs[1], programs[0], sim.device(), quick);
    pelk::bench::PrintNetRows(programs[1], programs[0], quick);
    pelk::bench::PrintWatchRows(programs[1], programs[0], clock, ports, quick);
    pelk::bench::PrintFindRows(programs[1], programs[0], clock, ports, quick);
    pelk::bench::PrintMonitorLineRows(programs[1], programs[0], quick);
    pelk::bench::PrintMonitorWindowRows(programs[1], programs[0], clock, ports, quick);
  } else {
    std::printf("| pelk-cli | not measured: no PELK_CLI given | |\n");
  }
  pelk::bench::PrintTrafficRows(quick);
  pelk::bench::PrintMonitorMemoryRows(quick);
  pelk::bench::PrintTrendRows(quick, pacedTrend);
  {
    const int runs = quick ? 10 : 50;
    const pelk::bench::RescanTiming r = pelk::bench::TimeRescan(ports, {}, runs);
    std::printf(
        "| port list rescan: devices from sysfs, the scan's opening test (%d rescans, "
        "%zu items) | median %.2f ms, worst %.2f ms | at most 20 ms |\n",
        r.runs, r.items, r.medianMs, r.worstMs);
  }

  std::fputs(sim.Terminate().err.c_str(), stderr);  // pelk-sim's own complaints, if any
  return 0;
}
