// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic record as a Qt table. Rows map to the record's sequence
// numbers, so no entry is copied; new entries and the ones the cap drops
// reach the view in batches, never one layout per entry.
#pragma once

#include <QAbstractTableModel>
#include <QFont>
#include <QTimer>
#include <cstdint>
#include <deque>
#include <functional>
#include <vector>

#include "traffic/record.h"

class TrafficModel : public QAbstractTableModel, private pelk::traffic::RecordListener {
  Q_OBJECT

 public:
  enum Column {
    kTime,
    kElapsed,
    kProtocol,
    kRequest,
    kReply,
    kOutcome,
    kResponse,
    kMeaning,
    kColumnCount
  };
  using Filter = std::function<bool(const pelk::traffic::Entry&)>;
  // How long new entries wait before they reach the view.
  static constexpr int kBatchMs = 250;
  // Longer byte runs are cut in the table (the tooltip and a copy hold them whole).
  static constexpr std::size_t kShownBytes = 64;

  // The record must outlive the model.
  explicit TrafficModel(pelk::traffic::Record& record, QObject* parent = nullptr);
  ~TrafficModel() override;

  int rowCount(const QModelIndex& parent = QModelIndex()) const override;
  int columnCount(const QModelIndex& parent = QModelIndex()) const override;
  QVariant data(const QModelIndex& index, int role) const override;
  QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

  // Shows only the entries the filter accepts; an empty filter accepts all.
  void SetFilter(Filter filter);
  // Brings the rows up to date now instead of at the end of the batch.
  void Sync();

  // The entry behind a row, or nullptr once the record has dropped it.
  const pelk::traffic::Entry* EntryAt(int row) const;
  // A cell's text; whole gives the full local time and every byte.
  static QString CellText(const pelk::traffic::Entry& entry, int column, bool whole);
  // The rows, one line each, columns separated by tabs, everything whole.
  QString RowsText(std::vector<int> rows) const;

 signals:
  // After a batch, a new filter or a Clear.
  void rowsUpdated();

 private:
  void EntryAppended(const pelk::traffic::Entry& entry) override;
  void RecordCleared() override;
  bool Accepts(const pelk::traffic::Entry& entry) const { return !filter_ || filter_(entry); }

  pelk::traffic::Record& record_;
  Filter filter_;
  std::deque<std::uint64_t> seqs_;  // the rows' sequence numbers, ascending
  std::uint64_t scanned_ = 0;       // entries from here on are not looked at yet
  QTimer batch_;
  QFont bytesFont_;
};
