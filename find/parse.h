// SPDX-License-Identifier: GPL-3.0-or-later
// The search's settings as the command line spells them. Each parser takes
// the option's value and gives what it means, or nullopt with the reason in
// error: one sentence that quotes what was typed, for the caller to put the
// option's name before ("--ids '20-10': ..."). Pure.
//
//   --ids A-B          station IDs A to B, 0..255, A not above B; "A" alone
//                      is the one ID A. Numbers as a number box reads them
//                      (text::ParseInteger): "10", "0x0A", "$0A".
//   --bauds LIST|all   rates, comma-separated, each one of
//                      link::kSettableRates; "all" for every one
//   --formats LIST|all line formats, comma-separated, each one of
//                      session::kLineFormats (O_81 O_82 E_81 E_82 N_81 N_82);
//                      "all" for every one
//   --protocols LIST   "seven-byte", "modbus" or both, comma-separated, in
//                      the order they are tried
//   --probe LIST       the probe of each protocol, comma-separated:
//                        R:REG    seven-byte "R" of register REG (R alone: 128)
//                        3:ADDR   MODBUS function 3 of the register at ADDR
//                        4:ADDR   function 4 (input register) at ADDR
//                                 (3 or 4 alone: address 0)
//                        17       function 17, report server ID
//                      an item for one protocol leaves the other's probe as
//                      it was: "--probe 4:100" keeps "R:128".
// Lists take each item once; a repeated item is taken once, in its first
// place. Empty items ("9600,,19200") and empty lists are refused.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "find/plan.h"

namespace pelk::find {

std::optional<IdRange> ParseIds(std::string_view text, std::string& error);
std::optional<std::vector<std::uint32_t>> ParseBauds(std::string_view text, std::string& error);
std::optional<std::vector<std::string_view>> ParseFormats(std::string_view text,
                                                          std::string& error);
std::optional<std::vector<Protocol>> ParseProtocols(std::string_view text, std::string& error);
// base: the probe before this option (Probe{} for the defaults).
std::optional<Probe> ParseProbe(std::string_view text, std::string& error, Probe base = {});

// "R:128,3:0": the probe as ParseProbe reads it; "17" for function 17.
std::string ProbeText(const Probe& probe);

}  // namespace pelk::find
