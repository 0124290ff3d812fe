// SPDX-License-Identifier: GPL-3.0-or-later
// One JSON object per line: per exchange, per sample, per serial device
// found, per CRC. Register values are JSON numbers (strings "0x00FA" with
// --hex); sample values are numbers written as the window writes them.
#pragma once

#include "tools/pelk-cli/format.h"

namespace pelk::cli {

class JsonFormat : public Format {
 public:
  explicit JsonFormat(bool hex) : hex_(hex) {}
  std::string Exchange(const ExchangeRecord& record) override;
  std::string Sample(const SampleRecord& record) override;
  std::string Value(const ValueRecord& record) override;
  std::string Port(const PortRecord& port) override;
  std::string Crc(std::uint16_t crc) override;

 private:
  // The members of an exchange after "time", "command" and "protocol".
  std::string Members(const ExchangeRecord& record, bool withId) const;
  // The exchanges a value came from: an array of Members objects, without their IDs.
  std::string Reads(const std::vector<ExchangeRecord>& reads) const;

  bool hex_;
};

// s as a JSON string, quotes included.
std::string JsonString(const std::string& s);

}  // namespace pelk::cli
