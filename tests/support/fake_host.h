// SPDX-License-Identifier: GPL-3.0-or-later
// What the window gives the link, without Qt: a 33 x 2 monitor grid behind
// the frame monitor, a memo, and the receive passes and the MODBUS box as
// plain fields.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "link/frame_monitor.h"
#include "link/link.h"

namespace pelk::testing {

class FakeHost : public link::ExchangeSettings,
                 public link::MonitorCells,
                 public link::FrameObserver {
 public:
  FakeHost() : monitor(*this) {}

  // Shows the link's frames on the grid and its memo lines in the memo.
  void Attach(link::Link& link) {
    link.AddObserver(&monitor);
    link.AddObserver(this);
  }

  std::string Cell(int col, int row) override { return grid[row][col]; }
  void SetCell(int col, int row, const std::string& text) override { grid[row][col] = text; }
  int ReceivePasses() override { return passes; }
  bool ModbusChecked() override { return modbus; }
  void MemoLine(const std::string& line) override { memo.push_back(line); }

  // The cells of one row from column 1 up to the first empty one, joined by blanks.
  std::string Row(int row) const {
    std::string s;
    for (int c = 1; c <= 32 && !grid[row][c].empty(); ++c) s += (s.empty() ? "" : " ") + grid[row][c];
    return s;
  }

  std::array<std::array<std::string, 33>, 2> grid{};
  int passes = 20;
  bool modbus = false;
  std::vector<std::string> memo;
  link::FrameMonitor monitor;
};

}  // namespace pelk::testing
