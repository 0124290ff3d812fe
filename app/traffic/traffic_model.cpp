// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/traffic/traffic_model.h"

#include <QBrush>
#include <QColor>
#include <QFontDatabase>
#include <algorithm>

#include "protocol/frames.h"
#include "protocol/names.h"
#include "text/csv.h"
#include "traffic/writers.h"

namespace traffic = pelk::traffic;

namespace {

// whole is set for tooltips and copies, which need every byte. Cells show only the first
// kShownBytes and then a count of the rest: a frame 10 bytes longer than that limit ends in "…
// (+10 bytes)".
QString Hex(std::span<const std::uint8_t> bytes, bool whole) {
  if (whole || bytes.size() <= TrafficModel::kShownBytes) {
    return QString::fromStdString(pelk::protocol::BytesToHex(bytes));
  }
  const std::size_t more = bytes.size() - TrafficModel::kShownBytes;
  return QString::fromStdString(
             pelk::protocol::BytesToHex(bytes.first(TrafficModel::kShownBytes))) +
         QString(" … (+%1 bytes)").arg(more);
}

// Translucent tints over the view's own base colour, so the palette's text
// colour stays readable on light and dark palettes alike.
QBrush Tint(const traffic::Entry& e) {
  if (traffic::IsFailure(e)) {
    // A missing reply is amber. Any other failure, including a failed event, is red. Other events
    // are blue, and ordinary frames get no brush, which data turns into an empty variant.
    if (!e.isEvent && e.outcome == traffic::Outcome::kNoReply) return QColor(230, 160, 0, 80);
    return QColor(230, 40, 40, 80);
  }
  if (e.isEvent) return QColor(60, 130, 230, 45);
  return QBrush();
}

}  // namespace

// scanned_ starts at the oldest kept entry, so the Sync at the end of the constructor takes in
// everything the record already holds. After that the model hears of new entries as a listener.
TrafficModel::TrafficModel(traffic::Record& record, QObject* parent)
    : QAbstractTableModel(parent),
      record_(record),
      scanned_(record.firstSeq()),
      bytesFont_(QFontDatabase::systemFont(QFontDatabase::FixedFont)) {
  batch_.setSingleShot(true);
  batch_.setInterval(kBatchMs);
  connect(&batch_, &QTimer::timeout, this, &TrafficModel::Sync);
  record_.AddListener(this);
  Sync();
}

// The model leaves the record's listeners, so the record never calls a destroyed model.
TrafficModel::~TrafficModel() {
  record_.RemoveListener(this);
}

int TrafficModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(seqs_.size());
}

int TrafficModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumnCount;
}

// Rows hold sequence numbers, not entries. Each lookup goes back to the record and yields null for
// a bad row or an entry the record no longer finds.
const traffic::Entry* TrafficModel::EntryAt(int row) const {
  if (row < 0 || static_cast<std::size_t>(row) >= seqs_.size()) return nullptr;
  return record_.Find(seqs_[static_cast<std::size_t>(row)]);
}

QString TrafficModel::CellText(const traffic::Entry& e, int column, bool whole) {
  switch (column) {
    case kTime:
      // The full ISO time goes to tooltips and copies; the cell shows the shorter local clock.
      return QString::fromStdString(whole ? pelk::text::LocalIsoTime(e.wall)
                                          : traffic::LocalClockText(e.wall));
    case kElapsed:
      return e.elapsedMs ? QString::fromStdString(traffic::SecondsText(*e.elapsedMs)) : QString();
    case kProtocol: {
      if (e.isEvent) return QString();
      const std::string_view name = pelk::protocol::RecordLabel(e.protocol);
      const QString label = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
      // Heard on a line another master drives, not sent: as the CSV has it.
      return e.heard ? label + QStringLiteral(" heard") : label;
    }
    case kRequest:
      return Hex(e.request(), whole);
    case kReply:
      return Hex(e.reply(), whole);
    case kOutcome:
      return QString::fromStdString(traffic::OutcomeText(e));
    case kResponse:
      return e.responseMs ? QString::number(*e.responseMs) : QString();
    case kMeaning:
      return QString::fromStdString(traffic::OneLine(e.meaning));
    default:
      return QString();
  }
}

