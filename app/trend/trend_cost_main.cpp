// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-trend-cost: prints what the trend window costs per sample, shown and
// closed, and optionally over one run at its real pace.
#include <getopt.h>

#include <QApplication>
#include <cstdio>
#include <cstdlib>

#include "app/trend/trend_cost.h"
#include "app/trend/trend_window.h"

namespace {

// The text goes to stdout for --help and to stderr for any usage error.
void Usage(std::FILE* out) {
  std::fputs(
      "usage: pelk-trend-cost [--runs N] [--live MS]\n"
      "  --runs N   synthetic runs of 200 samples to time per sample (default 5)\n"
      "  --live MS  also feed one run at a sample every MS milliseconds and report\n"
      "             the process's CPU over it as a share of one core\n",
      out);
}

// Prints one line per measured window. "what" is padded to six characters so that the "closed" and
// "shown" lines line up.
void Print(const char* what, const pelk::trend_window::TrendCost& c) {
  std::printf(
      "trend window %-6s  %4d samples  CPU per sample: mean %.3f ms, max %.3f ms, %d over 1 ms"
      "  (%d paints)\n",
      what, c.samples, c.meanMs, c.maxMs, c.over1Ms, c.paints);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  int runs = 5;
  int liveMs = 0;
  // Each long option maps to the same letter as its short form in "r:l:h", so --runs 3 and -r 3
  // reach the same case.
  static const option kOptions[] = {{"runs", required_argument, nullptr, 'r'},
                                    {"live", required_argument, nullptr, 'l'},
                                    {"help", no_argument, nullptr, 'h'},
                                    {nullptr, 0, nullptr, 0}};
  for (int c; (c = getopt_long(argc, argv, "r:l:h", kOptions, nullptr)) != -1;) {
    switch (c) {
      case 'r':
        // std::atoi gives 0 for text that is not a number, so "--runs x" leaves runs at 0, and the
        // check below rejects it.
        runs = std::atoi(optarg);
        break;
      case 'l':
        liveMs = std::atoi(optarg);
        break;
      case 'h':
        Usage(stdout);
        return 0;
      default:
        Usage(stderr);
        return 64;
    }
  }
  // A leftover operand (optind != argc) is a usage error too. Every usage error exits with 64, the
  // same as an unknown option.
  if (runs < 1 || liveMs < 0 || optind != argc) {
    Usage(stderr);
    return 64;
  }

  using pelk::trend_window::TrendWindow;
  {
    // This window lives only in this block, so it is destroyed before the shown one is measured.
    TrendWindow closed;
    Print("closed", MeasureTrendCost(closed, runs));
  }
  TrendWindow shown;
  shown.show();
  Print("shown", MeasureTrendCost(shown, runs));
  // The default --live 0 skips this measurement. A new window is used, so it starts without the
  // runs fed to the others.
  if (liveMs > 0) {
    TrendWindow live;
    live.show();
    const double percent = MeasureRunCpuPercent(live, liveMs);
    std::printf("trend window shown  one run, a sample every %d ms: %.2f%% of a core\n", liveMs,
                percent);
  }
  return 0;
}
