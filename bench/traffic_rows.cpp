// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/traffic_rows.h"

#include <malloc.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QScrollBar>
#include <QTableView>
#include <QTimer>
#include <algorithm>
#include <array>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "app/traffic/traffic_model.h"
#include "app/traffic/traffic_window.h"
#include "bench/measure.h"
#include "protocol/framing.h"
#include "traffic/record.h"
#include "traffic/recording_file.h"

namespace pelk::bench {
namespace {

using traffic::Exchange;
using traffic::Record;

// Read exchanges as pelk-sim answers them, seven-byte and MODBUS in turn.
constexpr std::array<std::uint8_t, 7> kSevenRequest = {0x52, 0x02, 0x00, 0x80, 0x00, 0x00, 0xd4};
constexpr std::array<std::uint8_t, 8> kSevenReply = {0x00, 0x52, 0x02, 0x00,
                                                     0x80, 0x00, 0xf1, 0xc5};
constexpr std::array<std::uint8_t, 8> kModbusRequest = {0x02, 0x03, 0x00, 0x80,
                                                        0x00, 0x01, 0x85, 0xd1};
constexpr std::array<std::uint8_t, 7> kModbusReply = {0x02, 0x03, 0x02, 0x00, 0xf1, 0x3d, 0xc0};

// Even n gives a seven-byte exchange and odd n a MODBUS one. The spans point into the constant
// arrays, so no bytes are copied per exchange. The times rise 45 ms per exchange, and the reply
// ends 20 ms after the write: n = 3 gives 135 and 155.
Exchange NthExchange(std::int64_t n) {
  Exchange e;
  const bool modbus = n % 2 == 1;
  e.request = modbus ? std::span<const std::uint8_t>(kModbusRequest)
                     : std::span<const std::uint8_t>(kSevenRequest);
  e.reply = modbus ? std::span<const std::uint8_t>(kModbusReply)
                   : std::span<const std::uint8_t>(kSevenReply);
  e.askedBy =
      &protocol::LineFraming(modbus ? protocol::Protocol::kModbus : protocol::Protocol::kSevenByte);
  e.judgedBy = e.askedBy;
  // For MODBUS rxResult is 1; for seven-byte it is the reply's length, 8.
  e.rxResult = modbus ? 1 : static_cast<std::int32_t>(kSevenReply.size());
  e.wall = std::chrono::system_clock::now();
  e.writtenMs = n * 45;
  e.replyDoneMs = n * 45 + 20;
  return e;
}

// Each AddExchange timed on its own, in microseconds.
std::vector<double> TimeAppends(Record& record, int count, std::int64_t first) {
  // first continues n from an earlier batch, so alternation and times go on where they stopped.
  std::vector<double> us;
  us.reserve(static_cast<std::size_t>(count));
  for (int i = 0; i < count; ++i) {
    const Exchange e = NthExchange(first + i);
    // The exchange is built before the clock starts, so only AddExchange is timed.
    const auto start = std::chrono::steady_clock::now();
    record.AddExchange(e);
    us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                     .count());
  }
  return us;
}

// Only the calling thread's CPU: tv_sec 2 and tv_nsec 500000000 give 2500 ms.
double ThreadCpuMs() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e3 + static_cast<double>(ts.tv_nsec) / 1e6;
}

// Three rounds of the queue, so posted updates and the repaints they post in turn are handled.
void Settle() {
  for (int i = 0; i < 3; ++i) QCoreApplication::processEvents();
}

struct CatchUp {
  double waitMs = 0;  // from the last append until the table has them all, drawn
  double cpuMs = 0;   // this thread's work in that wait
};

// Appends count entries at once and waits until the window's table holds
// them and has drawn itself.
CatchUp AppendAndCatchUp(Record& record, TrafficWindow& window, int count, std::int64_t first) {
  // Every append comes before the timer starts, so the wait is measured from the last append.
  for (int i = 0; i < count; ++i) record.AddExchange(NthExchange(first + i));
  QElapsedTimer t;
  t.start();
  const double cpu0 = ThreadCpuMs();
  const int want = static_cast<int>(record.size());
  // If the model already holds every row, no loop is needed and only Settle runs.
  if (window.model()->rowCount() < want) {
    QEventLoop loop;
    // The loop is the connection's context, so the connection goes away with the loop. It quits
    // only once the row count reaches want.
    QObject::connect(window.model(), &TrafficModel::rowsUpdated, &loop, [&] {
      if (window.model()->rowCount() >= want) loop.quit();
    });
    // Ten seconds at most, so a table that never catches up does not hang the bench. The printed
    // rows then show the shortfall.
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
  }
  Settle();
  return {t.nsecsElapsed() / 1e6, ThreadCpuMs() - cpu0};
}

