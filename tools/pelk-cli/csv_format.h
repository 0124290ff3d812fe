// SPDX-License-Identifier: GPL-3.0-or-later
// RFC 4180 CSV: a header before the first row, CRLF line ends, fields
// quoted where they hold a comma, a quote or a line break.
#pragma once

#include "tools/pelk-cli/format.h"

namespace pelk::cli {

class CsvFormat : public Format {
 public:
  explicit CsvFormat(bool hex) : hex_(hex) {}
  std::string Exchange(const ExchangeRecord& record) override;
  std::string Sample(const SampleRecord& record) override;
  std::string Value(const ValueRecord& record) override;
  std::string Port(const PortRecord& port) override;
  std::string Crc(std::uint16_t crc) override;

 private:
  // The header line the first time, nothing afterwards.
  std::string Header(const char* header);

  bool hex_;
  bool headerDone_ = false;
};

}  // namespace pelk::cli
