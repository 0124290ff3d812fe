// SPDX-License-Identifier: GPL-3.0-or-later
// The monitor command of pelk-cli: listens to a line that another master
// drives (session::Listener) and prints one line per entry heard, human,
// JSON or CSV; --pcap saves the frames for Wireshark, --log the record.
#pragma once

#include <cstdio>
#include <string>

#include "link/clock.h"
#include "link/serial_port.h"
#include "monitor/monitor.h"
#include "session/listening.h"

namespace pelk::cli {

struct Options;

// The monitor's settings of a command line: the protocols (-m, --auto, the
// seven-byte protocol by default), the line's rate and character, --gap,
// --byte-gap and --timeout.
monitor::Settings MonitorSettings(const Options& options);

// One entry as the command prints it; unixMs is the wall time of its first
// byte. Human lines, JSON objects and CSV rows (csvHeader: the header row
// goes first) each end in a line break.
std::string HumanEntry(const monitor::Entry& entry, std::int64_t unixMs, bool hex);
std::string JsonEntry(const monitor::Entry& entry, std::int64_t unixMs);
std::string CsvEntry(const monitor::Entry& entry, std::int64_t unixMs, bool csvHeader);

// Listens until --duration has passed or the clock is cancelled (Ctrl-C),
// then flushes what the monitor holds. micro times the bytes (the system's
// monotonic clock when null). Exit status: 0 frames heard that check, 1
// nothing heard, 2 only noise or frames that failed their check (stderr
// then suggests find --listen), 4 the port could not be opened for
// listening or hung up, 74 the output, --log or --pcap could not be written.
int RunMonitor(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
               std::FILE* err, session::MicroClock* micro = nullptr);

}  // namespace pelk::cli
