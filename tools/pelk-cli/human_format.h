// SPDX-License-Identifier: GPL-3.0-or-later
// The default output: short lines for a person at a terminal, one per
// register value and one per serial device. What went wrong goes to stderr
// instead (ProblemLine).
#pragma once

#include "tools/pelk-cli/format.h"

namespace pelk::cli {

class HumanFormat : public Format {
 public:
  explicit HumanFormat(bool hex) : hex_(hex) {}
  std::string Exchange(const ExchangeRecord& record) override;
  std::string Sample(const SampleRecord& record) override;
  std::string Value(const ValueRecord& record) override;
  std::string Port(const PortRecord& port) override;
  std::string Crc(std::uint16_t crc) override;

 private:
  bool hex_;
};

// "read 128: no reply", "write 128: exception 2 (illegal data address)",
// "sample 3: register 155: bad check 00 52 ...": one line without the
// program name, for an outcome other than ok and sent; empty otherwise.
std::string ProblemLine(const ExchangeRecord& record);
std::string ProblemLine(const SampleRecord& record);
// "read 128: no reply"; for a value of several frames (a seven-byte fixed
// one) the register too: "read 156: register 155: no reply".
std::string ProblemLine(const ValueRecord& record);

}  // namespace pelk::cli
