// SPDX-License-Identifier: GPL-3.0-or-later
#include "tools/pelk-cli/format.h"

#include "tools/pelk-cli/csv_format.h"
#include "tools/pelk-cli/human_format.h"
#include "tools/pelk-cli/json_format.h"

namespace pelk::cli {

// JSON wins when both --json and --csv are set, and human is the default. Every format receives
// --hex.
std::unique_ptr<Format> MakeFormat(const Options& options) {
  if (options.json) return std::make_unique<JsonFormat>(options.hex);
  if (options.csv) return std::make_unique<CsvFormat>(options.hex);
  return std::make_unique<HumanFormat>(options.hex);
}

}  // namespace pelk::cli
