// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the watch list: a cycle's time on a line at 9600 baud (pelk-cli
// watch, and the poller in this process), the watch window's CPU per cycle
// with its table and a trend plot shown, whether a list of 1000 rows leaves
// the window responsive, the import of a 5000-row register map, and memory
// over 10 000 cycles.
#pragma once

#include <string>

namespace pelk::link {
class Clock;
class PortOpener;
}  // namespace pelk::link

namespace pelk::bench {

// Needs the QApplication. cli: the pelk-cli to run; sim: the pelk-sim
// program, which these rows start as they need it; clock and ports: the
// window's production parts.
void PrintWatchRows(const std::string& cli, const std::string& sim, link::Clock& clock,
                    link::PortOpener& ports, bool quick);
// The window's rows alone: its CPU per cycle and the 1000 rows.
void PrintWatchWindowRows(const std::string& sim, link::Clock& clock, link::PortOpener& ports,
                          bool quick);
// The import of a register map of 5000 rows into the watch window.
void PrintMapRows(link::Clock& clock, link::PortOpener& ports, bool quick);

}  // namespace pelk::bench
