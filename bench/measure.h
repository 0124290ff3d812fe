// SPDX-License-Identifier: GPL-3.0-or-later
// Small measuring helpers the bench's rows share.
#pragma once

#include <string>
#include <vector>

namespace pelk::bench {

// The median of the values (the upper one of an even count); 0 for none.
double Median(std::vector<double> values);
// The value below which the share q (0..1) of the values lie.
double Quantile(std::vector<double> values, double q);

// This process's CPU time, user and system, in seconds.
double CpuSeconds();

// A field of /proc/PID/status in KiB ("VmRSS", "VmHWM"); pid "self" for
// this process. -1 when the process or the field is gone.
long StatusKiB(const std::string& pid, const char* field);
inline long ResidentKiB() {
  return StatusKiB("self", "VmRSS");
}

}  // namespace pelk::bench
