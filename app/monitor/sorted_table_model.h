// SPDX-License-Identifier: GPL-3.0-or-later
// A table of rows kept in a key order, whose keys are only ever added (a
// station heard for the first time, a register first seen) until the whole
// table is cleared: an update inserts the new rows where they belong and
// tells the views of changed cells, so that the rows a view shows, and
// the operator's selection, stay put while the line goes on.
#pragma once

#include <QAbstractTableModel>
#include <cstddef>
#include <vector>

namespace pelk::monitor_window {

template <class Row>
class SortedTableModel : public QAbstractTableModel {
 public:
  using QAbstractTableModel::QAbstractTableModel;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override {
    return parent.isValid() ? 0 : static_cast<int>(rows_.size());
  }
  const std::vector<Row>& rows() const { return rows_; }

 protected:
  // fresh is in the order of less.
  template <class Less>
  void Update(std::vector<Row> fresh, Less less) {
    const auto same = [&less](const Row& a, const Row& b) { return !less(a, b) && !less(b, a); };
    std::size_t i = 0;
    bool lost = fresh.size() < rows_.size();
    for (std::size_t j = 0; j < fresh.size() && !lost;) {
      if (i < rows_.size() && same(rows_[i], fresh[j])) {
        rows_[i++] = std::move(fresh[j++]);
        continue;
      }
      if (i < rows_.size() && less(rows_[i], fresh[j])) {
        lost = true;  // a key went: only a clear does that
        break;
      }
      std::size_t k = j;
      while (k < fresh.size() && (i >= rows_.size() || less(fresh[k], rows_[i]))) ++k;
      const int at = static_cast<int>(i);
      beginInsertRows(QModelIndex(), at, at + static_cast<int>(k - j) - 1);
      rows_.insert(rows_.begin() + static_cast<std::ptrdiff_t>(i),
                   std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(j)),
                   std::make_move_iterator(fresh.begin() + static_cast<std::ptrdiff_t>(k)));
      endInsertRows();
      i += k - j;
      j = k;
    }
    if (lost || i != rows_.size()) {
      beginResetModel();
      rows_ = std::move(fresh);
      endResetModel();
      return;
    }
    if (!rows_.empty()) {
      emit dataChanged(index(0, 0), index(static_cast<int>(rows_.size()) - 1, columnCount() - 1));
    }
  }

 private:
  std::vector<Row> rows_;
};

}  // namespace pelk::monitor_window
