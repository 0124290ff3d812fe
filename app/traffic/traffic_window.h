// SPDX-License-Identifier: GPL-3.0-or-later
// The traffic window: a table over the record that follows new entries
// while the operator stays at its end, a filter by outcome, Clear, and
// copying the selected rows as tab-separated text.
#pragma once

#include <QWidget>

#include "app/widgets/follow_end.h"
#include "traffic/record.h"

class QAction;
class QComboBox;
class QLabel;
class QPushButton;
class QTableView;
class TrafficModel;

class TrafficWindow : public QWidget {
  Q_OBJECT

 public:
  // A top-level window even with a parent. The record must outlive it.
  explicit TrafficWindow(pelk::traffic::Record& record, QWidget* parent = nullptr);

  TrafficModel* model() const { return model_; }
  QTableView* table() const { return table_; }
  QComboBox* filterBox() const { return filterBox_; }
  QPushButton* clearButton() const { return clearButton_; }
  QAction* copyAction() const { return copyAction_; }
  QLabel* countLabel() const { return countLabel_; }

  // The selected rows as they are copied.
  QString SelectedText() const;

 private:
  void filterChosen(int index);
  void clearClicked();
  void copySelection();
  void rowsRemoved(const QModelIndex& parent, int first, int last);
  void showCounts();

  pelk::traffic::Record& record_;
  TrafficModel* model_ = nullptr;
  QTableView* table_ = nullptr;
  QComboBox* filterBox_ = nullptr;
  QPushButton* clearButton_ = nullptr;
  QAction* copyAction_ = nullptr;
  QLabel* countLabel_ = nullptr;
  pelk::widgets::FollowEnd* follow_ = nullptr;  // the view stays at the newest entry
};
