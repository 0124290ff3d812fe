// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/heard.h"

namespace pelk::monitor {

std::size_t AddToRecord(traffic::Record&, std::span<const Entry>, const TimeBase&) {
  return 0;
}

}  // namespace pelk::monitor
