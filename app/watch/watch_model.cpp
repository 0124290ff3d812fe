// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/watch/watch_model.h"

#include <QApplication>
#include <QBrush>
#include <QPalette>
#include <algorithm>
#include <cmath>
#include <utility>

namespace pelk::watch_window {

using watch::Protocol;
using watch::Row;

namespace {

// Uses the view's length, so the view need not end in a null.
QString Q(std::string_view s) {
  return QString::fromUtf8(s.data(), static_cast<qsizetype>(s.size()));
}

// Scale and offset as typed: the shortest text that reads back the same.
QString NumberField(double v) {
  // 15 significant digits first, 17 only when 15 do not read back the same: 0.1 shows as "0.1",
  // not "0.10000000000000001".
  const QString s = QString::number(v, 'g', 15);
  return s.toDouble() == v ? s : QString::number(v, 'g', 17);
}

// A time not yet measured shows as "-".
QString Ms(const std::optional<std::uint32_t>& ms) {
  return ms ? QString::number(*ms) : QStringLiteral("-");
}

// The unit is chosen by size and the number truncated: 9999 gives "9999 ms", 10000 "10 s", 599999
// "599 s", 600000 "10 min".
QString AgeText(std::uint32_t ms) {
  if (ms < 10000) return QStringLiteral("%1 ms").arg(ms);
  if (ms < 600000) return QStringLiteral("%1 s").arg(ms / 1000);
  return QStringLiteral("%1 min").arg(ms / 60000);
}

// The text of a reading column (kValue to kCounts); now: the clock's tick.
QString ReadingText(const watch::RowState& s, int column, std::uint32_t now) {
  // Value and raw stay blank until a value has been read; response and counts stay blank until a
  // first attempt.
  switch (column) {
    case WatchModel::kValue:
      return s.hasValue ? Q(s.reading.text) : QString();
    case WatchModel::kRaw:
      return s.hasValue ? Q(s.reading.rawText) : QString();
    case WatchModel::kOutcome:
      return Q(watch::OutcomeText(s));
    case WatchModel::kAge: {
      const auto age = watch::AgeMs(s, now);
      return age ? AgeText(*age) : QString();
    }
    case WatchModel::kResponse:
      if (!s.attempted) return QString();
      // The three times in milliseconds, e.g. "12 / 9 / 30", with "-" for any not known.
      return QStringLiteral("%1 / %2 / %3").arg(Ms(s.responseMs), Ms(s.lowestMs), Ms(s.highestMs));
    case WatchModel::kCounts:
      if (!s.attempted) return QString();
      return QStringLiteral("%1 / %2").arg(s.okCount).arg(s.failedCount);
    default:
      return {};
  }
}

}  // namespace

// The rows and their states are read from the poller; now gives the clock tick the age column is
// measured against.
WatchModel::WatchModel(watch::Poller& poller, std::function<std::uint32_t()> now, QObject* parent)
    : QAbstractTableModel(parent), poller_(poller), now_(std::move(now)) {}

// A flat table: a valid parent has no children.
int WatchModel::rowCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : static_cast<int>(poller_.rows().size());
}

int WatchModel::columnCount(const QModelIndex& parent) const {
  return parent.isValid() ? 0 : kColumns;
}

QVariant WatchModel::headerData(int section, Qt::Orientation orientation, int role) const {
  if (role != Qt::DisplayRole) return {};
  // Rows are numbered from 1.
  if (orientation == Qt::Vertical) return section + 1;
  // In the order of the column constants; QT_TR_NOOP only marks each name, and tr translates it
  // when asked.
  static const char* const names[kColumns] = {
      QT_TR_NOOP("Name"),
      QT_TR_NOOP("Station"),
      QT_TR_NOOP("Protocol"),
      QT_TR_NOOP("Function"),
      QT_TR_NOOP("Address"),
      QT_TR_NOOP("Type"),
      QT_TR_NOOP("Order"),
      QT_TR_NOOP("Scale"),
      QT_TR_NOOP("Offset"),
      QT_TR_NOOP("Decimals"),
      QT_TR_NOOP("Unit"),
      QT_TR_NOOP("Length"),
      QT_TR_NOOP("Value"),
      QT_TR_NOOP("Raw"),
      QT_TR_NOOP("Outcome"),
      QT_TR_NOOP("Age"),
      QT_TR_NOOP("Response time (last / lowest / highest ms)"),
      QT_TR_NOOP("Counts (ok / failed)")};
  if (section < 0 || section >= kColumns) return {};
  return tr(names[section]);
}

