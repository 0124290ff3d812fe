// SPDX-License-Identifier: GPL-3.0-or-later
// What a search for controllers tries: the ports, the line settings in the
// order they are tried, the protocols, the station IDs and the request that
// probes each of them. Plain data and pure rules; the search itself is in
// find/search.h, the command line's spellings in find/parse.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "link/link.h"
#include "link/serial_port.h"
#include "protocol/names.h"
#include "session/session.h"

namespace pelk::find {

using protocol::Protocol;

// Station IDs first to last, both included.
struct IdRange {
  std::uint8_t first = 1;
  std::uint8_t last = 247;
  bool operator==(const IdRange&) const = default;
};

// What is searched when no range is given: MODBUS leaves out the broadcast
// (0) and the reserved IDs (248 to 255); the seven-byte protocol has none.
inline constexpr IdRange kModbusIds{1, 247};
inline constexpr IdRange kSevenByteIds{0, 255};
IdRange DefaultIds(Protocol protocol);

// The request that asks a station whether it is there.
struct Probe {
  std::uint16_t sevenByteRegister = 128;  // an "R" frame of this register
  // 3 or 4: one register at modbusAddress; 17: report server ID.
  std::uint8_t modbusFunction = 3;
  std::uint16_t modbusAddress = 0;
  bool operator==(const Probe&) const = default;
};

// The probe's request to one station, as it goes on the line.
std::vector<std::uint8_t> ProbeRequest(const Probe& probe, Protocol protocol, std::uint8_t id);
// The same in the port's framing of the protocol (MBAP over MODBUS TCP).
std::vector<std::uint8_t> ProbeRequest(const Probe& probe, Protocol protocol, std::uint8_t id,
                                       const protocol::Framing& framing);

// When the search ends before it has tried everything.
enum class Until : std::uint8_t {
  kAll,              // everything is tried
  kFirstPerSetting,  // the first device at a line setting ends that setting
  kFirst,            // the first device found ends the search
};

// A search. Ports are searched one after the other, each at every line
// setting in turn; at each setting the IDs in firstIds are probed first, in
// every protocol, then the rest of the range (see ProbeOrder).
struct Plan {
  // The ports the search opens itself (session::Session::Open), each at
  // every line setting. When the session already has a port open, ports[0]
  // names it (in results, and for opening it again), and reopen decides:
  //   reopen false: only that port is searched, at the settings it has, and
  //     it is left open as it was; lines and the other ports are not used;
  //   reopen true: the search closes it, searches every port of the list,
  //     and opens ports[0] again at the settings it had.
  // Ports the search opened are closed when it ends.
  std::vector<std::string> ports;
  bool reopen = true;
  session::Rs485 rs485 = session::Rs485::kOff;
  // Tried in this order (AllLines, LinesOf, or the caller's own).
  std::vector<link::LineState> lines;
  // Tried in this order at each setting.
  std::vector<Protocol> protocols = {Protocol::kSevenByte, Protocol::kModbus};
  // Unset: DefaultIds of each protocol.
  std::optional<IdRange> ids;
  // Probed first at each setting, in this order, inside the range or not
  // (the ID in the window's form, say).
  std::vector<std::uint8_t> firstIds;
  Probe probe;
  // The fast exchange's timing at 9600 and up; ProbeTiming widens it for
  // slower lines.
  link::FastTiming timing{.responseTimeoutMs = 100};
  // Further tries of a probe that brought no well-formed answer.
  unsigned retries = 0;
  Until until = Until::kAll;
  // Ask each MODBUS device found, once, for its basic identification
  // objects (function 43/14): vendor, product and revision beside the
  // reply. One exchange more per device (a device without the function
  // answers exception 1, and shows nothing); a gateway is not asked. The
  // window's dialog and pelk-cli find ask; off, the search sends its probes
  // alone.
  bool identify = false;
};

// The line settings of "all": every settable rate in every line format, 66
// in all, the common ones first:
//   9600 O_81, 9600 N_81, 19200 E_81, 9600 E_81, 19200 N_81, 38400 N_81,
//   115200 N_81,
// then the rest rate by rate, 9600, 19200, 38400, 57600, 115200, 4800, 2400,
// 1200, 600, 300, 110, each in the order of session::kLineFormats.
const std::vector<link::LineState>& AllLines();
// Every rate in every format, in the order of AllLines (duplicates once).
std::vector<link::LineState> LinesOf(const std::vector<std::uint32_t>& rates,
                                     const std::vector<std::string_view>& formats);

// The timing of a probe at this line: the plan's, with the response
// time-out longer by one character (the first byte of the reply takes that
// long to arrive once the device answers) and the byte gap at least three
// characters, so that slow lines are searched as surely as fast ones. A
// character is a start bit, the data bits, a parity bit if any and the stop
// bits, rounded up to whole milliseconds.
link::FastTiming ProbeTiming(const link::FastTiming& timing, const link::LineState& line);

// The IDs of one protocol at one setting, in the order they are probed:
// firstIds (each once), then the range without them.
std::vector<std::uint8_t> ProbeOrder(const Plan& plan, Protocol protocol);

// Why the plan cannot run, nullopt when it can. portOpen: whether the
// session has a port open as the search starts.
std::optional<std::string> Problem(const Plan& plan, bool portOpen);

// What the operator should know before the search runs: MODBUS ID 0 (the
// broadcast, which no device answers) and 248 to 255 (reserved) when they
// are probed.
std::vector<std::string> Warnings(const Plan& plan);

}  // namespace pelk::find
