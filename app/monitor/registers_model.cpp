// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/registers_model.h"

#include <algorithm>
#include <tuple>

#include "app/monitor/frame_texts.h"

namespace pelk::monitor_window {

// The constructor calls Refresh, so the table already holds every value the registers carry.
// nowUs_ is read only when an Age cell is drawn. Each Refresh marks every cell changed, so the
// ages move at each refresh even where no value did.
RegistersModel::RegistersModel(const monitor::RegistersSeen& registers,
                               std::function<std::int64_t()> nowUs, QObject* parent)
    : SortedTableModel(parent), registers_(registers), nowUs_(std::move(nowUs)) {
  Refresh();
}

int RegistersModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

QString RegistersModel::CellText(const monitor::SeenValue& v, int column) const {
  switch (column) {
    case kProtocol: {
      const std::string_view name = protocol::RecordLabel(v.protocol);
      return QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
    }
    case kStation:
      return QString::number(v.station);
    case kTable:
      return TableText(v.table);
    case kAddress:
      return QString::number(v.address);
    case kValue:
      return QString::number(v.value);
    case kHex:
      // The value is padded with zeros to at least four hex digits: 10 gives "0x000a", and 4660
      // gives "0x1234".
      return QStringLiteral("0x%1").arg(v.value, 4, 16, QChar('0'));
    case kAge: {
      // Whole seconds under a minute read at a glance; tenths say it is alive.
      const double s = std::max<std::int64_t>(0, nowUs_() - v.seenUs) / 1e6;
      return QString::number(s, 'f', 1) + QStringLiteral(" s");
    }
    default:
      return QString();
  }
}

QVariant RegistersModel::data(const QModelIndex& index, int role) const {
  // An index past the rows held, or an invalid one, gets an empty variant, so the view draws
  // nothing there.
  if (!index.isValid() || static_cast<std::size_t>(index.row()) >= rows().size()) return {};
  const monitor::SeenValue& v = rows()[static_cast<std::size_t>(index.row())];
  switch (role) {
    case Qt::DisplayRole:
      return CellText(v, index.column());
    case Qt::TextAlignmentRole:
      // Station, Address, Value and Age are right-aligned. Protocol, Table and Hex take the view's
      // default alignment.
      if (index.column() == kStation || index.column() == kAddress || index.column() == kValue ||
          index.column() == kAge) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return {};
    default:
      return {};
  }
}

QVariant RegistersModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return {};
  // The titles are indexed by Column, so their order must follow the enum.
  static const char* const kTitles[kColumnCount] = {"Protocol", "Station", "Table", "Address",
                                                    "Value",    "Hex",     "Age"};
  if (section < 0 || section >= kColumnCount) return {};
  return QString(kTitles[section]);
}

void RegistersModel::Refresh() {
  // The key is protocol, station, table and address, and Rows() must already be in that order, as
  // Update requires. A key already shown keeps its row and takes the new value in place. A new key
  // is inserted where it sorts, so the selection stays on its rows.
  Update(registers_.Rows(), [](const monitor::SeenValue& a, const monitor::SeenValue& b) {
    return std::tie(a.protocol, a.station, a.table, a.address) <
           std::tie(b.protocol, b.station, b.table, b.address);
  });
}

// Every row starts as u16. The bit tables (coils with function 1, discrete inputs with 2) change
// it to bit. Input registers read with 4 and holding registers with 3.
watch::Row RegistersModel::WatchRow(const monitor::SeenValue& v) {
  watch::Row row;
  row.station = v.station;
  row.protocol = v.protocol;
  row.address = v.address;
  row.type = watch::Type::kU16;
  switch (v.table) {
    case monitor::Table::kCoils:
      row.function = 1;
      row.type = watch::Type::kBit;
      break;
    case monitor::Table::kDiscreteInputs:
      row.function = 2;
      row.type = watch::Type::kBit;
      break;
    case monitor::Table::kInputRegisters:
      row.function = 4;
      break;
    case monitor::Table::kHoldingRegisters:
      row.function = 3;
      break;
    // The seven-byte table has no numbered function. It reads through watch::kSevenByteRead and
    // stays u16.
    case monitor::Table::kSevenByte:
      row.function = watch::kSevenByteRead;
      break;
  }
  return row;
}

// selected is taken by value and sorted, so the watch rows follow table order whatever order the
// rows were picked in. Indexes outside the table are skipped. With six rows, {5, 2, 9} gives rows
// 2 and 5. A duplicate index gives two identical watch rows.
std::vector<watch::Row> RegistersModel::WatchRows(std::vector<int> selected) const {
  std::sort(selected.begin(), selected.end());
  std::vector<watch::Row> out;
  for (int r : selected) {
    if (r >= 0 && static_cast<std::size_t>(r) < rows().size()) {
      out.push_back(WatchRow(rows()[static_cast<std::size_t>(r)]));
    }
  }
  return out;
}

}  // namespace pelk::monitor_window
