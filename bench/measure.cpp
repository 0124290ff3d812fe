// SPDX-License-Identifier: GPL-3.0-or-later
#include "bench/measure.h"

#include <sys/resource.h>

#include <algorithm>
#include <cstring>
#include <fstream>

namespace pelk::bench {

// Statistics and process readings for the bench rows. Median and Quantile take their vectors by
// value and reorder only that copy, using nth_element. CpuSeconds sums user and system time from
// getrusage. StatusKiB scans a /proc status file line by line.
double Median(std::vector<double> values) {
  if (values.empty()) return 0;
  const auto mid = values.begin() + static_cast<std::ptrdiff_t>(values.size() / 2);
  std::nth_element(values.begin(), mid, values.end());
  return *mid;
}

double Quantile(std::vector<double> values, double q) {
  if (values.empty()) return 0;
  // The index is truncated: q = 0.9 over 11 values gives index 9, the tenth smallest.
  const auto at = static_cast<std::size_t>(q * static_cast<double>(values.size() - 1));
  const auto it = values.begin() + static_cast<std::ptrdiff_t>(at);
  std::nth_element(values.begin(), it, values.end());
  return *it;
}

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return static_cast<double>(u.ru_utime.tv_sec + u.ru_stime.tv_sec) +
         static_cast<double>(u.ru_utime.tv_usec + u.ru_stime.tv_usec) / 1e6;
}

long StatusKiB(const std::string& pid, const char* field) {
  std::ifstream status("/proc/" + pid + "/status");
  const std::size_t n = std::strlen(field);
  std::string line;
  while (std::getline(status, line)) {
    // The colon check stops a field from matching a longer name that begins the same way; stol
    // skips the leading blanks and stops at " kB".
    if (line.compare(0, n, field) == 0 && line.size() > n && line[n] == ':') {
      return std::stol(line.substr(n + 1));
    }
  }
  return -1;
}

}  // namespace pelk::bench
