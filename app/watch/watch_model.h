// SPDX-License-Identifier: GPL-3.0-or-later
// The watch list as a table: one row per watched value, its definition in
// the first columns (edited in place) and what the poller last read of it in
// the others. The rows and their states live in the poller; the model shows
// them and hands edits back to it.
#pragma once

#include <QAbstractTableModel>
#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

#include "watch/poller.h"

namespace pelk::watch_window {

class WatchModel : public QAbstractTableModel {
  Q_OBJECT

 public:
  enum Column {
    kName,
    kStation,
    kProtocol,
    kFunction,
    kAddress,
    kType,
    kOrder,
    kScale,
    kOffset,
    kDecimals,
    kUnit,
    kValue,
    kRaw,
    kOutcome,
    kAge,
    kResponse,
    kCounts,
    kColumns
  };

  // now: the link clock's tick, for the age of each value.
  WatchModel(watch::Poller& poller, std::function<std::uint32_t()> now, QObject* parent = nullptr);

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;
  QVariant headerData(int section, Qt::Orientation orientation,
                      int role = Qt::DisplayRole) const override;
  Qt::ItemFlags flags(const QModelIndex& index) const override;
  bool setData(const QModelIndex& index, const QVariant& value, int role = Qt::EditRole) override;

  const std::vector<watch::Row>& rows() const { return poller_.rows(); }
  // Replaces the list (rows keep their states where they stay equal).
  void SetRows(std::vector<watch::Row> rows);
  void InsertRow(int at, const watch::Row& row);
  void RemoveRows(std::vector<int> rows);
  // Moves a row one place up (-1) or down (+1).
  void MoveRow(int row, int by);
  // What the poller read changed: the rows whose reading moved, and the
  // ages of all (they move with the clock). A view repaints only those.
  void Refresh();

  // The texts of a cell's fixed choices (protocol, function, type, order);
  // empty for a free field.
  static QStringList Choices(const watch::Row& row, int column);
  // The tint of an invalid row: the palette's base towards red.
  static QColor InvalidTint();

 private:
  // What a row's reading columns were made from when last told to the views.
  struct Shown {
    bool attempted = false;
    bool hasValue = false;
    std::optional<std::uint32_t> readAtMs, responseMs;
    traffic::Outcome outcome = traffic::Outcome::kOk;
    std::uint8_t exceptionCode = 0;
    std::uint64_t okCount = 0, failedCount = 0;
    std::size_t problems = 0;
    bool operator==(const Shown&) const = default;
  };
  static Shown ShownOf(const watch::RowState& state);

  watch::Poller& poller_;
  std::function<std::uint32_t()> now_;
  // By row; empty (or a row not there yet) after the list changed: such
  // rows are told at the next Refresh.
  std::vector<std::optional<Shown>> shown_;
};

}  // namespace pelk::watch_window
