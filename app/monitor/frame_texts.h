// SPDX-License-Identifier: GPL-3.0-or-later
// How the bus monitor's tables write a frame's fields and the registers
// seen: the same words as pelk-cli's monitor and the traffic record.
#pragma once

#include <QString>
#include <cstddef>
#include <cstdint>
#include <span>

#include "monitor/models.h"
#include "monitor/monitor.h"

namespace pelk::monitor_window {

// "request", "reply", "noise".
QString DirectionText(const monitor::Entry& e);
// MODBUS: the code ("3"), an exception's with its bit ("0x83"); seven-byte:
// the letter ("R"). Empty for noise.
QString FunctionText(const monitor::Entry& e);
QString FunctionText(protocol::Protocol protocol, std::uint8_t function);
// "250 300", cut after most values with "… (+n)".
QString ValuesText(const monitor::Entry& e, std::size_t most);
// "4.21"; whole adds how far the estimate may be off: "4.21 ± 0.52".
QString TurnaroundText(const monitor::Entry& e, bool whole);
// The record's words: "ok", "no reply", "exception 2", "noise".
QString OutcomeText(const monitor::Entry& e);
// Hex, cut after most bytes with "… (+n bytes)".
QString BytesText(std::span<const std::uint8_t> bytes, std::size_t most);
// "coils", "discrete inputs", "input registers", "holding registers", "seven-byte".
QString TableText(monitor::Table table);
// Milliseconds with two places, as the turnaround and the stations' columns show them.
QString MsText(double ms);

}  // namespace pelk::monitor_window
