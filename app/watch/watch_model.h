// SPDX-License-Identifier: GPL-3.0-or-later
// The watch list as a table: one row per watched value, its definition in
// the first columns (edited in place) and what the poller last read of it in
// the others. The rows and their states live in the poller; the model shows
// them and hands edits back to it.
#pragma once

#include <QAbstractTableModel>
#include <QString>
#include <array>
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
    kLength,  // a string's registers; empty and not edited for the other types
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
  // What the poller read changed: tells the views the cells whose text (or
  // a row's tint) moved since last told, and only those, so that a view
  // repaints only them: a cycle changes the counts of every row, but the
  // definitions and most values stay.
  void Refresh();

  // The texts of a cell's fixed choices (protocol, function, type, the
  // orders of the row's type); empty for a free field.
  static QStringList Choices(const watch::Row& row, int column);
  // The Decimals cell of a row that gives none, whose value shows as many
  // places as it needs: "auto". setData takes it, or an empty text, for none.
  static QString AutoDecimals();
  // The tint of an invalid row: the palette's base towards red.
  static QColor InvalidTint();

 private:
  // The columns a reading changes, kValue to kCounts.
  static constexpr int kReadings = kColumns - kValue;
  // What a row showed when last told to the views.
  struct Shown {
    bool polled = false;                   // the tint and tool tip of every column
    std::array<QString, kReadings> texts;  // of the reading columns
  };

  watch::Poller& poller_;
  std::function<std::uint32_t()> now_;
  // By row; empty (or a row not there yet) after the list changed: such
  // rows are told whole at the next Refresh.
  std::vector<std::optional<Shown>> shown_;
};

}  // namespace pelk::watch_window
