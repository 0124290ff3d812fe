// SPDX-License-Identifier: GPL-3.0-or-later
// The find command of pelk-cli: the search for controllers of unknown
// station ID and line settings (find/search.h), its options as the command
// line spells them, and one line per device found, human, JSON or CSV.
#pragma once

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "find/listen.h"
#include "find/plan.h"
#include "link/clock.h"
#include "link/serial_port.h"
#include "session/listening.h"

namespace pelk::cli {

struct Options;

struct FindOptions {
  std::optional<find::IdRange> ids;       // --ids; unset: each protocol's own
  std::vector<std::uint32_t> bauds;       // --bauds; empty: the --baud rate
  std::vector<std::string_view> formats;  // --formats; empty: the --format
  std::vector<find::Protocol> protocols = {find::Protocol::kSevenByte, find::Protocol::kModbus};
  find::Probe probe;
  std::uint32_t timeoutMs = 100;  // --timeout: the response time-out per probe
  bool first = false;             // --first: end at the first device found
  bool listen = false;            // --listen: send nothing, listen at each setting
  std::uint32_t dwellMs = 2000;   // --dwell: how long --listen listens at each
};

// Applies one find option (its long name without "--") to options; the
// reason it is refused otherwise, naming the option as typed.
std::optional<std::string> ApplyFindOption(FindOptions& options, std::string_view name,
                                           const std::string& typed, const std::string& value);

// The plan of a find command line: the port, the line of --baud and
// --format where --bauds or --formats are not given.
find::Plan FindPlan(const Options& options);

// Runs the search; prints each device as it is found on out, the notes and
// problems on err, and a progress bar with the time left on err when err is
// a terminal (or progress says so). The exit status: 0 something was found,
// 1 nothing, 4 the port could not be opened, 74 the output failed. A
// cancelled clock (Ctrl-C) ends the search with what was found printed.
// The plan of find --listen: the lines of FindPlan, the protocols of
// --protocols (both: each frame as the one it checks in), --dwell, --first.
find::ListenPlan FindListenPlan(const Options& options);

// find --listen: one line per setting at which frames check, with the
// stations heard. The status as RunFind's. micro times the bytes heard (the
// system's monotonic clock when null).
int RunFindListen(const Options& options, link::Clock& clock, link::PortOpener& ports,
                  std::FILE* out, std::FILE* err, session::MicroClock* micro);

int RunFind(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
            std::FILE* err, std::optional<bool> progress = std::nullopt);

}  // namespace pelk::cli
