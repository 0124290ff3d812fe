// SPDX-License-Identifier: GPL-3.0-or-later
// The frames heard, as a Qt table over the listener's store. Rows map to
// the store's indices, so no entry is copied; new frames and the ones the
// cap drops reach the view in batches, never one layout per frame, which
// keeps a line polled back to back at 115200 baud cheap to show.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "app/monitor/frame_store.h"

namespace pelk::monitor_window {

class FramesModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kTime,
    kDirection,
    kStation,
    kFunction,
    kAddress,
    kCount,
    kValues,
    kTurnaround,
    kOutcome,
    kBytes,
    kColumnCount
  };
  using Filter = std::function<bool(const monitor::Entry&)>;
  // How long new frames wait before they reach the view.
  static constexpr int kBatchMs = 100;
  // Longer runs are cut in the table (the tooltip and a copy hold them whole).
  static constexpr std::size_t kShownBytes = 48;
  static constexpr std::size_t kShownValues = 16;

  // The store must outlive the model.
  explicit FramesModel(const FrameStore& store, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // The store has more (or fewer) frames: the view hears of them at the end
  // of the batch.
  void StoreChanged();
  // Brings the rows up to date now instead of at the end of the batch.
  void Sync();
  // Shows only the frames the filter accepts; an empty filter accepts all.
  void SetFilter(Filter filter);

  const Frame* FrameAt(int row) const;
  // A cell's text; whole gives the full local time, every value and byte.
  static QString CellText(const Frame& frame, int column, bool whole);
  // The rows, one line each, columns separated by tabs, everything whole.
  QString RowsText(std::vector<int> rows) const;

 signals:
  // After a batch, a new filter or a clear.
  void rowsUpdated();

 private:
  bool Accepts(const monitor::Entry& e) const { return !filter_ || filter_(e); }

  const FrameStore& store_;
  Filter filter_;
  std::deque<std::uint64_t> rows_;  // the rows' store indices, ascending
  std::uint64_t scanned_ = 0;       // frames from here on are not looked at yet
  QTimer batch_;
  QFont bytesFont_;
};

}  // namespace pelk::monitor_window
