// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the trend window: what a sample costs with the window shown
// and closed, and a whole run's CPU with it shown.
#pragma once

namespace pelk::bench {

class PacedTrendRun;

// Needs the QApplication. paced: the run at the sampling run's pace, started
// earlier or not at all.
void PrintTrendRows(bool quick, PacedTrendRun& paced);

}  // namespace pelk::bench
