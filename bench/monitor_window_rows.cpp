// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor in the window: the full edition's main window listening
// to pelk-sim --bus's listener with View > Bus monitor shown, while the
// master polls back to back, as the other monitor rows poll.
#include <QComboBox>
#include <QStatusBar>
#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdio>
#include <string>
#include <thread>

#include "app/forms/form_controls.h"
#include "app/forms/tform1.h"
#include "app/main_window.h"
#include "app/monitor/bus_listener.h"
#include "app/monitor/frames_model.h"
#include "app/monitor/monitor_window.h"
#include "app/vcl/tcombobox.h"
#include "bench/bus_line.h"
#include "bench/child_run.h"
#include "bench/event_loop_gaps.h"
#include "bench/measure.h"
#include "bench/monitor_rows.h"
#include "editions/edition.h"

namespace pelk::bench {

// Builds the full edition's main window, points it at pelk-sim --bus's listener with the bus
// monitor shown, and checks that a probe is heard. It then runs the same back-to-back poll twice
// and prints two rows: one for CPU with the counts heard, one for the event loop's gaps. Once
// listening has started, each exit terminates the simulator so that its stderr shows.
void PrintMonitorWindowRows(const std::string& cli, const std::string& sim, link::Clock& clock,
                            link::PortOpener& ports, bool quick) {
  // Quick runs poll 1000 exchanges and full runs 10000; whole() later demands exactly this many
  // requests and replies heard.
  const int exchanges = quick ? 1000 : 10000;
  const char* what =
      "the window listening with View > Bus monitor shown (its frames table following the end), "
      "the same poll";
  Bus bus(sim);
  // An empty listener means pelk-sim --bus gave no listening side, so the window has nothing to
  // open.
  if (bus.listener.empty()) {
    std::printf("| %s | not measured: pelk-sim --bus gave no listener | |\n", what);
    return;
  }
  // Any message box is reported on stderr by its first text.
  MainWindow main(editions::kFull,
                  TForm1::Platform{clock, ports, [](const QString& t, const QString&) {
                                     std::fprintf(stderr, "box: %s\n", qPrintable(t));
                                   }});
  main.show();
  const FormControls ui = FormControls::Of(main.form());
  ui.cbCom->setEditText(QString::fromStdString(bus.listener));
  // findText gives -1 when the list lacks the rate, which leaves the box with no selection.
  ui.cbBaud->setCurrentIndex(ui.cbBaud->findText(QString::number(kBusBaud)));
  ui.cbDCB->setCurrentIndex(ui.cbDCB->findText("N_81"));
  monitor_window::MonitorWindow& shown = main.Monitor();
  shown.protocolBox()->setCurrentIndex(0);  // MODBUS RTU, as the other rows listen
  main.ShowMonitor();
  // The listen action toggles. It is triggered again to stop, both on the unheard-probe exit and
  // after the runs. Listening() is checked because the opening can fail, with the reason left in
  // the status bar.
  main.listenAction->trigger();
  monitor_window::BusListener& listener = *main.listener();
  if (!listener.Listening()) {
    std::printf("| %s | not measured: the window did not listen (%s) | |\n", what,
                qPrintable(main.statusBar()->currentMessage()));
    std::fputs(bus.sim.Terminate().err.c_str(), stderr);
    return;
  }

  // Probes until one is heard whole, each on a thread of its own so that the
  // event loop turns meanwhile.
  bool heard = false;
  // Up to 20 probes. A probe counts as heard when the replies count rose past its value before the
  // probe and the listener's running noReply total is still zero.
  for (int tries = 0; tries < 20 && !heard; ++tries) {
    const std::uint64_t replies = listener.counts().replies;
    std::atomic<bool> done{false};
    // The child runs on a thread of its own while WaitFor turns the event loop, so the listener
    // reads the bus meanwhile. WaitFor's 6000 ms outlasts the child's 5000 ms limit.
    std::thread probe([&] {
      RunChild(ProbeArgs(cli, bus.master), 0, {}, nullptr, 5000);
      done = true;
    });
    WaitFor(
        clock, [&] { return done.load(); }, 6000);
    probe.join();
    // The tail wait lets the last reply's bytes reach the listener before the counts are read.
    clock.WaitMs(static_cast<int>(kTailUs / 1000));
    heard = listener.counts().replies > replies && listener.counts().noReply == 0;
  }
  if (!heard) {
    std::printf("| %s | not measured: the window heard no probe | |\n", what);
    // Stops listening before the simulator is terminated.
    main.listenAction->trigger();
    std::fputs(bus.sim.Terminate().err.c_str(), stderr);
    return;
  }

  // Twice: once for the CPU, once for the event loop's gaps, whose 5 ms
  // timer would cost more CPU than the monitor.
  struct Run {
    bool ok = false;
    monitor::Counts heard;  // in the run alone
    double cpuS = 0;        // the process's, less the bench's thread that runs the master
    double wallS = 0;
  };
  // poll(nullptr) measures CPU alone; poll(&beat) runs the heartbeat over the poll only, so its
  // timer's cost stays out of the CPU row.
  const auto poll = [&](Heartbeat* beat) {
    Run r;
    // Counts and the next frame index are snapshotted here, so that the run's own counts and
    // frames can be told apart from the probes'.
    const monitor::Counts before = listener.counts();
    const std::uint64_t firstFrame = listener.frames().nextIndex();
    std::atomic<bool> done{false};
    ChildRun master;
    double masterCpuUs = 0;
    if (beat != nullptr) beat->Start();
    const double cpu0 = CpuSeconds();
    const std::int64_t start = NowUs();
    // The master runs on a bench thread whose own CPU time is measured, so that it can be
    // subtracted from the process's CPU below.
    std::thread t([&] {
      const double c0 = ThreadCpuUs();
      master = RunChild(PollArgs(cli, bus.master, exchanges), 0, {}, nullptr, 600000);
      masterCpuUs = ThreadCpuUs() - c0;
      done = true;
    });
    const bool finished = WaitFor(
        clock, [&] { return done.load(); }, 600000);
    // The tail wait falls inside wallS, so it is part of the CPU share's denominator.
    clock.WaitMs(static_cast<int>(kTailUs / 1000));
    r.wallS = static_cast<double>(NowUs() - start) / 1e6;
    t.join();
    // Process CPU less the master thread's leaves the window's and listener's share. For example,
    // 1.2 s less 0.9 s gives 0.3 s.
    r.cpuS = CpuSeconds() - cpu0 - masterCpuUs / 1e6;
    if (beat != nullptr) beat->Stop();
    const monitor::Counts after = listener.counts();
    // The listener's counts are cumulative, so each is the difference. For example, 1000 requests
    // before and 11000 after gives 10000 for this run.
    r.heard.requests = after.requests - before.requests;
    r.heard.replies = after.replies - before.replies;
    r.heard.noReply = after.noReply - before.noReply;
    r.heard.noiseEntries = after.noiseEntries - before.noiseEntries;
    r.heard.badChecks = after.badChecks - before.badChecks;
    r.heard.repliesWithoutRequest = after.repliesWithoutRequest - before.repliesWithoutRequest;
    // A run is ok only when the wait finished and the master exited with status 0.
    r.ok = finished && Exited(master, 0);
    // The first few frames heard that are not a pair judged ok, for the
    // reader of a row that lost or joined some.
    int told = 0;
    // Walks from the run's first frame index, printing at most five frames whose outcome is not
    // kOk. A null from Find, meaning a frame no longer held, is skipped.
    for (std::uint64_t i = firstFrame; i < listener.frames().nextIndex() && told < 5; ++i) {
      const monitor_window::Frame* f = listener.frames().Find(i);
      if (f == nullptr || f->entry.outcome == traffic::Outcome::kOk) continue;
      ++told;
      std::fprintf(stderr, "pelk-bench: the window heard %s at %.3f ms, outcome %d:",
                   std::string(monitor::KindWord(f->entry.kind)).c_str(),
                   static_cast<double>(f->entry.firstUs) / 1e3, static_cast<int>(f->entry.outcome));
      for (const std::uint8_t b : f->entry.bytes) std::fprintf(stderr, " %02x", b);
      std::fprintf(stderr, "\n");
    }
    return r;
  };
  // A run is whole only with exactly `exchanges` requests and replies and every error count zero.
  const auto whole = [&](const monitor::Counts& c) {
    return c.requests == static_cast<std::uint64_t>(exchanges) &&
           c.replies == static_cast<std::uint64_t>(exchanges) && c.noReply == 0 &&
           c.noiseEntries == 0 && c.badChecks == 0 && c.repliesWithoutRequest == 0;
  };
  const auto heardText = [&](const monitor::Counts& c) {
    // The buffer holds the fixed text plus six 20-digit counts; snprintf truncates anything
    // longer.
    char text[320];
    std::snprintf(
        text, sizeof text,
        "%s: %llu requests, %llu replies, %llu no reply, %llu noise entries, %llu bad "
        "checks, %llu replies without a request",
        whole(c) ? "none lost or joined" : "LOST OR JOINED",
        static_cast<unsigned long long>(c.requests), static_cast<unsigned long long>(c.replies),
        static_cast<unsigned long long>(c.noReply), static_cast<unsigned long long>(c.noiseEntries),
        static_cast<unsigned long long>(c.badChecks),
        static_cast<unsigned long long>(c.repliesWithoutRequest));
    return std::string(text);
  };

  const Run cpu = poll(nullptr);
  Heartbeat beat;
  const Run gaps = poll(&beat);
  // The frames table's row count is read while still listening, after both runs.
  const int rows = shown.frames().rowCount();
  main.listenAction->trigger();  // stops listening
  std::fputs(bus.sim.Terminate().err.c_str(), stderr);

  // The CPU share is cpuS over wallS. For example, 0.3 s over 12 s prints 2.50 %; a zero wall
  // prints 0.
  std::printf(
      "| %s, %d exchanges%s: frames heard; the process's CPU, less the bench's thread that runs "
      "the master | %s (%d rows in the frames table after both runs); %.2f %% of one core (%.0f ms "
      "over %.1f s) | none lost or joined; under 5 %% of a core |\n",
      what, exchanges, Failed(cpu.ok), heardText(cpu.heard).c_str(), rows,
      cpu.wallS > 0 ? 100.0 * cpu.cpuS / cpu.wallS : 0, cpu.cpuS * 1e3, cpu.wallS);
  std::printf(
      "| %s, %d exchanges again%s: the longest gap between two turns of the event loop (a 5 ms "
      "timer) | worst %.2f ms, 99th percentile %.2f ms, %d over 50 ms (%zu gaps over %.1f s; %s) "
      "| no gap over 50 ms |\n",
      what, exchanges, Failed(gaps.ok), beat.Worst(), beat.Quantile(0.99), beat.Over(50.0),
      beat.count(), gaps.wallS, heardText(gaps.heard).c_str());
}

}  // namespace pelk::bench
