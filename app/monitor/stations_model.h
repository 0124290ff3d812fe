// SPDX-License-Identifier: GPL-3.0-or-later
// The stations heard: one row per station and function, with its requests,
// replies, no replies, exceptions, bad checks, turnaround (lowest, median,
// highest) and polls per second, from the monitor's Stations.
#pragma once

#include "app/monitor/sorted_table_model.h"
#include "monitor/models.h"

namespace pelk::monitor_window {

class StationsModel : public SortedTableModel<monitor::StationRow> {
  Q_OBJECT

 public:
  enum Column {
    kProtocol,
    kStation,
    kFunction,
    kRequests,
    kReplies,
    kNoReply,
    kExceptions,
    kBadChecks,
    kWithoutRequest,
    kLow,
    kMedian,
    kHigh,
    kPolls,
    kColumnCount
  };

  // The stations must outlive the model.
  explicit StationsModel(const monitor::Stations& stations, QObject* parent = nullptr);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  static QString CellText(const monitor::StationRow& row, int column);
  // Takes what the stations say now.
  void Refresh();

 private:
  const monitor::Stations& stations_;
};

}  // namespace pelk::monitor_window
