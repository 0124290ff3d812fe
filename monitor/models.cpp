// SPDX-License-Identifier: GPL-3.0-or-later
#include "monitor/models.h"

namespace pelk::monitor {

void Stations::Add(const Entry&) {}
void Stations::Clear() {
  rows_.clear();
}
std::vector<StationRow> Stations::Rows() const {
  return {};
}
std::optional<StationRow> Stations::Find(protocol::Protocol, std::uint8_t, std::uint8_t) const {
  return std::nullopt;
}

void RegistersSeen::Add(const Entry&) {}
void RegistersSeen::Clear() {
  values_.clear();
}
std::vector<SeenValue> RegistersSeen::Rows() const {
  return {};
}
std::optional<SeenValue> RegistersSeen::Find(std::uint8_t, Table, std::uint16_t) const {
  return std::nullopt;
}

std::optional<Table> TableOf(const Entry&) {
  return std::nullopt;
}

}  // namespace pelk::monitor
