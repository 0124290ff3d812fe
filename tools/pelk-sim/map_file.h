// SPDX-License-Identifier: GPL-3.0-or-later
// The map file of --map: what each station holds at start, as JSON. Station
// IDs name objects of tables, tables name objects of addresses and values:
//
//   {"2": {"holding": {"128": 250, "129": 17018}, "input": {"10": 0},
//          "coils": {"0": 1}, "discrete": {"3": 1}},
//    "5": {"holding": {"0": 1}}}
//
// IDs 0..255, addresses 0..65535, both decimal or 0x-prefixed hexadecimal
// strings (JSON keys are strings); register values 0..65535, bits 0 or 1
// (true and false too). A table may be left out or empty.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "sim/controller.h"

namespace pelk::sim {

// The presets the text gives, in the file's order (a station, then its
// tables, then their addresses). On failure returns false and sets error to
// one line naming the station, table and key at fault.
bool ParseMap(std::string_view text, std::vector<Preset>& presets, std::string& error);

// Reads the file at path and parses it; the error names the path.
bool LoadMap(const std::string& path, std::vector<Preset>& presets, std::string& error);

}  // namespace pelk::sim
