// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli: the commands of the pelk window from a shell, with the same
// bytes, waits and judging, and no Qt.
#include <signal.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "link/posix/signal_clock.h"
#include "link/system_ports.h"
#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"
#include "tools/pelk-cli/runner.h"

int main(int argc, char** argv) {
  using namespace pelk;
  const cli::ParseResult parsed =
      cli::ParseCommandLine(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.error) {
    std::fprintf(stderr, "pelk-cli: %s\nTry 'pelk-cli --help'.\n", parsed.error->text.c_str());
    return cli::kStatusUsage;
  }
  const cli::Options& options = parsed.options;
  if (options.help || options.version) {
    const std::string text = options.help ? cli::UsageText() : cli::VersionText();
    errno = 0;
    if (std::fputs(text.c_str(), stdout) < 0 || std::fflush(stdout) != 0) {
      std::fprintf(stderr, "pelk-cli: standard output: %s\n",
                   errno != 0 ? std::strerror(errno) : "write error");
      return cli::kStatusOutput;
    }
    return cli::kStatusOk;
  }

  // A closed stdout shows as a failed write, which ends the run with the
  // port restored, rather than as a signal that kills the process.
  signal(SIGPIPE, SIG_IGN);
  link::SignalClock clock;
  link::SystemPortOpener ports(options.connectTimeoutMs);
  const int status = cli::Runner(options, clock, ports, stdout, stderr).Run();
  // Ctrl-C is how a monitor without --duration ends: its status says what it heard.
  if (options.command == cli::Command::kMonitor) return status;
  // The port is closed and restored by now: end of the signal, as the
  // caller expects of a program stopped by Ctrl-C or SIGTERM.
  clock.RaiseCancelSignal();
  if (const int sig = clock.CancelSignal(); sig != 0) return 128 + sig;
  return status;
}
