// SPDX-License-Identifier: GPL-3.0-or-later
// read --type: the values a read's registers hold, decoded by the watch
// list's rules (watch/decode.h), and the texts pelk-cli shows them as. Pure.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "tools/pelk-cli/options.h"
#include "tools/pelk-cli/record.h"
#include "watch/row.h"

namespace pelk::cli {

// The read as a watch row: station, protocol, function, address, type,
// order and length, without scaling.
watch::Row TypedRow(const Options& options);

// The values one exchange of a typed read gave (every read but that of a
// seven-byte fixed value): one per register, one per pair of registers for
// the 32-bit types, per four for the 64-bit types, one for a string (all
// the registers read), one for a fixed value (its fraction first in the
// reply), each at its own address. An exchange that did not end ok gives
// one value, not read.
std::vector<ValueRecord> ValuesOf(const Options& options, const ExchangeRecord& exchange);

// A seven-byte fixed value from its frames (watch::SevenByteRead), read
// when they made it whole, with the integer part and the fraction they gave.
ValueRecord FixedValueOf(const Options& options, std::vector<ExchangeRecord> reads, bool whole,
                         std::uint16_t integer, std::uint16_t fraction);

// A value as pelk-cli shows it: the watch's full text of an unscaled row
// (watch::FullText): the shortest text that reads back as the same value,
// '.' whatever the locale, never "-0" (f32 as the float it is: "0.1",
// "1e+20"; the other types written out: "65536", "12.5"), "nan", "inf",
// "-inf"; for hex16, bits16 and bit the watch's texts ("0x4148",
// "0100 0001 0100 1000", "1").
std::string ValueText(watch::Type type, double raw);
// The value as a JSON number (the register's bits as a number for hex16,
// bits16 and bit); nullopt for NaN and the infinities, which JSON lacks.
std::optional<std::string> ValueNumber(watch::Type type, double raw);

}  // namespace pelk::cli
