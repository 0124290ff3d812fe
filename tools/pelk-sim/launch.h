// Starts pelk-sim as a child process and learns the device it prints, for
// the programs that drive pelk against it (the bench, the screenshots).
#pragma once

#include <sys/types.h>

#include <string>

namespace pelk::sim {

struct LaunchedSim {
  pid_t pid = -1;
  std::string device;  // empty when pelk-sim did not start
};

// Runs `path --quiet` and reads its first line, "pelk-sim: type DEVICE ...".
LaunchedSim LaunchSim(const std::string& path);
// SIGTERM, then waits for the end.
void StopSim(LaunchedSim& sim);

}  // namespace pelk::sim
