/*
 * Forks pelk-sim with --quiet and stdout on a pipe, reads only its first line and takes the device
 * from it; StopSim sends SIGTERM and reaps the child.
 */
#include "tools/pelk-sim/launch.h"

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

namespace pelk::sim {

LaunchedSim LaunchSim(const std::string& path) {
  int out[2];
  if (pipe(out) != 0) return {};
  LaunchedSim sim;
  sim.pid = fork();
  if (sim.pid < 0) {
    close(out[0]);
    close(out[1]);
    return {};
  }
  if (sim.pid == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(path.c_str(), path.c_str(), "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  close(out[0]);
  const auto at = line.find("/dev/");
  // No space after the device makes find return npos, and substr then takes the rest of the line.
  if (at != std::string::npos) sim.device = line.substr(at, line.find(' ', at) - at);
  return sim;
}

void StopSim(LaunchedSim& sim) {
  if (sim.pid <= 0) return;
  kill(sim.pid, SIGTERM);
  waitpid(sim.pid, nullptr, 0);
  sim.pid = -1;
}

}  // namespace pelk::sim
