// SPDX-License-Identifier: GPL-3.0-or-later
// The bus monitor: a master (pelk-cli --fast) polling back to back at 115200
// through pelk-sim --bus --pace --chunk 16 while the monitor listens on the
// listener's side, once in this process (the core and the traffic record,
// fed from the pseudo-terminal as the listening path feeds them) and once as
// pelk-cli monitor, and once in the window with the bus monitor shown; and
// the monitor's memory over many frames fed without a line.
#pragma once

#include <string>

namespace pelk::link {
class Clock;
class PortOpener;
}  // namespace pelk::link

namespace pelk::bench {

void PrintMonitorLineRows(const std::string& cli, const std::string& sim, bool quick);
void PrintMonitorMemoryRows(bool quick);
// Needs the QApplication; clock and ports: the window's production parts.
void PrintMonitorWindowRows(const std::string& cli, const std::string& sim, link::Clock& clock,
                            link::PortOpener& ports, bool quick);

}  // namespace pelk::bench