Qt::ItemFlags WatchModel::flags(const QModelIndex& index) const {
  Qt::ItemFlags f = QAbstractTableModel::flags(index);
  // Every column up to kUnit is editable on every row; the length column only on string rows.
  if (index.isValid() && index.column() <= kUnit) f |= Qt::ItemIsEditable;
  // Only a string has a length to edit.
  if (index.isValid() && index.column() == kLength && index.row() < rowCount() &&
      poller_.rows()[static_cast<std::size_t>(index.row())].type == watch::Type::kString) {
    f |= Qt::ItemIsEditable;
  }
  return f;
}

// setData compares typed text with this same translated word, so the editor's auto text reads back
// as no decimals.
QString WatchModel::AutoDecimals() {
  return tr("auto");
}

// Each channel is 60% of the palette's base and 40% of the red: on a white base, (255*6 +
// 220*4)/10 = 241 red and (255*6 + 40*4)/10 = 169 green and blue, giving (241, 169, 169).
QColor WatchModel::InvalidTint() {
  const QColor base = QApplication::palette().color(QPalette::Base);
  const QColor red(220, 40, 40);
  return QColor((base.red() * 6 + red.red() * 4) / 10, (base.green() * 6 + red.green() * 4) / 10,
                (base.blue() * 6 + red.blue() * 4) / 10);
}

// Empty for a column without fixed choices; the delegate then picks another editor.
QStringList WatchModel::Choices(const Row& row, int column) {
  QStringList out;
  switch (column) {
    case kProtocol:
      out << Q(protocol::MachineLabel(Protocol::kModbus))
          << Q(protocol::MachineLabel(Protocol::kSevenByte));
      break;
    case kFunction:
      if (row.protocol == Protocol::kModbus) {
        // The seven-byte protocol offers only its two read letters; any other protocol gets the
        // four numbers.
        out << "1"
            << "2"
            << "3"
            << "4";
      } else {
        out << "R"
            << "r";
      }
      break;
    case kType:
      // The type enumerators from 0 through kString, each by its name.
      for (int t = 0; t <= static_cast<int>(watch::Type::kString); ++t) {
        out << Q(watch::TypeName(static_cast<watch::Type>(t)));
      }
      break;
    case kOrder:
      for (const watch::Order o : watch::OrdersOf(row.type)) out << Q(watch::OrderName(o));
      // A row loaded with an order its type does not take keeps it in sight.
      if (!watch::TakesOrder(row.type, row.order)) out << Q(watch::OrderName(row.order));
      break;
    default:
      break;
  }
  return out;
}

QVariant WatchModel::data(const QModelIndex& index, int role) const {
  // An invalid index, or a row past the poller's list, gives nothing.
  if (!index.isValid() || index.row() >= rowCount()) return {};
  const auto i = static_cast<std::size_t>(index.row());
  const Row& r = poller_.rows()[i];
  const watch::RowState& s = poller_.states()[i];
  // A row that is not polled is tinted across the whole row, and its tooltip lists the problems
  // that keep it out.
  if (role == Qt::BackgroundRole) {
    if (!s.polled()) return QBrush(InvalidTint());
    return {};
  }
  if (role == Qt::ToolTipRole) {
    if (!s.polled()) return Q(watch::ProblemsText(s.problems));
    return {};
  }
  // Name, unit, outcome and protocol are left-aligned; every other column, numbers mostly, is
  // right-aligned.
  if (role == Qt::TextAlignmentRole) {
    if (index.column() == kName || index.column() == kUnit || index.column() == kOutcome ||
        index.column() == kProtocol) {
      return QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    }
    return QVariant(Qt::AlignRight | Qt::AlignVCenter);
  }
  if (role != Qt::DisplayRole && role != Qt::EditRole) return {};
  switch (index.column()) {
    case kName:
      return Q(r.name);
    case kStation:
      // The edit role gives a number for the spin box and the display role gives text.
      return role == Qt::EditRole ? QVariant(static_cast<qlonglong>(r.station))
                                  : QVariant(QString::number(r.station));
    case kProtocol:
      return Q(protocol::MachineLabel(r.protocol));
    case kFunction:
      return Q(watch::FunctionText(r.protocol, r.function));
    case kAddress:
      return role == Qt::EditRole ? QVariant(static_cast<qlonglong>(r.address))
                                  : QVariant(QString::number(r.address));
    case kType:
      return Q(watch::TypeName(r.type));
    case kOrder:
      return Q(watch::OrderName(r.order));
    case kScale:
      return NumberField(r.scale);
    case kOffset:
      return NumberField(r.offset);
    case kDecimals:
      // Not given: as many as the value needs; the editor takes a null for it.
      if (!r.decimals) return role == Qt::EditRole ? QVariant() : QVariant(AutoDecimals());
      return role == Qt::EditRole ? QVariant(*r.decimals) : QVariant(QString::number(*r.decimals));
    case kUnit:
      return Q(r.unit);
    case kLength:
      // Blank for every type but string, as only string rows may edit it.
      if (r.type != watch::Type::kString) return QString();
      return role == Qt::EditRole ? QVariant(static_cast<qlonglong>(r.length))
                                  : QVariant(QString::number(r.length));
    case kValue:
    case kRaw:
    case kOutcome:
    case kAge:
    case kResponse:
    case kCounts:
      // The age is measured against the tick now, so two reads of the same cell can differ.
      return ReadingText(s, index.column(), now_());
    default:
      return {};
  }
}

