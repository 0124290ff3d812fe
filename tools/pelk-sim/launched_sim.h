// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-sim as a child process, with the device its banner names.
#pragma once

#include <string>
#include <vector>

#include "tools/pelk-sim/child_process.h"

namespace pelk::sim {

class LaunchedSim : public ChildProcess {
 public:
  // Runs the pelk-sim at path with args and reads its first line.
  LaunchedSim(const std::string& path, std::vector<std::string> args, int bannerBoundMs = kGuardMs);

  // The device the banner names; empty when pelk-sim did not start or its
  // first line, within the bound, was no banner.
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

}  // namespace pelk::sim
