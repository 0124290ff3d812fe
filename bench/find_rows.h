// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the search for controllers: an ID sweep at one setting
// (pelk-cli find), and the settings search for a device of known ID on a
// pelk-sim that listens at 19200 E_81 only (find::Search in this process,
// each probe timed, and pelk-cli find start to exit).
#pragma once

#include <string>

namespace pelk::link {
class Clock;
class PortOpener;
}  // namespace pelk::link

namespace pelk::bench {

// cli: the pelk-cli to run; sim: the pelk-sim program, which these rows
// start as they need it; clock and ports: the window's production parts.
void PrintFindRows(const std::string& cli, const std::string& sim, link::Clock& clock,
                   link::PortOpener& ports, bool quick);

}  // namespace pelk::bench
