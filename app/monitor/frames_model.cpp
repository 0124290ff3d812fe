// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/monitor/frames_model.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <algorithm>

#include "app/monitor/frame_texts.h"
#include "protocol/frames.h"
#include "text/csv.h"
#include "traffic/writers.h"

namespace pelk::monitor_window {

namespace {

// Translucent tints over the view's own base colour, as the traffic
// window's: readable on light and dark palettes alike.
QVariant Tint(const monitor::Entry& e) {
  using traffic::Outcome;
  // Ok and not-awaited rows keep the view's background. No reply is amber and noise grey, and
  // every other outcome falls to the red tint.
  switch (e.outcome) {
    case Outcome::kOk:
    case Outcome::kNotAwaited:
      return QVariant();
    case Outcome::kNoReply:
      return QBrush(QColor(230, 160, 0, 80));
    case Outcome::kNoise:
      return QBrush(QColor(128, 128, 128, 60));
    default:
      return QBrush(QColor(230, 40, 40, 80));
  }
}

}  // namespace

// scanned_ starts at the store's oldest index, so the Sync at the end of construction takes in
// every frame already kept. The single-shot batch timer later gathers StoreChanged calls into one
// Sync.
FramesModel::FramesModel(const FrameStore& store, QObject* parent)
    : QAbstractTableModel(parent),
      store_(store),
      scanned_(store.firstIndex()),
      bytesFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
  batch_.setSingleShot(true);
  batch_.setInterval(kBatchMs);
  connect(&batch_, &QTimer::timeout, this, &FramesModel::Sync);
  Sync();
}

int FramesModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(rows_.size());
}

int FramesModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// Gives nullptr both for a row out of range and for a row whose store index has since been dropped
// or cleared.
const Frame* FramesModel::FrameAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= rows_.size()) return nullptr;
  return store_.Find(rows_[static_cast<std::size_t>(row)]);
}

// whole switches the time to the full local ISO form and lifts the cut on values and bytes by
// passing size_t(-1).
QString FramesModel::CellText(const Frame& f, int column, bool whole) {
  const monitor::Entry& e = f.entry;
  switch (column) {
    case kTime:
      return QString::fromStdString(whole ? text::LocalIsoTime(f.wall)
                                          : traffic::LocalClockText(f.wall));
    case kDirection:
      return DirectionText(e);
    case kStation:
      return e.kind == monitor::Kind::kNoise ? QString() : QString::number(e.station);
    case kFunction:
      return FunctionText(e);
    case kAddress:
      return e.address ? QString::number(*e.address) : QString();
    case kCount:
      return e.count ? QString::number(*e.count) : QString();
    case kValues:
      return ValuesText(e, whole ? std::size_t(-1) : kShownValues);
    case kTurnaround:
      return TurnaroundText(e, whole);
    case kOutcome:
      return OutcomeText(e);
    case kBytes:
      return BytesText(e.bytes, whole ? std::size_t(-1) : kShownBytes);
    default:
      return QString();
  }
}

QVariant FramesModel::data(const QModelIndex& index, int role) const {
  const Frame* f = FrameAt(index.row());
  if (f == nullptr) return QVariant();  // dropped since the last batch; gone with the next
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(*f, column, false);
    case Qt::ToolTipRole:
      // Only the columns that can be cut or shortened in the table carry a tooltip; it holds their
      // whole text.
      if (column == kTime || column == kValues || column == kBytes || column == kTurnaround) {
        return CellText(*f, column, true);
      }
      if (column == kOutcome && !f->entry.meaning.empty()) {
        return QString::fromStdString(f->entry.meaning);
      }
      return QVariant();
    case Qt::BackgroundRole:
      return Tint(f->entry);
    case Qt::FontRole:
      return column == kBytes ? QVariant(bytesFont_) : QVariant();
    case Qt::TextAlignmentRole:
      if (column == kStation || column == kAddress || column == kCount || column == kTurnaround) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant FramesModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kTitles[kColumnCount] = {
      "Time",  "Direction", "Station",         "Function", "Address",
      "Count", "Values",    "Turnaround (ms)", "Outcome",  "Bytes"};
  if (section < 0 || section >= kColumnCount) return QVariant();
  return QString(kTitles[section]);
}

// The timer is started only when idle, so the first change of a batch fixes when it ends. Later
// changes never push the Sync back, and a steady stream still shows every kBatchMs.
void FramesModel::StoreChanged() {
  // The only work per turn of the listener: the batch collects the rest.
  if (!batch_.isActive()) batch_.start();
}

// Rebuilds every row under a full model reset. The pending batch is stopped because afterwards the
// rows cover the store up to nextIndex.
void FramesModel::SetFilter(Filter filter) {
  batch_.stop();
  beginResetModel();
  filter_ = std::move(filter);
  rows_.clear();
  // Find cannot return nullptr here, because i stays within firstIndex and nextIndex.
  for (std::uint64_t i = store_.firstIndex(); i < store_.nextIndex(); ++i) {
    if (Accepts(store_.Find(i)->entry)) rows_.push_back(i);
  }
  scanned_ = store_.nextIndex();
  endResetModel();
  emit rowsUpdated();
}

// Drops are handled before new frames, so the removal range counts from row 0 over rows that are
// all older than any row inserted.
void FramesModel::Sync() {
  batch_.stop();
  // Rows whose frames the cap (or a clear) has dropped leave from the top.
  const auto kept = std::lower_bound(rows_.begin(), rows_.end(), store_.firstIndex());
  if (kept != rows_.begin()) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(kept - rows_.begin()) - 1);
    rows_.erase(rows_.begin(), kept);
    endRemoveRows();
  }
  std::vector<std::uint64_t> fresh;
  // When the cap has dropped frames past scanned_ that were never scanned, the scan starts at
  // firstIndex, so Find never sees a dropped index.
  for (std::uint64_t i = std::max(scanned_, store_.firstIndex()); i < store_.nextIndex(); ++i) {
    if (Accepts(store_.Find(i)->entry)) fresh.push_back(i);
  }
  scanned_ = store_.nextIndex();
  if (!fresh.empty()) {
    const int first = static_cast<int>(rows_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(fresh.size()) - 1);
    rows_.insert(rows_.end(), fresh.begin(), fresh.end());
    endInsertRows();
  }
  emit rowsUpdated();
}

// The rows are sorted, so the copied lines follow the table's order whatever order they were
// selected in. Rows whose frames are gone are skipped.
QString FramesModel::RowsText(std::vector<int> rows) const {
  std::sort(rows.begin(), rows.end());
  QString out;
  for (int row : rows) {
    const Frame* f = FrameAt(row);
    if (f == nullptr) continue;
    for (int c = 0; c < kColumnCount; ++c) {
      if (c > 0) out += '\t';
      out += CellText(*f, c, true);
    }
    out += '\n';
  }
  return out;
}

}  // namespace pelk::monitor_window
