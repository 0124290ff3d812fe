// SPDX-License-Identifier: GPL-3.0-or-later
// The registers seen: every value the traffic carried, per station, table
// and address, with its age, from the monitor's RegistersSeen. A selected
// row becomes a watch row for a closer look once the line is free.
#pragma once

#include <cstdint>
#include <functional>
#include <vector>

#include "app/monitor/sorted_table_model.h"
#include "monitor/models.h"
#include "watch/row.h"

namespace pelk::monitor_window {

class RegistersModel : public SortedTableModel<monitor::SeenValue> {
  Q_OBJECT

 public:
  enum Column { kProtocol, kStation, kTable, kAddress, kValue, kHex, kAge, kColumnCount };

  // The registers must outlive the model; nowUs: the listener's clock, for
  // the ages.
  RegistersModel(const monitor::RegistersSeen& registers, std::function<std::int64_t()> nowUs,
                 QObject* parent = nullptr);

  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  QString CellText(const monitor::SeenValue& value, int column) const;
  // Takes what the registers say now.
  void Refresh();

  // The watch row that reads the value again: station, the table's read
  // function, address; u16 for a register, bit for a coil or input (the
  // watch reads bits only as such).
  static watch::Row WatchRow(const monitor::SeenValue& value);
  std::vector<watch::Row> WatchRows(std::vector<int> rows) const;

 private:
  const monitor::RegistersSeen& registers_;
  std::function<std::int64_t()> nowUs_;
};

}  // namespace pelk::monitor_window
