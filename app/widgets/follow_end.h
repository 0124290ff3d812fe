// SPDX-License-Identifier: GPL-3.0-or-later
// A table that follows its newest row: while its vertical scroll bar is at
// the end, rows appended keep it there; scrolled up, it stays where the
// operator put it, until it is scrolled back to the end or Follow() is
// called (a filter chosen, the table cleared).
#pragma once

#include <QObject>

class QAbstractScrollArea;

namespace pelk::widgets {

class FollowEnd : public QObject {
 public:
  explicit FollowEnd(QAbstractScrollArea* view);

  bool following() const { return following_; }
  void Follow() { following_ = true; }
  // Rows dropped from the top (a record's cap): a view that does not
  // follow keeps the rows it shows.
  void RowsDroppedAtTop(int count);

 private:
  QAbstractScrollArea* view_;
  bool following_ = true;
};

}  // namespace pelk::widgets
