// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/traffic/traffic_window.h"

#include <QAction>
#include <QApplication>
#include <QClipboard>
#include <QComboBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollBar>
#include <QTableView>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

#include "app/traffic/traffic_delegate.h"
#include "app/traffic/traffic_model.h"

namespace traffic = pelk::traffic;

// The width the window opens with leaves Meaning room for this where the
// screen has room, and is never less than the least width.
constexpr const char* kLongMeaning = "R id 2 reg 128; reply echoes R id 3 reg 128 → 250  ";
// The opening width never goes below this, even where 90% of the screen is narrower.
constexpr int kLeastWidth = 1100;

namespace {

// Pairs a combo label with its model filter; the combo's item index is the index into
// FilterChoices().
struct FilterChoice {
  const char* label;
  TrafficModel::Filter filter;
};

// Events never match an outcome filter, whatever their outcome field holds.
TrafficModel::Filter OutcomeIs(traffic::Outcome outcome) {
  return [outcome](const traffic::Entry& e) { return !e.isEvent && e.outcome == outcome; };
}

const std::vector<FilterChoice>& FilterChoices() {
  using traffic::Outcome;
  // Built once on first call; the constructor reads the labels and filterChosen reads the filters
  // from this same vector, so their orders always agree. The null filter of "all" is the model's
  // accept-everything case.
  static const std::vector<FilterChoice> choices = {
      {"all", nullptr},
      {"failures only", [](const traffic::Entry& e) { return traffic::IsFailure(e); }},
      {"ok", OutcomeIs(Outcome::kOk)},
      {"no reply", OutcomeIs(Outcome::kNoReply)},
      {"bad check", OutcomeIs(Outcome::kBadCheck)},
      {"too short", OutcomeIs(Outcome::kTooShort)},
      {"exception", OutcomeIs(Outcome::kException)},
      {"not awaited", OutcomeIs(Outcome::kNotAwaited)},
      {"answers another request", OutcomeIs(Outcome::kAnswersAnother)},
      {"events", [](const traffic::Entry& e) { return e.isEvent; }},
  };
  return choices;
}

}  // namespace

