// SPDX-License-Identifier: GPL-3.0-or-later
#include "find/plan.h"

#include <algorithm>
#include <array>
#include <iterator>

#include "protocol/frames.h"
#include "protocol/modbus.h"
#include "session/line_choice.h"

namespace pelk::find {

namespace {

// The rates of AllLines after the common settings: the usual ones up, then
// the slow ones down, where devices are rarest and probes take longest.
constexpr std::array<std::uint32_t, 11> kRateOrder = {9600, 19200, 38400, 57600, 115200, 4800,
                                                      2400, 1200,  600,   300,   110};

// One rate and line format that is tried before the full sweep; kCommon holds seven of them, in
// the order AllLines starts with.
struct Common {
  std::uint32_t rate;
  std::string_view format;
};
constexpr Common kCommon[] = {{9600, "O_81"},  {9600, "N_81"},  {19200, "E_81"}, {9600, "E_81"},
                              {19200, "N_81"}, {38400, "N_81"}, {115200, "N_81"}};

// Adds the common pairs, then every rate of kRateOrder in every format, and skips any line already
// present. Each common pair therefore keeps its early place and is not tried again in the sweep;
// 11 rates by 6 formats give 66 lines. The dereference requires LineFromValues to accept every
// pair in these tables.
std::vector<link::LineState> MakeAllLines() {
  std::vector<link::LineState> lines;
  auto add = [&](std::uint32_t rate, std::string_view format) {
    const link::LineState line = *session::LineFromValues(rate, format);
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  };
  for (const Common& c : kCommon) add(c.rate, c.format);
  for (std::uint32_t rate : kRateOrder) {
    for (std::string_view format : session::kLineFormats) add(rate, format);
  }
  return lines;
}

// One character's time in whole milliseconds, rounded up. At 9600 8N1 a character is 10 bits:
// (10000 + 9599) / 9600 = 2 ms. At 110 8E2 it is 12 bits: (12000 + 109) / 110 = 110 ms. A zero
// rate gives 0 instead of dividing by zero.
std::uint32_t CharMs(const link::LineState& line) {
  if (line.baudRate == 0) return 0;
  const std::uint32_t bits = 1u + line.byteSize + (line.parity == link::Parity::kNone ? 0u : 1u) +
                             (line.stopBits == link::StopBits::kTwo ? 2u : 1u);
  return (bits * 1000u + line.baudRate - 1) / line.baudRate;
}

bool Settable(std::uint32_t rate) {
  return std::find(std::begin(link::kSettableRates), std::end(link::kSettableRates), rate) !=
         std::end(link::kSettableRates);
}

}  // namespace

// Any protocol other than MODBUS gets the full range 0 to 255.
IdRange DefaultIds(Protocol protocol) {
  return protocol == Protocol::kModbus ? kModbusIds : kSevenByteIds;
}

std::vector<std::uint8_t> ProbeRequest(const Probe& probe, Protocol protocol, std::uint8_t id) {
  // The framing comes from protocol::LineFraming for the protocol, i.e. the serial line's form.
  return ProbeRequest(probe, protocol, id, protocol::LineFraming(protocol));
}

std::vector<std::uint8_t> ProbeRequest(const Probe& probe, Protocol protocol, std::uint8_t id,
                                       const protocol::Framing& framing) {
  if (protocol == Protocol::kSevenByte) {
    // The seven-byte request uses only sevenByteRegister; the MODBUS fields of the probe play no
    // part.
    return framing.Wrap(id, protocol::Pdu7('R', probe.sevenByteRegister, 0));
  }
  if (probe.modbusFunction == protocol::kMbReportServerId) {
    return framing.Wrap(id, protocol::MbReportServerIdPdu());
  }
  // Functions 3 and 4 read one register at modbusAddress. Problem refuses any other function
  // before a search runs.
  return framing.Wrap(id, protocol::MbReadPdu(probe.modbusFunction, probe.modbusAddress, 1));
}

const std::vector<link::LineState>& AllLines() {
  // Built once, on the first call; C++ runs a function-local static's initialisation once even
  // with concurrent callers, and every call returns the same vector.
  static const std::vector<link::LineState> lines = MakeAllLines();
  return lines;
}

// Builds the wanted lines from every rate and format pair, leaving out pairs that LineFromValues
// refuses, then emits them in AllLines' order. Rates {300, 9600} with format N_81 give 9600 N_81
// first, as a common line, then 300 N_81.
std::vector<link::LineState> LinesOf(const std::vector<std::uint32_t>& rates,
                                     const std::vector<std::string_view>& formats) {
  std::vector<link::LineState> wanted;
  for (std::uint32_t rate : rates) {
    for (std::string_view format : formats) {
      if (auto line = session::LineFromValues(rate, format)) wanted.push_back(*line);
    }
  }
  std::vector<link::LineState> lines;
  for (const link::LineState& line : AllLines()) {
    if (std::find(wanted.begin(), wanted.end(), line) != wanted.end()) lines.push_back(line);
  }
  // Rates AllLines does not know keep the order they were given in, last.
  for (const link::LineState& line : wanted) {
    // This check also removes duplicates among the lines AllLines does not know, since repeated
    // rates give repeated lines.
    if (std::find(lines.begin(), lines.end(), line) == lines.end()) lines.push_back(line);
  }
  return lines;
}

link::FastTiming ProbeTiming(const link::FastTiming& timing, const link::LineState& line) {
  link::FastTiming t = timing;
  // At 9600 8N1 (2 ms a character), a 100 ms time-out becomes 102 ms and the byte gap becomes at
  // least 6 ms; a gap that is already wider is kept.
  const std::uint32_t charMs = CharMs(line);
  t.responseTimeoutMs += charMs;
  t.byteGapMs = std::max(t.byteGapMs, 3 * charMs);
  return t;
}

std::vector<std::uint8_t> ProbeOrder(const Plan& plan, Protocol protocol) {
  std::vector<std::uint8_t> ids;
  // Marks the IDs already taken; 256 entries cover every uint8_t, so indexing by ID stays inside
  // the array.
  std::array<bool, 256> listed{};
  // A repeated firstIds entry is kept once, at its first place.
  for (std::uint8_t id : plan.firstIds) {
    if (!listed[id]) ids.push_back(id);
    listed[id] = true;
  }
  const IdRange range = plan.ids.value_or(DefaultIds(protocol));
  // The counter is unsigned rather than uint8_t, so the loop ends when last is 255 instead of
  // wrapping to 0. firstIds {7, 3, 7} with range 1-5 give 7, 3, 1, 2, 4, 5.
  for (unsigned id = range.first; id <= range.last; ++id) {
    if (!listed[id]) ids.push_back(static_cast<std::uint8_t>(id));
  }
  return ids;
}

// The checks run in this order and the first that fails is returned, so a plan with several
// problems reports only one.
std::optional<std::string> Problem(const Plan& plan, bool portOpen) {
  if (plan.protocols.empty()) return "no protocol to search";
  if (!portOpen && plan.ports.empty()) return "no port to search";
  if (portOpen && plan.reopen && plan.ports.empty()) {
    return "the open port's name is needed to open it again after the search";
  }
  // ownLines is true when the search opens ports itself and so uses lines. With a port searched as
  // it stands, the lines are neither needed nor checked.
  const bool ownLines = !portOpen || plan.reopen;
  if (ownLines && plan.lines.empty()) return "no line settings to search";
  if (ownLines) {
    for (const link::LineState& line : plan.lines) {
      if (!Settable(line.baudRate)) {
        return std::to_string(line.baudRate) + " is not a rate the port can be set to";
      }
    }
  }
  // A range from ParseIds is never reversed, but a plan filled in directly can have one.
  if (plan.ids && plan.ids->first > plan.ids->last) {
    return "the ID range " + std::to_string(plan.ids->first) + "-" +
           std::to_string(plan.ids->last) + " is reversed: the first ID is above the last";
  }
  // The function is checked even when MODBUS is not among the protocols.
  const std::uint8_t fn = plan.probe.modbusFunction;
  if (fn != protocol::kMbReadHolding && fn != protocol::kMbReadInput &&
      fn != protocol::kMbReportServerId) {
    return "function " + std::to_string(fn) + " cannot probe (3, 4 or 17)";
  }
  return std::nullopt;
}

// Nothing is warned unless MODBUS is searched. The IDs checked are those actually probed, firstIds
// included, so firstIds {0} warns about the broadcast even with the default range 1-247.
std::vector<std::string> Warnings(const Plan& plan) {
  std::vector<std::string> warnings;
  if (std::find(plan.protocols.begin(), plan.protocols.end(), Protocol::kModbus) ==
      plan.protocols.end()) {
    return warnings;
  }
  const std::vector<std::uint8_t> ids = ProbeOrder(plan, Protocol::kModbus);
  if (std::find(ids.begin(), ids.end(), 0) != ids.end()) {
    warnings.push_back("MODBUS ID 0 is the broadcast: no device replies to it");
  }
  if (std::any_of(ids.begin(), ids.end(), [](std::uint8_t id) { return id >= 248; })) {
    warnings.push_back("MODBUS IDs 248 to 255 are reserved: devices do not normally answer them");
  }
  return warnings;
}

}  // namespace pelk::find
