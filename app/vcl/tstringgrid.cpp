// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/tstringgrid.h"

#include <QHeaderView>

// No headers, no editing and no selection; StrongFocus still lets the grid take the keyboard
// focus.
TStringGrid::TStringGrid(QWidget* parent) : QTableWidget(parent) {
  horizontalHeader()->hide();
  verticalHeader()->hide();
  setEditTriggers(NoEditTriggers);
  setSelectionMode(NoSelection);
  setFocusPolicy(Qt::StrongFocus);
}

// Column first, unlike QTableWidget's item(row, col); a cell that has no item reads as empty.
QString TStringGrid::Cell(int col, int row) const {
  const QTableWidgetItem* it = item(row, col);
  return it ? it->text() : QString();
}

// Addresses outside the grid are ignored, and an empty text creates no item where there is none,
// so blank cells stay without one.
void TStringGrid::SetCell(int col, int row, const QString& text) {
  if (row < 0 || row >= rowCount() || col < 0 || col >= columnCount()) return;
  QTableWidgetItem* it = item(row, col);
  if (it == nullptr) {
    if (text.isEmpty()) return;
    it = new QTableWidgetItem;
    it->setFlags(Qt::ItemIsEnabled);
    setItem(row, col, it);
  }
  it->setText(text);
}

// A minimum section size of 1 lets widths and heights below the style's usual minimum take effect.
void TStringGrid::Arrange(int columnWidth, int rowHeight, int fixedColumns) {
  horizontalHeader()->setMinimumSectionSize(1);
  horizontalHeader()->setDefaultSectionSize(columnWidth);
  verticalHeader()->setMinimumSectionSize(1);
  verticalHeader()->setDefaultSectionSize(rowHeight);
  // Each fixed cell gets a fresh item in the button colour, replacing any item already there.
  for (int c = 0; c < std::min(fixedColumns, columnCount()); ++c) {
    for (int r = 0; r < rowCount(); ++r) {
      auto* it = new QTableWidgetItem;
      it->setFlags(Qt::ItemIsEnabled);
      it->setBackground(palette().button());
      setItem(r, c, it);
    }
  }
}
