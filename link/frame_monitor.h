// SPDX-License-Identifier: GPL-3.0-or-later
// The frame monitor: two rows of 32 cells, Tx and Rx, one byte each as two
// lower-case hex digits. It observes the link and writes cells through
// MonitorCells, which the window's grid (or a test's array) implements.
#pragma once

#include <string>

#include "link/frame_observer.h"

namespace pelk::link {

class MonitorCells {
 public:
  virtual ~MonitorCells() = default;
  // Column 0 holds the row titles, columns 1 to 32 one byte each; row 0 is
  // Tx, row 1 is Rx.
  virtual std::string Cell(int col, int row) = 0;
  virtual void SetCell(int col, int row, const std::string& text) = 0;
};

class FrameMonitor : public FrameObserver {
 public:
  static constexpr int kColumns = 32;

  explicit FrameMonitor(MonitorCells& cells) : cells_(cells) {}

  void FrameWritten(const WrittenFrame& frame) override;
  void ReplyRead(const ReadReply& reply) override;

  // Shows bytes from column 1 on; stale cells of a longer earlier frame are
  // cleared up to the first empty one.
  void ShowRow(int row, std::span<const std::uint8_t> bytes);

 private:
  MonitorCells& cells_;
};

}  // namespace pelk::link
