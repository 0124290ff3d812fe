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
//
// A station's "identification" table holds the objects it answers device
// identification (function 43/14) with: object IDs 0..255 as keys, strings
// as values (their UTF-8 bytes, at most 244 of them, so that each object
// fits one reply), e.g. {"0": "pelk", "1": "SIM-1", "2": "1.3"}. A station
// without one, or with an empty one, refuses function 43 with exception 1.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "sim/controller.h"

namespace pelk::sim {

// A station's identification objects, as the map file gives them.
struct StationObjects {
  std::uint8_t station = 0;
  Controller::Objects objects;
  bool operator==(const StationObjects&) const = default;
};
// The longest value of an object: what one reply holds besides its fixed
// part and the object's ID and length.
inline constexpr std::size_t kMaxObjectValue = 244;

// The presets the text gives, in the file's order (a station, then its
// tables, then their addresses). On failure returns false and sets error to
// one line naming the station, table and key at fault.
bool ParseMap(std::string_view text, std::vector<Preset>& presets, std::string& error);
// The same, with the stations' identification objects, in the file's order.
bool ParseMap(std::string_view text, std::vector<Preset>& presets,
              std::vector<StationObjects>& objects, std::string& error);

// Reads the file at path and parses it; the error names the path.
bool LoadMap(const std::string& path, std::vector<Preset>& presets, std::string& error);
bool LoadMap(const std::string& path, std::vector<Preset>& presets,
             std::vector<StationObjects>& objects, std::string& error);

}  // namespace pelk::sim
