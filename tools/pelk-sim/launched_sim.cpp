// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-sim/launched_sim.h"

#include <utility>

#include "tools/pelk-sim/banner.h"

namespace pelk::sim {
namespace {

// Puts path in front of args as argv[0], the form ChildProcess takes.
std::vector<std::string> CommandLine(const std::string& path, std::vector<std::string> args) {
  args.insert(args.begin(), path);
  return args;
}

}  // namespace

LaunchedSim::LaunchedSim(const std::string& path, std::vector<std::string> args, int bannerBoundMs)
    : ChildProcess(CommandLine(path, std::move(args))) {
  std::string banner;
  // Nothing is read when the child did not start; a line not read within bannerBoundMs leaves
  // device_ empty.
  if (pid() > 0 && ReadLine(banner, bannerBoundMs)) device_ = DeviceFromBanner(banner);
}

}  // namespace pelk::sim