QVariant TrafficModel::data(const QModelIndex& index, int role) const {
  const traffic::Entry* e = EntryAt(index.row());
  if (e == nullptr) return QVariant();  // dropped since the last batch; gone with the next
  const int column = index.column();
  switch (role) {
    case Qt::DisplayRole:
      return CellText(*e, column, false);
    case Qt::ToolTipRole:
      // Tooltips exist only for the columns whose cell text can be shortened: the time and the two
      // byte columns.
      if (column == kTime || column == kRequest || column == kReply) {
        return CellText(*e, column, true);
      }
      return QVariant();
    case Qt::BackgroundRole: {
      const QBrush tint = Tint(*e);
      return tint.style() == Qt::NoBrush ? QVariant() : QVariant(tint);
    }
    case Qt::FontRole:
      // The byte columns use the system's fixed-width font, so hex digits line up from row to row.
      return column == kRequest || column == kReply ? QVariant(bytesFont_) : QVariant();
    case Qt::TextAlignmentRole:
      if (column == kElapsed || column == kResponse) {
        return QVariant(Qt::AlignRight | Qt::AlignVCenter);
      }
      return QVariant();
    default:
      return QVariant();
  }
}

QVariant TrafficModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (orientation != Qt::Horizontal || role != Qt::DisplayRole) return QVariant();
  static const char* const kTitles[kColumnCount] = {"Time",  "Elapsed", "Protocol",      "Request",
                                                    "Reply", "Outcome", "Response (ms)", "Meaning"};
  if (section < 0 || section >= kColumnCount) return QVariant();
  return QString(kTitles[section]);
}

// The timer is started only when it is idle, so a burst of entries within kBatchMs costs a single
// Sync.
void TrafficModel::EntryAppended(const traffic::Entry&) {
  // The only work per entry: the batch collects the rest.
  if (!batch_.isActive()) batch_.start();
}

// After the reset, scanned_ moves to nextSeq, so entries from before the clear are never scanned
// into rows again.
void TrafficModel::RecordCleared() {
  batch_.stop();
  beginResetModel();
  seqs_.clear();
  scanned_ = record_.nextSeq();
  endResetModel();
  emit rowsUpdated();
}

// A new filter rebuilds the rows from every entry kept. The pending batch is stopped because this
// scan already covers anything it would have added.
void TrafficModel::SetFilter(Filter filter) {
  batch_.stop();
  beginResetModel();
  filter_ = std::move(filter);
  seqs_.clear();
  for (std::uint64_t s = record_.firstSeq(); s < record_.nextSeq(); ++s) {
    if (Accepts(*record_.Find(s))) seqs_.push_back(s);
  }
  scanned_ = record_.nextSeq();
  endResetModel();
  emit rowsUpdated();
}

void TrafficModel::Sync() {
  batch_.stop();
  // Rows whose entries the cap has dropped leave from the top.
  const auto kept = std::lower_bound(seqs_.begin(), seqs_.end(), record_.firstSeq());
  if (kept != seqs_.begin()) {
    beginRemoveRows(QModelIndex(), 0, static_cast<int>(kept - seqs_.begin()) - 1);
    seqs_.erase(seqs_.begin(), kept);
    endRemoveRows();
  }
  std::vector<std::uint64_t> fresh;
  // Starting at the larger of scanned_ and firstSeq skips entries that were appended and then
  // dropped between two batches. New matches are always appended at the bottom.
  for (std::uint64_t s = std::max(scanned_, record_.firstSeq()); s < record_.nextSeq(); ++s) {
    if (Accepts(*record_.Find(s))) fresh.push_back(s);
  }
  scanned_ = record_.nextSeq();
  if (!fresh.empty()) {
    const int first = static_cast<int>(seqs_.size());
    beginInsertRows(QModelIndex(), first, first + static_cast<int>(fresh.size()) - 1);
    seqs_.insert(seqs_.end(), fresh.begin(), fresh.end());
    endInsertRows();
  }
  // rowsUpdated is emitted even when no row changed.
  emit rowsUpdated();
}

// rows is a sorted copy, so the text follows table order. Each row is copied in full, with its
// cells separated by tabs and a newline at the end. Rows whose entry is gone are left out.
QString TrafficModel::RowsText(std::vector<int> rows) const {
  std::sort(rows.begin(), rows.end());
  QString text;
  for (int row : rows) {
    const traffic::Entry* e = EntryAt(row);
    if (e == nullptr) continue;
    for (int c = 0; c < kColumnCount; ++c) {
      if (c > 0) text += '\t';
      text += CellText(*e, c, true);
    }
    text += '\n';
  }
  return text;
}
