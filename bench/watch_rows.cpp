// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/watch_rows.h"

#include <unistd.h>

#include <QElapsedTimer>
#include <QThread>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/forms/form_controls.h"
#include "app/forms/tform1.h"
#include "app/main_window.h"
#include "app/trend/trend_window.h"
#include "app/vcl/tcombobox.h"
#include "app/watch/watch_model.h"
#include "app/watch/watch_window.h"
#include "bench/child_run.h"
#include "bench/event_loop_gaps.h"
#include "bench/fixed_settings.h"
#include "bench/line_time.h"
#include "bench/measure.h"
#include "bench/poll_cost.h"
#include "editions/edition.h"
#include "link/system_ports.h"
#include "protocol/frames.h"
#include "session/line_choice.h"
#include "session/session.h"
#include "session/traffic_tap.h"
#include "tools/pelk-sim/launched_sim.h"
#include "traffic/record.h"
#include "watch/plan.h"
#include "watch/poller.h"
#include "watch/register_map.h"
#include "watch/watch_file.h"

namespace pelk::bench {
namespace {

using Clock = std::chrono::steady_clock;
using watch::Protocol;
using watch::Row;
using watch::Type;

double MsSince(Clock::time_point t) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}

Row Modbus(int station, int function, int address, Type type) {
  Row r;
  r.name = "s" + std::to_string(station) + "." + std::to_string(function) + "." +
           std::to_string(address);
  r.station = station;
  r.protocol = Protocol::kModbus;
  r.function = function;
  r.address = address;
  r.type = type;
  return r;
}

Row SevenByte(int station, int address, Type type) {
  Row r;
  r.name = "s" + std::to_string(station) + ".R." + std::to_string(address);
  r.station = station;
  r.protocol = Protocol::kSevenByte;
  r.function = watch::kSevenByteRead;
  r.address = address;
  r.type = type;
  return r;
}

// 20 rows over stations 2 and 5: 16 contiguous registers of station 2 (one
// request), and four more requests: a register and a 32-bit input value of
// station 5, a seven-byte read of station 2, a coil of station 5.
std::vector<Row> TwentyRows() {
  std::vector<Row> rows;
  for (int a = 120; a < 136; ++a) rows.push_back(Modbus(2, 3, a, a % 2 ? Type::kS16 : Type::kU16));
  rows.push_back(Modbus(5, 3, 128, Type::kS16));
  rows.push_back(Modbus(5, 4, 10, Type::kU32));
  rows.push_back(SevenByte(2, 128, Type::kS16));
  rows.push_back(Modbus(5, 1, 0, Type::kBit));
  return rows;
}
// The four the trend plots: register 128 of each kind, which moves, and one more.
const std::vector<int> kPlotted = {8, 16, 17, 18};

// 1000 rows: 500 contiguous registers of station 2 (four requests of up to
// 125) and 500 of station 5 with a register between each two (a request each).
std::vector<Row> ThousandRows() {
  std::vector<Row> rows;
  for (int a = 0; a < 500; ++a) rows.push_back(Modbus(2, 3, a, Type::kU16));
  for (int k = 0; k < 500; ++k) rows.push_back(Modbus(5, 3, 1000 + 2 * k, Type::kS16));
  return rows;
}

// 20 rows of every register type in one request of 24 registers.
std::vector<Row> OneRequestRows() {
  std::vector<Row> rows;
  rows.push_back(Modbus(2, 3, 150, Type::kU16));
  rows.push_back(Modbus(2, 3, 151, Type::kS16));
  rows.push_back(Modbus(2, 3, 152, Type::kHex16));
  rows.push_back(Modbus(2, 3, 153, Type::kBits16));
  rows.push_back(Modbus(2, 3, 154, Type::kU16));
  rows.push_back(Modbus(2, 3, 156, Type::kFixed));  // the fraction in 155
  rows.push_back(Modbus(2, 3, 157, Type::kU32));
  rows.push_back(Modbus(2, 3, 159, Type::kS32));
  Row f = Modbus(2, 3, 161, Type::kF32);
  f.order = watch::Order::kCDAB;
  rows.push_back(f);
  for (int a = 163; a < 168; ++a) rows.push_back(Modbus(2, 3, a, Type::kU16));
  for (int a = 168; a < 174; ++a) {
    Row r = Modbus(2, 3, a, Type::kS16);
    r.scale = 0.1;
    r.decimals = 1;
    r.unit = "degC";
    rows.push_back(r);
  }
  return rows;
}

// The characters a request and its reply take on the line.
std::size_t RequestChars(const watch::Request& request) {
  const std::size_t written = watch::ReadFrame(request).size();
  if (request.protocol == Protocol::kSevenByte) return written + protocol::kReply7Len;
  // ID, function, byte count, the data, the CRC.
  const std::size_t data =
      watch::ReadsBits(request.function) ? (request.count + 7u) / 8u : 2u * request.count;
  return written + 3 + data + 2;
}

// A folder of its own for the watch file, removed at the end.
class TempDir {
 public:
  TempDir() {
    char name[] = "/tmp/pelk-bench-XXXXXX";
    if (mkdtemp(name) != nullptr) path_ = name;
  }
  ~TempDir() {
    std::error_code ec;
    if (!path_.empty()) std::filesystem::remove_all(path_, ec);
  }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Counts the requests written.
class FrameCount : public link::FrameObserver {
 public:
  void FrameWritten(const link::WrittenFrame&) override { ++frames; }
  std::size_t frames = 0;
};

// A poller's cycles, each timed on its own, after a first that finds the
// moving registers unanimated; ok when every cycle was whole and no read
// failed.
struct TimedCycles {
  std::vector<double> ms;
  std::size_t requests = 0;
  bool ok = true;
};

TimedCycles TimeCycles(watch::Poller& poller, int cycles) {
  TimedCycles t;
  poller.RunCycle();
  for (int i = 0; i < cycles; ++i) {
    const Clock::time_point t0 = Clock::now();
    const std::optional<watch::CycleReport> c = poller.RunCycle();
    t.ms.push_back(MsSince(t0));
    t.ok = t.ok && c && c->end == watch::CycleReport::End::kComplete && c->failed == 0;
    if (c) t.requests = c->requests;
  }
  return t;
}

void PacedCycleRows(const std::string& cli, const std::string& simProgram, link::Clock& clock,
                    link::PortOpener& ports, bool quick) {
  pelk::sim::LaunchedSim sim(simProgram, {"--quiet", "--pace", "--stations", "2,5"});
  if (sim.device().empty()) {
    std::printf("| watch cycle on pelk-sim --pace | not measured: pelk-sim gave no device | |\n");
    return;
  }
  const link::LineState line = *session::LineFromValues(9600, "O_81");
  const std::vector<Row> rows = TwentyRows();
  watch::Plan plan;
  plan.Build(rows);
  std::size_t chars = 0;
  for (const watch::Request& r : plan.requests()) chars += RequestChars(r);
  const double lineMs = LineMs(line, chars);
  const double bound = lineMs + 1.0 * static_cast<double>(plan.size());
  char target[128];
  std::snprintf(target, sizeof target,
                "at most the line time + 1 ms per request (%.2f + %zu = %.2f ms)", lineMs,
                plan.size(), bound);

  // pelk-cli watch, with a period shorter than the cycle: a late cycle is
  // followed by the next at once, so the cycles run back to back, and what
  // N more cycles add to one is N cycles.
  {
    TempDir dir;
    const std::string path = dir.path() + "/twenty.json";
    watch::WatchFile file;
    file.port = sim.device();
    file.baud = 9600;
    file.format = "O_81";
    file.periodMs = watch::kMinPeriodMs;
    file.rows = rows;
    if (dir.path().empty() || watch::SaveWatchFile(path, file)) {
      std::printf("| pelk-cli watch | not measured: the watch file could not be written | |\n");
    } else {
      const int more = quick ? 10 : 40;
      std::vector<double> one;
      bool ok = true;
      for (int i = 0; i < 3; ++i) {
        const ChildRun r = RunChild({cli, "-q", "-", "watch", path, "--cycles", "1"});
        ok = ok && Exited(r, 0);
        one.push_back(r.wallMs);
      }
      const ChildRun many =
          RunChild({cli, "-q", "-", "watch", path, "--cycles", std::to_string(more + 1)});
      ok = ok && Exited(many, 0);
      const double perCycle = (many.wallMs - Median(one)) / more;
      std::printf(
          "| pelk-cli watch FILE --cycles N on pelk-sim --pace --stations 2,5 at 9600 O_81: "
          "20 rows, %zu requests, cycles back to back (%d cycles less one)%s%s "
          "| %.2f ms a cycle (line time %.2f ms, +%.2f ms: %.2f ms a request) | %s |\n",
          plan.size(), more + 1, ok ? "" : " [a run failed]",
          perCycle <= file.periodMs + 1.0 ? " [not late: this is the period]" : "", perCycle,
          lineMs, perCycle - lineMs, (perCycle - lineMs) / static_cast<double>(plan.size()),
          target);
    }
  }

  // The poller in this process, on the window's clock: each cycle timed on
  // its own.
  {
    FixedSettings settings;
    session::Session session(editions::kFull, clock, ports, settings);
    const session::OpenOutcome opened = session.Open(sim.device(), line);
    if (!opened.ok()) {
      std::printf("| watch poller on pelk-sim --pace | not measured: %s did not open | |\n",
                  sim.device().c_str());
      return;
    }
    watch::Poller poller(session);
    poller.SetRows(rows);
    const int cycles = quick ? 10 : 40;
    const TimedCycles timed = TimeCycles(poller, cycles);
    const std::vector<double>& ms = timed.ms;
    const std::size_t requests = timed.requests;
    const bool ok = timed.ok;
    session.Close();
    const double median = Median(ms);
    const double worst = *std::max_element(ms.begin(), ms.end());
    std::printf(
        "| watch::Poller in this process (the window's clock), the same 20 rows, %zu requests, "
        "a cycle (%d cycles)%s | median %.2f ms (+%.2f ms over the line time), worst %.2f ms "
        "| %s |\n",
        requests, cycles, ok ? "" : " [a read failed]", median, median - lineMs, worst, target);
  }
  std::fputs(sim.Terminate().err.c_str(), stderr);
}

void WindowRows(const std::string& simProgram, link::Clock& clock, link::PortOpener& ports,
                bool quick) {
  pelk::sim::LaunchedSim sim(simProgram, {"--quiet", "--stations", "2,5"});
  if (sim.device().empty()) {
    std::printf("| watch window | not measured: pelk-sim gave no device | |\n");
    return;
  }
  // The same cycles with the poller alone, back to back: what the exchanges
  // cost without the window.
  double aloneMs = -1;
  {
    FixedSettings settings;
    session::Session session(editions::kFull, clock, ports, settings);
    session.SetSettleMs(0);
    if (session.Open(sim.device(), *session::LineFromValues(9600, "O_81")).ok()) {
      watch::Poller poller(session);
      poller.SetRows(TwentyRows());
      poller.RunCycle();
      const int cycles = quick ? 20 : 100;
      bool ok = true;
      const double cpu0 = CpuSeconds();
      for (int i = 0; i < cycles; ++i) {
        const std::optional<watch::CycleReport> c = poller.RunCycle();
        ok = ok && c && c->failed == 0;
      }
      if (ok) aloneMs = (CpuSeconds() - cpu0) * 1e3 / cycles;
      session.Close();
    }
  }

  MainWindow main(editions::kFull,
                  TForm1::Platform{clock, ports, [](const QString& t, const QString&) {
                                     std::fprintf(stderr, "box: %s\n", qPrintable(t));
                                   }});
  main.show();
  TForm1& form = main.form();
  const FormControls ui = FormControls::Of(form);
  ui.cbCom->setEditText(QString::fromStdString(sim.device()));
  ui.btnOpen->click();
  watch_window::WatchWindow& w = main.Watch();
  w.show();
  w.model().SetRows(TwentyRows());
  w.SetPeriodMs(watch::kMinPeriodMs);
  w.PlotRows(kPlotted);
  w.trend().show();
  if (!w.Start()) {
    std::printf("| watch window | not measured: the watch did not start | |\n");
    return;
  }

  // CPU per cycle: the whole process, over whole cycles at the shortest
  // period, after a few to settle, in blocks of 20 cycles: the median block
  // is what a cycle costs, whatever else ran on the machine in one of them.
  {
    constexpr int kBlock = 20;
    const int blocks = quick ? 1 : 5;
    WaitFor(
        clock, [&] { return w.poller().cycles() >= 5; }, 20000);
    std::vector<double> perBlock;
    double cpuMs = 0;
    double wallMs = 0;
    std::uint64_t n = 0;
    bool done = true;
    for (int b = 0; b < blocks && done; ++b) {
      const std::uint64_t c0 = w.poller().cycles();
      const double cpu0 = CpuSeconds();
      const Clock::time_point t0 = Clock::now();
      done = WaitFor(
          clock, [&] { return w.poller().cycles() >= c0 + kBlock; }, (kBlock + 20) * 1000);
      const double blockMs = (CpuSeconds() - cpu0) * 1e3;
      const std::uint64_t cycles = w.poller().cycles() - c0;
      wallMs += MsSince(t0);
      cpuMs += blockMs;
      n += cycles;
      if (cycles > 0) perBlock.push_back(blockMs / static_cast<double>(cycles));
    }
    std::sort(perBlock.begin(), perBlock.end());
    const double median = perBlock.empty() ? 0 : perBlock[perBlock.size() / 2];
    std::printf(
        "| watch window: CPU per cycle of 20 rows (%zu requests), its table and a trend plot of "
        "4 rows shown, period %u ms (%llu cycles in blocks of %d, the whole process)%s | %.3f ms "
        "in the median block (blocks %.3f..%.3f ms, all cycles %.3f ms, %.2f %% of one core; the "
        "poller alone, without the window: %.3f ms) | at most 2 ms |\n",
        w.poller().plan().size(), watch::kMinPeriodMs, static_cast<unsigned long long>(n), kBlock,
        done ? "" : " [too slow: cut short]", median, perBlock.empty() ? 0 : perBlock.front(),
        perBlock.empty() ? 0 : perBlock.back(), n > 0 ? cpuMs / static_cast<double>(n) : 0,
        wallMs > 0 ? 100.0 * cpuMs / wallMs : 0, aloneMs);
  }

  // 1000 rows: the longest the event loop was away while the list polled,
  // over a few whole cycles or the time bound, whichever ends first.
  {
    w.Stop();
    w.model().SetRows(ThousandRows());
    const std::size_t requests = w.poller().plan().size();
    const int cycles = quick ? 1 : 3;
    const int boundMs = quick ? 15000 : 30000;
    FrameCount sent;
    form.session().AddFrameObserver(&sent);
    Heartbeat beat;
    w.Start();
    beat.Start();
    const std::uint64_t c0 = w.poller().cycles();
    const Clock::time_point t0 = Clock::now();
    const bool done = WaitFor(
        clock, [&] { return w.poller().cycles() >= c0 + cycles; }, boundMs);
    const double wallMs = MsSince(t0);
    beat.Stop();
    w.Stop();
    form.session().RemoveFrameObserver(&sent);
    const auto n = w.poller().cycles() - c0;
    std::printf(
        "| watch window with 1000 rows (%zu requests a cycle) polling: the longest gap between "
        "two turns of the event loop (a 5 ms timer, %zu gaps over %.1f s: %zu requests, %.2f ms "
        "a request, %llu whole cycles%s) | worst %.2f ms, 99th percentile %.2f ms, %d over 50 ms "
        "| no turn over 50 ms |\n",
        requests, beat.count(), wallMs / 1e3, sent.frames,
        sent.frames > 0 ? wallMs / static_cast<double>(sent.frames) : 0.0,
        static_cast<unsigned long long>(n), done ? "" : ", ended at the time bound", beat.Worst(),
        beat.Quantile(0.99), beat.Over(50.0));
  }
  ui.btnClose->click();
  std::fputs(sim.Terminate().err.c_str(), stderr);
}

void MemoryRow(const std::string& simProgram, link::Clock& clock, link::PortOpener& ports,
               bool quick) {
  pelk::sim::LaunchedSim sim(simProgram, {"--quiet"});
  if (sim.device().empty()) {
    std::printf("| watch memory | not measured: pelk-sim gave no device | |\n");
    return;
  }
  FixedSettings settings;
  session::Session session(editions::kFull, clock, ports, settings);
  // As pelk-cli watch has it: the record judges each exchange and keeps the newest.
  traffic::Record record(1);
  session::TrafficTap tap(record, clock);
  tap.Attach(session);
  session.SetSettleMs(0);
  if (!session.Open(sim.device(), *session::LineFromValues(9600, "O_81")).ok()) {
    std::printf("| watch memory | not measured: %s did not open | |\n", sim.device().c_str());
    return;
  }
  watch::Poller poller(session);
  poller.SetRows(OneRequestRows());
  const int cycles = quick ? 1000 : 10000;
  const int early = cycles / 10;
  long rssEarly = -1;
  bool ok = true;
  const Clock::time_point t0 = Clock::now();
  for (int i = 1; i <= cycles && ok; ++i) {
    const std::optional<watch::CycleReport> c = poller.RunCycle();
    ok = c && c->end == watch::CycleReport::End::kComplete && c->failed == 0;
    if (i == early) rssEarly = ResidentKiB();
  }
  const long rssEnd = ResidentKiB();
  const double seconds = MsSince(t0) / 1e3;
  session.Close();
  std::printf(
      "| watch::Poller, resident memory of this process at cycle %d and at cycle %d (20 rows of "
      "every type, 1 request, back to back on the unpaced pelk-sim: %.1f s, %.2f ms a cycle)%s "
      "| %ld / %ld KiB (%+ld KiB) | flat |\n",
      early, cycles, seconds, seconds * 1e3 / cycles, ok ? "" : " [a cycle failed]", rssEarly,
      rssEnd, rssEnd - rssEarly);
  std::fputs(sim.Terminate().err.c_str(), stderr);
}

}  // namespace

// The twenty rows' cycle over MODBUS TCP (the seven-byte row, which needs a
// serial line, read over MODBUS instead): the poller in this process on a
// real TCP connection to pelk-sim --tcp, each cycle timed, beside the server's
// own turnaround, which on the loopback is a single exchange's wall time in
// a pelk-cli poll (its turnaround and both programs' system calls).
void TcpCycleRow(const std::string& cli, const std::string& simProgram, link::Clock& clock,
                 bool quick) {
  pelk::sim::LaunchedSim sim(simProgram, {"--quiet", "--tcp", "0", "--stations", "2,5"});
  std::string served;
  if (!sim.WaitForLine("MODBUS TCP on ", served)) {
    std::printf("| watch poller over tcp:// | not measured: pelk-sim served no MODBUS TCP | |\n");
    return;
  }
  const std::string url = served.substr(served.find("tcp://"));
  std::vector<Row> rows = TwentyRows();
  for (Row& r : rows) {
    if (r.protocol == watch::Protocol::kSevenByte) r = Modbus(2, 4, 128, Type::kS16);
  }
  const PollCost single = CliPollCost({cli, "-q", "--fast", "-m", url}, quick ? 60 : 300);
  link::SystemPortOpener ports;
  FixedSettings settings;
  session::Session session(editions::kFull, clock, ports, settings);
  if (!session.Open(url, link::LineState{}).ok()) {
    std::printf("| watch poller over tcp:// | not measured: %s did not open | |\n", url.c_str());
    return;
  }
  watch::Poller poller(session);
  poller.SetRows(rows);
  const int cycles = quick ? 20 : 100;
  const TimedCycles timed = TimeCycles(poller, cycles);
  const std::size_t requests = timed.requests;
  const bool ok = single.ok && timed.ok;
  session.Close();
  const double median = Median(timed.ms);
  const double perRequest = requests > 0 ? median / static_cast<double>(requests) : 0;
  std::printf(
      "| watch::Poller in this process over tcp:// to pelk-sim --tcp --stations 2,5: 20 rows, %zu "
      "requests, a cycle (%d cycles)%s | median %.3f ms, %.3f ms a request (a single exchange "
      "of a pelk-cli poll: %.3f ms) | at most the server's turnaround + 1 ms a request |\n",
      requests, cycles, ok ? "" : " [a read failed]", median, perRequest, single.wallMs);
  std::fputs(sim.Terminate().err.c_str(), stderr);
}

// A vendor's map of 5000 rows, of every type and both register tables.
std::vector<Row> MapRows() {
  std::vector<Row> rows;
  const Type types[] = {Type::kU16, Type::kS16, Type::kU32, Type::kF32, Type::kHex16};
  for (int i = 0; i < 5000; ++i) {
    Row r = Modbus(1, i % 2 == 0 ? 3 : 4, i * 2, types[i % 5]);
    r.name = "value " + std::to_string(i) + ", zone " + std::to_string(i / 100);
    r.scale = i % 3 == 0 ? 0.1 : 1;
    r.unit = i % 4 == 0 ? "degC" : "";
    rows.push_back(r);
  }
  return rows;
}

// Importing a register map of 5000 rows into the watch window: the import
// from the File menu's command to the table filled and its columns fitted,
// the reading of the file alone, and the longest the event loop was away.
void MapImportRow(link::Clock& clock, link::PortOpener& ports, bool quick) {
  const std::string dir =
      std::filesystem::temp_directory_path() / ("pelk-bench-map-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = dir + "/map.csv";
  const std::vector<Row> rows = MapRows();
  if (watch::SaveRegisterMap(path, rows)) {
    std::printf("| register map import | not measured: %s could not be written | |\n",
                path.c_str());
    return;
  }
  const int runs = quick ? 3 : 11;
  std::vector<double> readMs;
  bool same = true;
  for (int i = 0; i < runs; ++i) {
    const Clock::time_point t0 = Clock::now();
    const watch::WatchFileRead read = watch::ReadRegisterMap(path);
    readMs.push_back(MsSince(t0));
    same = same && read.file && read.file->rows == rows;
  }
  MainWindow main(editions::kFull,
                  TForm1::Platform{clock, ports, [](const QString& t, const QString&) {
                                     std::fprintf(stderr, "box: %s\n", qPrintable(t));
                                   }});
  main.show();
  watch_window::WatchWindow& w = main.Watch();
  w.show();
  w.openMapPath = [&](const QString&) { return QString::fromStdString(path); };
  std::vector<double> importMs;
  Heartbeat beat;
  beat.Start();
  for (int i = 0; i < runs; ++i) {
    w.model().SetRows({});
    clock.WaitMs(20);
    const Clock::time_point t0 = Clock::now();
    w.importMapAction->trigger();
    // The file is read on a thread of its own, the rows go in when it is
    // read, and the columns fit a turn later: all of it is the import.
    for (int k = 0; k < 5000 && w.Importing(); ++k) {
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
      if (w.Importing()) QThread::usleep(200);
    }
    QCoreApplication::processEvents();
    importMs.push_back(MsSince(t0));
    same = same && w.model().rows() == rows;
    clock.WaitMs(20);
  }
  beat.Stop();
  std::error_code ignored;
  const std::uintmax_t bytes = std::filesystem::file_size(path, ignored);
  std::filesystem::remove_all(dir, ignored);
  std::printf(
      "| watch window: Import register map… of 5000 rows (%zu KiB of CSV), the command to the "
      "table filled and its columns fitted (median of %d)%s | %.1f ms (the file read alone: "
      "%.1f ms); the event loop away at most %.1f ms | at most 200 ms |\n",
      static_cast<std::size_t>(bytes / 1024), runs, same ? "" : " [the rows differ]",
      Median(importMs), Median(readMs), beat.Worst());
}

void PrintWatchRows(const std::string& cli, const std::string& sim, link::Clock& clock,
                    link::PortOpener& ports, bool quick) {
  PacedCycleRows(cli, sim, clock, ports, quick);
  TcpCycleRow(cli, sim, clock, quick);
  WindowRows(sim, clock, ports, quick);
  MapImportRow(clock, ports, quick);
  MemoryRow(sim, clock, ports, quick);
}

void PrintMapRows(link::Clock& clock, link::PortOpener& ports, bool quick) {
  MapImportRow(clock, ports, quick);
}

void PrintWatchWindowRows(const std::string& sim, link::Clock& clock, link::PortOpener& ports,
                          bool quick) {
  WindowRows(sim, clock, ports, quick);
}

}  // namespace pelk::bench
