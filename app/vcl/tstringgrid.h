// SPDX-License-Identifier: GPL-3.0-or-later
// The frame monitor grid: cells addressed by column and row, column 0 fixed
// (the row titles), the rest one byte each. Not editable.
#pragma once

#include <QTableWidget>

class TStringGrid : public QTableWidget {
  Q_OBJECT

 public:
  explicit TStringGrid(QWidget* parent = nullptr);

  QString Cell(int col, int row) const;
  void SetCell(int col, int row, const QString& text);
  // Column widths and row heights in pixels, and how many leading columns
  // are fixed; called once the layout has set the column and row counts.
  void Arrange(int columnWidth, int rowHeight, int fixedColumns);
};