bool WatchModel::setData(const QModelIndex& index, const QVariant& value, int role) {
  // The reading columns after kLength are not editable; returning false leaves the rows as they
  // were.
  if (!index.isValid() || role != Qt::EditRole || index.column() > kLength) return false;
  // A copy of all rows is edited and handed back whole, so the poller gets the change in one
  // piece.
  std::vector<Row> rows = poller_.rows();
  Row& r = rows[static_cast<std::size_t>(index.row())];
  // Numbers and choices are read trimmed; name and unit keep their spaces as typed.
  const QString text = value.toString().trimmed();
  bool ok = true;
  switch (index.column()) {
    case kName:
      r.name = value.toString().toStdString();
      break;
    case kStation:
      // A text that does not parse clears ok, and the edit returns false below before anything
      // reaches the poller.
      r.station = text.toLongLong(&ok);
      break;
    case kProtocol: {
      // Any text other than the seven-byte label means Modbus.
      const Protocol p = text == Q(protocol::MachineLabel(Protocol::kSevenByte))
                             ? Protocol::kSevenByte
                             : Protocol::kModbus;
      // Only a real change of protocol resets the function to that protocol's default.
      if (p != r.protocol) {
        r.protocol = p;
        r.function = watch::DefaultFunction(p);
      }
      break;
    }
    case kFunction:
      // The two read letters map to their constants; any other text is taken as a function number.
      if (text == "R" || text == "r") {
        r.function = text == "R" ? watch::kSevenByteRead : watch::kSevenByteReadLower;
      } else {
        r.function = text.toInt(&ok);
      }
      break;
    case kAddress:
      r.address = text.toLongLong(&ok);
      break;
    case kType: {
      const auto t = watch::TypeFromName(text.toStdString());
      ok = t.has_value();
      if (ok) {
        r.type = *t;
        // A new type keeps the row's order only if it takes that order, else it gets the type's
        // default.
        if (!watch::TakesOrder(r.type, r.order)) r.order = watch::DefaultOrder(r.type);
      }
      break;
    }
    case kOrder: {
      const auto o = watch::OrderFromName(text.toStdString());
      ok = o.has_value();
      if (ok) r.order = *o;
      break;
    }
    case kScale:
      r.scale = text.toDouble(&ok);
      break;
    case kOffset:
      r.offset = text.toDouble(&ok);
      break;
    case kDecimals:
      // Empty or the auto text clears decimals, meaning as many as the value needs; "3" sets 3.
      if (text.isEmpty() || text == AutoDecimals()) {
        r.decimals.reset();
      } else {
        r.decimals = text.toInt(&ok);
      }
      break;
    case kUnit:
      r.unit = value.toString().toStdString();
      break;
    case kLength:
      // A length on a row of any other type is refused.
      if (r.type != watch::Type::kString) return false;
      r.length = text.toLongLong(&ok);
      break;
    default:
      return false;
  }
  if (!ok) return false;
  // An edit that changes nothing, such as the same value typed again, succeeds without touching
  // the poller or signalling.
  if (rows == poller_.rows()) return true;
  // The texts Refresh last reported are dropped, so the next Refresh signals every cell of every
  // row.
  shown_.clear();
  poller_.SetRows(std::move(rows));
  // The whole row, as a protocol or type change also rewrites the function or order.
  emit dataChanged(this->index(index.row(), 0), this->index(index.row(), kColumns - 1));
  return true;
}

