// SPDX-License-Identifier: GPL-3.0-or-later
// pelk-cli over the network: MODBUS TCP to pelk-sim --tcp beside mbpoll -m
// tcp on the same server, and RFC 2217 through ser2net to a paced pelk-sim.
#pragma once

#include <string>

namespace pelk::bench {

void PrintNetRows(const std::string& cli, const std::string& sim, bool quick);

}  // namespace pelk::bench
