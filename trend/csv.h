// SPDX-License-Identifier: GPL-3.0-or-later
// The CSV of a sampling run: '#' header lines naming the port, the line, the
// device, the protocol, the registers and the start; the column line; one row
// per sample. Lines end in CRLF and texts are quoted as RFC 4180 asks. Numbers
// are written with '.' whatever the locale, and times as local ISO-8601 with
// milliseconds and the UTC offset.
#pragma once

#include "text/csv.h"

#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

#include "trend/run.h"
#include "trend/sample.h"

namespace pelk::trend {

inline constexpr std::string_view kCsvColumns =
    "time,elapsed_s,sample,integer,fraction,value,highest,lowest,outcome";

// The fields and times of the run file, as every file of pelk writes them.
using text::CsvField;
using text::LocalIsoTime;

// The header lines of a run, "# name,value" each, then the column line. A
// header line must stay one line, so line breaks in its texts become blanks.
std::string CsvHeader(RunId run, const RunHeader& header);

// One sample as a row. A failed sample leaves integer, fraction and value
// empty. highest and lowest are what the window shows beside it: the run's
// extremes so far, on failed rows too, but empty while extremesKnown is false
// (no sample of the run has succeeded yet, and the run holds only its
// starting values -1000 and 1000).
std::string CsvRow(const Sample& sample, bool extremesKnown);

// The line that says the rows after it belong to run, when a recording goes
// back to a run after rows of another.
std::string CsvRunLine(RunId run);

// The whole run: header, then every sample taken so far.
std::string CsvText(const Run& run);

}  // namespace pelk::trend
