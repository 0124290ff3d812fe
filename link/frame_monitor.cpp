// SPDX-License-Identifier: GPL-3.0-or-later
#include "link/frame_monitor.h"

#include <algorithm>

#include "protocol/frames.h"

namespace pelk::link {

void FrameMonitor::FrameWritten(const WrittenFrame& frame) {
  if (frame.shown) ShowRow(0, frame.bytes);
}

void FrameMonitor::ReplyRead(const ReadReply& reply) {
  // Only the first kept bytes go on the Rx row, so bytes read past RxBuf never reach the grid.
  if (reply.shown) ShowRow(1, reply.bytes.first(reply.kept));
}

void FrameMonitor::ShowRow(int row, std::span<const std::uint8_t> bytes) {
  const std::size_t n = std::min<std::size_t>(bytes.size(), kColumns);
  for (std::size_t i = 0; i < n; ++i) {
    cells_.SetCell(static_cast<int>(i) + 1, row, protocol::Hex2(bytes[i]));
  }
  // Clearing stops at the first empty cell, because rows are always written from column 1 without
  // gaps, so everything past an empty cell is empty already.
  for (int c = static_cast<int>(n) + 1; c <= kColumns; ++c) {
    if (cells_.Cell(c, row).empty()) break;
    cells_.SetCell(c, row, "");
  }
}

}  // namespace pelk::link
