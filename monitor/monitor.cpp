// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/monitor.h"

namespace pelk::monitor {

struct Monitor::Impl {};

std::int64_t CharUs(const Settings& s) {
  return s.baud > 0 ? (1000000LL * s.bitsPerChar + s.baud - 1) / s.baud : 0;
}

std::int64_t GapUs(const Settings& s) {
  return s.gapUs ? *s.gapUs : (CharUs(s) * 7 + 1) / 2;
}

std::string_view KindWord(Kind kind) {
  switch (kind) {
    case Kind::kRequest:
      return "request";
    case Kind::kReply:
      return "reply";
    case Kind::kNoise:
      break;
  }
  return "noise";
}

Monitor::Monitor(Settings settings) : settings_(settings), impl_(std::make_unique<Impl>()) {}
Monitor::~Monitor() = default;

void Monitor::Feed(std::int64_t, std::span<const std::uint8_t> bytes, std::vector<Entry>&) {
  counts_.bytesRead += bytes.size();
}
void Monitor::Tick(std::int64_t, std::vector<Entry>&) {}
void Monitor::Flush(std::int64_t, std::vector<Entry>&) {}
std::optional<std::int64_t> Monitor::NextDeadlineUs() const {
  return std::nullopt;
}

}  // namespace pelk::monitor
