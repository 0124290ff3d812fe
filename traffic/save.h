// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the whole record to a file, as CSV or as the text log.
#pragma once

#include <string>

#include "traffic/record.h"
#include "traffic/writers.h"

namespace pelk::traffic {

// Writes every entry held, oldest first, replacing what the file held. The
// entries go to a temporary file that replaces the target only once all of
// them are on the disk (files/save_file.h): a failure part-way leaves the
// old file as it was. Returns why it failed ("cannot open /x.csv: Permission denied"), or an
// empty text on success.
std::string SaveRecord(const Record& record, const std::string& path, FileFormat format);

}  // namespace pelk::traffic
