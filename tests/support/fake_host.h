// A link host without Qt: a 33 x 2 monitor grid, a memo, the receive passes
// and the MODBUS box as plain fields, waits on virtual time.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "link/link.h"
#include "tests/support/virtual_clock.h"

namespace pelk::testing {

class FakeHost : public link::LinkHost {
 public:
  explicit FakeHost(VirtualClock& clock) : clock_(clock) {}

  std::string Cell(int col, int row) override { return grid[row][col]; }
  void SetCell(int col, int row, const std::string& text) override { grid[row][col] = text; }
  int ReceivePasses() override { return passes; }
  bool ModbusChecked() override { return modbus; }
  void AppendMemo(const std::string& line) override { memo.push_back(line); }
  void WaitMs(std::uint32_t ms) override { clock_.WaitMs(ms); }
  bool Stopping() override { return stopping; }

  // The cells of one row from column 1 up to the first empty one, joined by blanks.
  std::string Row(int row) const {
    std::string s;
    for (int c = 1; c <= 32 && !grid[row][c].empty(); ++c) s += (s.empty() ? "" : " ") + grid[row][c];
    return s;
  }

  std::array<std::array<std::string, 33>, 2> grid{};
  int passes = 20;
  bool modbus = false;
  bool stopping = false;
  std::vector<std::string> memo;

 private:
  VirtualClock& clock_;
};

}  // namespace pelk::testing