void WatchModel::SetRows(std::vector<Row> rows) {
  shown_.clear();
  beginResetModel();
  poller_.SetRows(std::move(rows));
  endResetModel();
}

void WatchModel::InsertRow(int at, const Row& row) {
  shown_.clear();
  std::vector<Row> rows = poller_.rows();
  // Out-of-range places are clamped: -5 inserts at the front, a place past the end appends.
  at = std::clamp(at, 0, static_cast<int>(rows.size()));
  beginInsertRows(QModelIndex(), at, at);
  rows.insert(rows.begin() + at, row);
  poller_.SetRows(std::move(rows));
  endInsertRows();
}

void WatchModel::RemoveRows(std::vector<int> which) {
  shown_.clear();
  // Sorted, duplicates dropped, and erased from the back so earlier indices stay valid: {3, 1, 3}
  // removes row 3, then row 1.
  std::sort(which.begin(), which.end());
  which.erase(std::unique(which.begin(), which.end()), which.end());
  std::vector<Row> rows = poller_.rows();
  for (auto it = which.rbegin(); it != which.rend(); ++it) {
    // Indices outside the table are skipped.
    if (*it < 0 || *it >= static_cast<int>(rows.size())) continue;
    beginRemoveRows(QModelIndex(), *it, *it);
    rows.erase(rows.begin() + *it);
    // The poller takes the shorter list inside each begin/end pair, so the count views read after
    // the signal matches it.
    poller_.SetRows(rows);
    endRemoveRows();
  }
}

void WatchModel::MoveRow(int row, int by) {
  shown_.clear();
  const int to = row + by;
  const int n = rowCount();
  // A move off either end, or by 0, does nothing.
  if (row < 0 || row >= n || to < 0 || to >= n || by == 0) return;
  std::vector<Row> rows = poller_.rows();
  // beginMoveRows names the place before which the row lands.
  beginMoveRows(QModelIndex(), row, row, QModelIndex(), by > 0 ? to + 1 : to);
  std::swap(rows[static_cast<std::size_t>(row)], rows[static_cast<std::size_t>(to)]);
  poller_.SetRows(std::move(rows));
  endMoveRows();
}

// Compares each row's reading texts with what was last reported and signals only the cells whose
// text changed.
void WatchModel::Refresh() {
  const std::vector<watch::RowState>& states = poller_.states();
  const int n = static_cast<int>(states.size());
  // An empty table signals nothing.
  if (n == 0) return;
  // Rows new since the last call get an empty entry, which below counts as never reported.
  shown_.resize(states.size());
  const std::uint32_t now = now_();
  // The columns of each row to tell, a bit each.
  static_assert(kColumns <= 32);
  // A bit per column for each row: bit c set means column c of that row is signalled.
  std::vector<std::uint32_t> told(states.size(), 0);
  for (std::size_t i = 0; i < states.size(); ++i) {
    Shown shown;
    shown.polled = states[i].polled();
    for (int c = 0; c < kReadings; ++c) shown.texts[c] = ReadingText(states[i], kValue + c, now);
    std::optional<Shown>& was = shown_[i];
    if (!was || was->polled != shown.polled) {
      // A row never reported, or whose polled state changed, is signalled in every column, as its
      // tint and tooltip span the row.
      told[i] = (1u << kColumns) - 1;
    } else {
      for (int c = 0; c < kReadings; ++c) {
        // Only the reading columns can change between calls, so only their bits are set here.
        if (was->texts[c] != shown.texts[c]) told[i] |= 1u << (kValue + c);
      }
    }
    // Stored only when something is signalled, so unchanged rows keep their last reported texts.
    if (told[i] != 0) was = std::move(shown);
  }
  // Each column's runs of told rows, one signal each: the view repaints the
  // cells of each run and leaves the rest of the table as it was.
  for (int c = 0; c < kColumns; ++c) {
    int first = -1;
    // Runs to n so that a run reaching the last row is closed too: told rows 2, 3, 4 and 7 in one
    // column give two signals, rows 2 to 4 and row 7.
    for (int i = 0; i <= n; ++i) {
      const bool on = i < n && (told[static_cast<std::size_t>(i)] & (1u << c)) != 0;
      if (on && first < 0) first = i;
      if (!on && first >= 0) {
        emit dataChanged(index(first, c), index(i - 1, c));
        first = -1;
      }
    }
  }
}

}  // namespace pelk::watch_window
