// SPDX-License-Identifier: GPL-3.0-or-later
// The settings an exchange of the form looks at, fixed for the rows that run
// a session without a window: the fast exchange of the watch and the search
// looks at neither.
#pragma once

#include "link/link.h"

namespace pelk::bench {

class FixedSettings : public link::ExchangeSettings {
 public:
  int ReceivePasses() override { return 20; }
  bool ModbusChecked() override { return false; }
};

}  // namespace pelk::bench
