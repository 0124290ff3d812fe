// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of the fast exchange (pelk-cli --fast): polls and one-shot reads
// beside mbpoll's on the unpaced pelk-sim, and polls on a pelk-sim that takes
// as long as the line would, at 9600 and at 115200 baud.
#pragma once

#include <string>

namespace pelk::bench {

// cli: the pelk-cli to run; sim: the pelk-sim program, for a paced one of
// its own; device: the unpaced pelk-sim's, not held by anyone else.
void PrintFastRows(const std::string& cli, const std::string& sim, const std::string& device,
                   bool quick);

}  // namespace pelk::bench
