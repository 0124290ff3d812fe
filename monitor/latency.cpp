// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/latency.h"

namespace pelk::monitor {

std::optional<int> LatencyTimerMs(std::string_view, const std::filesystem::path&) {
  return std::nullopt;
}

std::string LatencyWarning(std::string_view, int) {
  return {};
}

}  // namespace pelk::monitor
