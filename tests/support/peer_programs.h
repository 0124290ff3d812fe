// SPDX-License-Identifier: GPL-3.0-or-later
// Programs by others beside ours, as the tests name them (the bench runs the
// same ones): tools/pelk-sim/peer_programs.h.
#pragma once

#include "tools/pelk-sim/peer_programs.h"

namespace pelk::testing {
using sim::FindOnPath;
using sim::FreePort;
using sim::Listening;
using sim::Ser2net;
}  // namespace pelk::testing
