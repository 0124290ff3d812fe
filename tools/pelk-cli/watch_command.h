// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli's watch: the rows of a watch file polled with the fast exchange,
// a cycle per period, and a line (or a JSON object, or a record line) per
// cycle. The exit status is the worst outcome of the reads reported, as for
// the other commands.
#pragma once

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

#include "link/clock.h"
#include "link/serial_port.h"
#include "tools/pelk-cli/options.h"
#include "watch/poller.h"
#include "watch/row.h"

namespace pelk::cli {

// Runs `PORT watch FILE`: options.command must be Command::kWatch.
int RunWatch(const Options& options, link::Clock& clock, link::PortOpener& ports, std::FILE* out,
             std::FILE* err);

// One cycle as the human line shows it: "name=value unit" for each row, a
// blank between two; "name=?" for a row that was not read in the cycle.
std::string WatchHumanLine(std::span<const watch::Row> rows,
                           std::span<const watch::RowState> states);

// One cycle as a JSON object on one line (see RunWatch's manual page).
std::string WatchJsonLine(std::int64_t unixMs, double elapsedSeconds,
                          std::span<const watch::Row> rows,
                          std::span<const watch::RowState> states);

}  // namespace pelk::cli
