// SPDX-License-Identifier: GPL-3.0-or-later
#include "find/parse.h"

#include <algorithm>
#include <iterator>

#include "protocol/modbus.h"
#include "session/line_choice.h"
#include "text/text_rules.h"

namespace pelk::find {

namespace {

// Every error message here shows what was typed inside single quotes; nothing inside the text is
// escaped.
std::string Quoted(std::string_view s) {
  return "'" + std::string(s) + "'";
}

// The items of a comma-separated list; nullopt (with the reason) for an
// empty list or an empty item.
std::optional<std::vector<std::string_view>> Items(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "an empty list";
    return std::nullopt;
  }
  std::vector<std::string_view> items;
  // Each pass takes the text from start up to the next comma, or to the end once no comma is left.
  // A trailing comma ("9600,") therefore gives an empty last item, which is refused like ",," in
  // the middle.
  for (std::size_t start = 0;;) {
    const std::size_t comma = text.find(',', start);
    const std::string_view item = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    if (item.empty()) {
      error = Quoted(text) + ": an empty item in the list";
      return std::nullopt;
    }
    items.push_back(item);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return items;
}

template <typename T>
void AddOnce(std::vector<T>& list, const T& value) {
  // The value is appended only when it is not already in the list, so a repeated item keeps its
  // first place: "9600,19200,9600" gives 9600 then 19200.
  if (std::find(list.begin(), list.end(), value) == list.end()) list.push_back(value);
}

// The settable rates in table order, joined with single spaces, for ParseBauds' error message.
std::string RateList() {
  std::string list;
  for (std::uint32_t r : link::kSettableRates)
    list += (list.empty() ? "" : " ") + std::to_string(r);
  return list;
}

// The known line formats in table order, joined with single spaces, for ParseFormats' error
// message.
std::string FormatList() {
  std::string list;
  for (std::string_view f : session::kLineFormats)
    list += (list.empty() ? "" : " ") + std::string(f);
  return list;
}

// A number from lowest to highest, as a number box reads it.
std::optional<std::uint32_t> Number(std::string_view text, std::uint32_t highest) {
  // ParseInteger gives a signed value. Negatives and values above highest are refused before the
  // cast, so the result is always in 0..highest: 255 for station IDs, 0xFFFF for probe registers
  // and addresses.
  const std::optional<std::int32_t> n = text::ParseInteger(text);
  if (!n || *n < 0 || static_cast<std::uint32_t>(*n) > highest) return std::nullopt;
  return static_cast<std::uint32_t>(*n);
}

}  // namespace

std::optional<IdRange> ParseIds(std::string_view text, std::string& error) {
  if (text.empty()) {
    error = "an empty ID range (FIRST-LAST, e.g. 1-247)";
    return std::nullopt;
  }
  // The dash after the first character: "-5" is no range.
  const std::size_t dash = text.find('-', 1);
  // With no dash, substr(0, npos) is the whole text and the last ID repeats it, so "20" gives
  // 20-20. With "1-247", dash is 1, the first part reads "1" and the last "247".
  const std::string_view firstText = text.substr(0, dash);
  const std::string_view lastText =
      dash == std::string_view::npos ? firstText : text.substr(dash + 1);
  const auto first = Number(firstText, 255);
  const auto last = Number(lastText, 255);
  // A text that starts with a dash is refused whatever its parts read as, so "-0-5" is no range
  // even if "-0" reads as a number.
  if (!first || !last || text.front() == '-') {
    error = Quoted(text) + ": not an ID range (FIRST-LAST, IDs 0 to 255, e.g. 1-247)";
    return std::nullopt;
  }
  // Order is checked only once both parts are valid numbers, so "20-10" gets the reversed message
  // rather than the general one.
  if (*first > *last) {
    error = Quoted(text) + ": the range is reversed: the first ID is above the last";
    return std::nullopt;
  }
  // Both values are at most 255 here, so the narrowing casts keep them whole.
  return IdRange{static_cast<std::uint8_t>(*first), static_cast<std::uint8_t>(*last)};
}

std::optional<std::vector<std::uint32_t>> ParseBauds(std::string_view text, std::string& error) {
  // "all" is matched only as the whole text, before the list is split, and gives every settable
  // rate in table order.
  if (text == "all")
    return std::vector<std::uint32_t>(std::begin(link::kSettableRates),
                                      std::end(link::kSettableRates));
  const auto items = Items(text, error);
  if (!items) {
    // Items' reason gets the option's subject in front, e.g. "rates: an empty list".
    error = "rates: " + error;
    return std::nullopt;
  }
  std::vector<std::uint32_t> rates;
  for (std::string_view item : *items) {
    const std::optional<std::int32_t> n = text::ParseInteger(item);
    // An item must read as an integer that appears in link::kSettableRates; anything else is
    // refused with the full list of rates.
    if (!n || std::find(std::begin(link::kSettableRates), std::end(link::kSettableRates),
                        static_cast<std::uint32_t>(*n)) == std::end(link::kSettableRates)) {
      error = Quoted(item) + ": not a rate the port can be set to (" + RateList() + ", or all)";
      return std::nullopt;
    }
    AddOnce(rates, static_cast<std::uint32_t>(*n));
  }
  return rates;
}

std::optional<std::vector<std::string_view>> ParseFormats(std::string_view text,
                                                          std::string& error) {
  const auto& known = session::kLineFormats;
  // Formats match the table's text exactly, so the case must be the same: "n_81" is refused.
  if (text == "all") return std::vector<std::string_view>(known.begin(), known.end());
  const auto items = Items(text, error);
  if (!items) {
    error = "line formats: " + error;
    return std::nullopt;
  }
  std::vector<std::string_view> formats;
  for (std::string_view item : *items) {
    const auto it = std::find(known.begin(), known.end(), item);
    if (it == known.end()) {
      error = Quoted(item) + ": not a line format (" + FormatList() + ", or all)";
      return std::nullopt;
    }
    AddOnce(formats, *it);  // the table's own text, which outlives the typed one
  }
  return formats;
}

// There is no "all" here. The list order is the search order, so "modbus,seven-byte" tries MODBUS
// first.
std::optional<std::vector<Protocol>> ParseProtocols(std::string_view text, std::string& error) {
  const auto items = Items(text, error);
  if (!items) {
    error = "protocols: " + error;
    return std::nullopt;
  }
  std::vector<Protocol> protocols;
  for (std::string_view item : *items) {
    bool known = false;
    // The item is compared with both protocols' machine labels; known stays false only if neither
    // matches.
    for (Protocol p : {Protocol::kSevenByte, Protocol::kModbus}) {
      if (item == protocol::MachineLabel(p)) {
        AddOnce(protocols, p);
        known = true;
      }
    }
    if (!known) {
      error = Quoted(item) + ": not a protocol (seven-byte, modbus)";
      return std::nullopt;
    }
  }
  return protocols;
}

// The parse starts from base, and each item overwrites only its own protocol's fields, so later
// items win. "3:10,4:20" leaves function 4 at address 20, and the seven-byte register is left as
// base had it.
std::optional<Probe> ParseProbe(std::string_view text, std::string& error, Probe base) {
  const auto items = Items(text, error);
  if (!items) {
    error = "probe: " + error;
    return std::nullopt;
  }
  Probe probe = base;
  for (std::string_view item : *items) {
    // Only the first colon splits the item: "R:1:2" has the argument "1:2", which is no number and
    // is refused. An item without a colon is all head, and hasArgument is false.
    const std::size_t colon = item.find(':');
    const std::string_view head = item.substr(0, colon);
    const bool hasArgument = colon != std::string_view::npos;
    const std::string_view argument = hasArgument ? item.substr(colon + 1) : std::string_view{};
    // fail records the reason and returns std::nullopt, which becomes an empty optional<Probe> at
    // each return that uses it.
    const auto fail = [&](const std::string& why) {
      error = Quoted(item) + ": " + why;
      return std::nullopt;
    };
    // One reader serves both the seven-byte register and the MODBUS address, each limited to
    // 0..65535.
    const auto address = [&]() { return Number(argument, 0xFFFF); };
    if (head == "R") {
      if (!hasArgument) {
        // "R" alone restores the register of a fresh Probe, not the one in base.
        probe.sevenByteRegister = Probe{}.sevenByteRegister;
        continue;
      }
      const auto reg = address();
      if (!reg) return fail("the register is a number from 0 to 65535");
      probe.sevenByteRegister = static_cast<std::uint16_t>(*reg);
    } else if (head == "3" || head == "4") {
      std::uint32_t at = 0;
      if (hasArgument) {
        const auto a = address();
        if (!a) return fail("the address is a number from 0 to 65535");
        at = *a;
      }
      // "3" or "4" alone sets the address to 0, not to base's address.
      probe.modbusFunction = head == "3" ? protocol::kMbReadHolding : protocol::kMbReadInput;
      probe.modbusAddress = static_cast<std::uint16_t>(at);
    } else if (head == "17") {
      if (hasArgument) return fail("function 17 takes no address");
      // Function 17 uses no address, and zeroing it makes any two function-17 probes with the same
      // register compare equal.
      probe.modbusFunction = protocol::kMbReportServerId;
      probe.modbusAddress = 0;
    } else {
      return fail("not a probe (R:REGISTER, 3:ADDRESS, 4:ADDRESS or 17)");
    }
  }
  return probe;
}

// Writes both protocols' parts in the form ParseProbe reads: the defaults give "R:128,3:0", and
// function 17 gives "R:128,17". Parsing the text of a probe that ParseProbe made gives the same
// probe back.
std::string ProbeText(const Probe& probe) {
  std::string text = "R:" + std::to_string(probe.sevenByteRegister) + ",";
  if (probe.modbusFunction == protocol::kMbReportServerId) return text + "17";
  return text + std::to_string(probe.modbusFunction) + ":" + std::to_string(probe.modbusAddress);
}

}  // namespace pelk::find
