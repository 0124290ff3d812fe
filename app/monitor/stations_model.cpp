// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/stations_model.h"

#include <tuple>

#include "app/monitor/frame_texts.h"

namespace pelk::monitor_window {

namespace {

// A turnaround not yet measured shows an empty cell rather than a zero, which would read as a real
// time.
QString Optional(const std::optional<double>& ms) {
  return ms ? MsText(*ms) : QString();
}

}  // namespace

// The constructor calls Refresh so the table starts with every station already heard. The model
// keeps only a reference, hence the lifetime rule.
StationsModel::StationsModel(const monitor::Stations& stations, QObject* parent)
    : SortedTableModel(parent), stations_(stations) {
  Refresh();
}

int StationsModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// The function is static because, unlike the registers' Age, no cell here depends on the clock:
// the text comes from the row alone.
QString StationsModel::CellText(const monitor::StationRow& r, int column) {
  switch (column) {
    case kProtocol: {
      const std::string_view name = protocol::RecordLabel(r.protocol);
      return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    case kStation:
      return QString::number(r.station);
    case kFunction:
      // The protocol is passed along with the code, because the same number can name different
      // functions under different protocols.
      return FunctionText(r.protocol, r.function);
    case kRequests:
      return QString::number(r.requests);
    case kReplies:
      return QString::number(r.replies);
    case kNoReply:
      return QString::number(r.noReply);
    case kExceptions:
      return QString::number(r.exceptions);
    case kBadChecks:
      return QString::number(r.badChecks);
    case kWithoutRequest:
      return QString::number(r.withoutRequest);
    case kLow:
      return Optional(r.turnaroundLowMs);
    case kMedian:
      return Optional(r.turnaroundMedianMs);
    case kHigh:
      return Optional(r.turnaroundHighMs);
    case kPolls:
      // The poll rate shows one decimal, so 4 reads "4.0". It is blank until a rate exists.
      return r.pollsPerSecond ? QString::number(*r.pollsPerSecond, 'f', 1) : QString();
    default:
      return QString();
  }
}

QVariant StationsModel::data(const QModelIndex& index, int role) const {
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows().size()) return {};
  const monitor::StationRow& r = rows()[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return CellText(r, index.column());
    case Qt::TextAlignmentRole:
      // Every column from Station on is right-aligned, since they are numbers, except Function,
      // which is text. Protocol falls below kStation and stays left-aligned.
      if (index.column() >= kStation && index.column() != kFunction) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    default:
      return {};
  }
}

QVariant StationsModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles are indexed by Column; a new column needs its title here in the same place.
  static const char* const kTitles[kColumnCount] = {
      "Protocol",    "Station",      "Function",   "Requests",        "Replies",
      "No reply",    "Exceptions",   "Bad checks", "Without request", "Lowest (ms)",
      "Median (ms)", "Highest (ms)", "Polls/s"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString(kTitles[section]);
}

void StationsModel::Refresh() {
  // The key is protocol, station and function, and Rows() must come in that order. Counters and
  // turnaround that change under an existing key update in place through dataChanged. A new
  // station or function is inserted at its sorted place.
  Update(stations_.Rows(), [](const monitor::StationRow& a, const monitor::StationRow& b) {
    return std::tie(a.protocol, a.station, a.function) <
           std::tie(b.protocol, b.station, b.function);
  });
}

}  // namespace pelk::monitor_window
