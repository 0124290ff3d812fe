// SPDX-License-Identifier: GPL-3.0-or-later
// The rows of pelk-cli against pelk-sim, with mbpoll beside it.
#pragma once

#include <string>

namespace pelk::bench {

// cli: the pelk-cli to run; device: pelk-sim's, not held by anyone else.
void PrintCliRows(const std::string& cli, const std::string& device, bool quick);

}  // namespace pelk::bench
