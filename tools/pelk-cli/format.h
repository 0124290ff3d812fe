// SPDX-License-Identifier: GPL-3.0-or-later
// An output format of pelk-cli: the text each record becomes on stdout.
// Formats are pure apart from what they remember between records (the CSV
// header), so tests reach them without a port.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"

namespace pelk::cli {

class Format {
 public:
  virtual ~Format() = default;
  // Each returns whole lines, or nothing.
  virtual std::string Exchange(const ExchangeRecord& record) = 0;
  virtual std::string Sample(const SampleRecord& record) = 0;
  virtual std::string Value(const ValueRecord& record) = 0;
  virtual std::string Port(const PortRecord& port) = 0;
  virtual std::string Crc(std::uint16_t crc) = 0;
};

// Human, JSON or CSV, as the options say.
std::unique_ptr<Format> MakeFormat(const Options& options);

}  // namespace pelk::cli
