// SPDX-License-Identifier: GPL-3.0-or-later
// The command line of pelk-sim, parsed into the controller's station ID and
// faults plus what the program itself does.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "sim/controller.h"

namespace pelk::sim {

struct Options {
  std::uint8_t id = 2;
  Faults faults;
  std::string linkPath;  // empty: no link
  bool quiet = false;
  bool help = false;
};

// Parses argv[1..argc). On failure returns false and sets error to one line
// without a trailing newline.
bool ParseOptions(const std::vector<std::string>& args, Options& options, std::string& error);

// The text --help prints.
std::string UsageText();

}  // namespace pelk::sim