TrafficWindow::TrafficWindow(traffic::Record& record, QWidget* parent)
    : QWidget(parent, Qt::Window), record_(record) {
  setWindowTitle("Traffic");
  model_ = new TrafficModel(record, this);

  filterBox_ = new QComboBox(this);
  for (const FilterChoice& c : FilterChoices()) filterBox_->addItem(c.label);
  clearButton_ = new QPushButton("Clear", this);
  countLabel_ = new QLabel(this);

  table_ = new QTableView(this);
  table_->setModel(model_);
  table_->setItemDelegate(new TrafficDelegate(table_));
  table_->setSelectionBehavior(QAbstractItemView::SelectRows);
  table_->setSelectionMode(QAbstractItemView::ExtendedSelection);
  table_->setWordWrap(false);
  table_->setVerticalScrollMode(QAbstractItemView::ScrollPerItem);
  // Fixed row heights and column widths: nothing is measured per row, so
  // 100 000 rows scroll and grow as cheaply as ten.
  QHeaderView* rows = table_->verticalHeader();
  rows->setSectionResizeMode(QHeaderView::Fixed);
  // Every row gets the same height, font height plus 6 pixels, so no row is ever measured.
  rows->setDefaultSectionSize(fontMetrics().height() + 6);
  rows->hide();
  QHeaderView* columns = table_->horizontalHeader();
  columns->setStretchLastSection(true);
  const QFontMetrics fm = fontMetrics();
  // A column's width is its widest sample text plus 16 pixels of padding.
  const auto width = [&fm](const char* sample) { return fm.horizontalAdvance(sample) + 16; };
  table_->setColumnWidth(TrafficModel::kTime, width("00:00:00.000"));
  table_->setColumnWidth(TrafficModel::kElapsed, width("00000.000"));
  table_->setColumnWidth(TrafficModel::kProtocol, width("seven-byte"));
  table_->setColumnWidth(TrafficModel::kRequest, width("00 00 00 00 00 00 00 00 00 00 00"));
  table_->setColumnWidth(TrafficModel::kReply, width("00 00 00 00 00 00 00 00 00 00 00"));
  table_->setColumnWidth(TrafficModel::kOutcome, width("answers another request"));
  table_->setColumnWidth(TrafficModel::kResponse, width("Response (ms)"));
  // Meaning takes the rest, and the window opens wide enough for a long one
  // (a reply to another request names both), as far as the screen allows.
  int wanted = width(kLongMeaning);
  // Adds the widths of the seven columns before Meaning, which the enum places last.
  for (int c = 0; c < TrafficModel::kMeaning; ++c) wanted += table_->columnWidth(c);

  copyAction_ = new QAction("Copy", this);
  copyAction_->setShortcut(QKeySequence::Copy);
  // Ctrl+C fires only while focus is in the table; as one of the table's actions it is also the
  // table's context menu entry.
  copyAction_->setShortcutContext(Qt::WidgetWithChildrenShortcut);
  table_->addAction(copyAction_);
  table_->setContextMenuPolicy(Qt::ActionsContextMenu);

  auto* bar = new QHBoxLayout;
  bar->addWidget(new QLabel("Outcome:", this));
  bar->addWidget(filterBox_);
  bar->addWidget(clearButton_);
  bar->addStretch(1);
  bar->addWidget(countLabel_);
  auto* layout = new QVBoxLayout(this);
  layout->addLayout(bar);
  layout->addWidget(table_);
  // Margins, both sides of the table frame and a vertical scroll bar are added, so Meaning still
  // gets its sample width when the scroll bar shows.
  const QMargins margins = layout->contentsMargins();
  wanted += margins.left() + margins.right() + 2 * table_->frameWidth() +
            table_->verticalScrollBar()->sizeHint().width();
  const QScreen* shown = screen();
  // On a 1920-pixel screen room is 1728: a wanted 1500 opens at 1500 and a wanted 2000 at 1728; on
  // a 1000-pixel screen room is 900 and the window opens at 1100. With no screen, wanted is used.
  const int room = shown != nullptr ? shown->availableGeometry().width() * 9 / 10 : wanted;
  resize(std::max(kLeastWidth, std::min(wanted, room)), 480);

  // Connected only after the combo is filled, because its first addItem makes item 0 current and
  // emits currentIndexChanged, and filterChosen needs follow_, which is created below.
  connect(filterBox_, &QComboBox::currentIndexChanged, this, &TrafficWindow::filterChosen);
  connect(clearButton_, &QPushButton::clicked, this, &TrafficWindow::clearClicked);
  connect(copyAction_, &QAction::triggered, this, &TrafficWindow::copySelection);
  follow_ = new pelk::widgets::FollowEnd(table_);
  connect(model_, &TrafficModel::rowsRemoved, this, &TrafficWindow::rowsRemoved);
  connect(model_, &TrafficModel::rowsUpdated, this, &TrafficWindow::showCounts);
  showCounts();
}

void TrafficWindow::filterChosen(int index) {
  const auto& choices = FilterChoices();
  // The combo reports -1 when it has no current item.
  if (index < 0 || static_cast<std::size_t>(index) >= choices.size()) return;
  // Follow() is called before the rows change.
  follow_->Follow();
  model_->SetFilter(choices[static_cast<std::size_t>(index)].filter);
}

void TrafficWindow::clearClicked() {
  follow_->Follow();
  // The model hears of the clear as the record's listener and emits rowsUpdated, which refreshes
  // the counts.
  record_.Clear();
}

QString TrafficWindow::SelectedText() const {
  std::vector<int> rows;
  // With whole-row selection, selectedRows gives one index per selected row, in selection order.
  for (const QModelIndex& index : table_->selectionModel()->selectedRows()) {
    rows.push_back(index.row());
  }
  return model_->RowsText(std::move(rows));
}

void TrafficWindow::copySelection() {
  const QString text = SelectedText();
  // An empty selection leaves the clipboard as it was.
  if (!text.isEmpty()) QApplication::clipboard()->setText(text);
}

void TrafficWindow::rowsRemoved(const QModelIndex&, int first, int last) {
  // The cap dropped rows from the top: an operator reading older rows keeps them in view.
  if (first == 0) follow_->RowsDroppedAtTop(last - first + 1);
}

void TrafficWindow::showCounts() {
  // For example "120 shown, 5000 kept, 300 older dropped": shown counts rows after the filter,
  // kept the record's entries, and the dropped part appears only once the cap has dropped some.
  QString text = QString("%1 shown, %2 kept").arg(model_->rowCount()).arg(record_.size());
  if (record_.dropped() > 0) text += QString(", %1 older dropped").arg(record_.dropped());
  countLabel_->setText(text);
}