void PrintWindowRows(int count) {
  malloc_trim(0);  // what earlier rows freed does not hide what this one takes
  Record record;
  // The window is shown and settled before the baseline, so the memory of an empty open window is
  // the starting figure.
  TrafficWindow window(record);
  window.resize(900, 500);
  window.show();
  Settle();
  const long before = ResidentKiB();

  QElapsedTimer t;
  t.start();
  const CatchUp caught = AppendAndCatchUp(record, window, count, 0);
  const double totalMs = t.nsecsElapsed() / 1e6;
  const long after = ResidentKiB();
  QTableView* table = window.table();
  QScrollBar* bar = table->verticalScrollBar();
  // Checks that the table scrolled to follow the newest row.
  const bool atEnd = bar->value() == bar->maximum();
  const int rows = window.model()->rowCount();

  // Jumps across the whole table, each drawn at once.
  std::vector<double> jumpMs;
  const int jumps = 50;
  // Fifty-one jumps from the bottom (i = 0 gives the maximum) to the top (i = 50 gives 0). The
  // product is taken in long long so that maximum × 50 cannot overflow int.
  for (int i = 0; i <= jumps; ++i) {
    QElapsedTimer j;
    j.start();
    bar->setValue(static_cast<int>(static_cast<long long>(bar->maximum()) * (jumps - i) / jumps));
    // repaint draws at once rather than posting, so each jump's time includes its drawing.
    table->viewport()->repaint();
    jumpMs.push_back(j.nsecsElapsed() / 1e6);
  }
  // Back to the end, so that the table follows the second batch as it did the first.
  bar->setValue(bar->maximum());
  Settle();

  // As many again: the record drops as many as it takes, and memory stays.
  AppendAndCatchUp(record, window, count, count);
  const long atCap = ResidentKiB();

  std::printf(
      "| %d entries appended at once to an open traffic window: until its table shows "
      "them all; of that, after the last append, and the work in it "
      "| %.0f ms; %.0f ms, %.1f ms CPU (%d rows, %s) | without stalls |\n",
      count, totalMs, caught.waitMs, caught.cpuMs, rows,
      atEnd ? "following the end" : "not at the end");
  std::printf(
      "| traffic window over %d rows, a jump of the scroll bar drawn (%d jumps) "
      "| median %.2f ms, worst %.2f ms | without stalls |\n",
      rows, jumps + 1, Median(jumpMs), *std::max_element(jumpMs.begin(), jumpMs.end()));
  // KiB to MB: 30000 KiB more gives 30000 × 1024 / 1e6 = 30.72 MB.
  std::printf(
      "| resident memory: traffic window open and empty, with %d entries, with %d more "
      "(the record keeps %zu, dropped %llu) | %ld / %ld / %ld KiB (+%.1f MB for %d) "
      "| at most 40 MB more for 100 000 |\n",
      count, count, record.size(), static_cast<unsigned long long>(record.dropped()), before, after,
      atCap, (after - before) * 1024.0 / 1e6, count);
}

void PrintCostRows(int count) {
  {
    // The record's cap is count, so the first batch fills it and the second is timed while it
    // drops entries.
    Record record(static_cast<std::size_t>(count));
    const std::vector<double> filling = TimeAppends(record, count, 0);
    const std::vector<double> atCap = TimeAppends(record, count, count);
    // The newest entry must be judged ok, or the row is marked.
    const bool ok = record.Find(record.nextSeq() - 1)->outcome == traffic::Outcome::kOk;
    std::printf(
        "| traffic record, AddExchange per entry (%d filling the record, %d more at its "
        "cap)%s | median %.2f µs / %.2f µs, 99th percentile %.2f µs / %.2f µs, "
        "worst %.0f µs / %.0f µs | at most 20 µs per exchange |\n",
        count, count, ok ? "" : " [not judged ok]", Median(filling), Median(atCap),
        Quantile(filling, 0.99), Quantile(atCap, 0.99),
        *std::max_element(filling.begin(), filling.end()),
        *std::max_element(atCap.begin(), atCap.end()));
  }
  {
    // mkdtemp replaces the XXXXXX in dir's own buffer, so dir then names the folder that was made.
    std::string dir = (std::filesystem::temp_directory_path() / "pelk-bench-XXXXXX").string();
    if (mkdtemp(dir.data()) == nullptr) {
      std::printf(
          "| traffic record recorded to a CSV file | not measured: no temporary folder "
          "| |\n");
      return;
    }
    const std::string path = dir + "/traffic.csv";
    Record record(static_cast<std::size_t>(count));
    std::string why;
    std::vector<double> us;
    std::uintmax_t bytes = 0;
    {
      traffic::RecordingFile file(record);
      why = file.Start(path, traffic::FileFormat::kCsv);
      // Start returns an empty string on success and a reason otherwise; only then are appends
      // timed and Stop's reason taken.
      if (why.empty()) {
        us = TimeAppends(record, count, 0);
        why = file.Stop();
      }
    }
    std::error_code ec;
    // The error_code overloads keep a missing file or folder from throwing.
    bytes = std::filesystem::file_size(path, ec);
    std::filesystem::remove_all(dir, ec);
    if (!why.empty()) {
      std::printf("| traffic record recorded to a CSV file | not measured: %s | |\n", why.c_str());
      return;
    }
    std::printf(
        "| traffic record recorded to a CSV file, AddExchange per entry (%d entries, "
        "%.1f MB written) | median %.2f µs, 99th percentile %.2f µs, worst %.0f µs "
        "| at most 20 µs per exchange |\n",
        count, static_cast<double>(bytes) / 1e6, Median(us), Quantile(us, 0.99),
        *std::max_element(us.begin(), us.end()));
  }
}

}  // namespace

void PrintTrafficRows(bool quick) {
  // Window rows come first, then cost rows, with 20 000 entries when quick and 100 000 otherwise.
  const int count = quick ? 20000 : 100000;
  PrintWindowRows(count);
  PrintCostRows(count);
}

}  // namespace pelk::bench
