// SPDX-License-Identifier: GPL-3.0-or-later
// What every pelk-cli command does with its output and its --log file: a
// failed write says why on stderr, and ends the run.
#pragma once

#include <cstdio>
#include <functional>
#include <string>

#include "traffic/recording_file.h"

namespace pelk::cli {

// Writes text to out and flushes it. False when that failed: the reason goes
// to err, except for a reader that went away (EPIPE: a pipe into head, say),
// which is no error of the run's.
bool WriteOutput(std::FILE* out, std::FILE* err, const std::string& text);

// Starts --log (the traffic record's CSV, each entry appended as it
// happens) when path is not empty. False, with the reason on err, when the
// file does not open. A later failed append says why on err and calls
// onFailure: a record with holes would pass for a whole one, so the caller
// stops the run.
bool StartLog(traffic::RecordingFile& log, const std::string& path, std::FILE* err,
              std::function<void()> onFailure);

}  // namespace pelk::cli
