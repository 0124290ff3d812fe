// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/follow_end.h"

#include <QAbstractScrollArea>
#include <QScrollBar>

namespace pelk::widgets {

FollowEnd::FollowEnd(QAbstractScrollArea* view) : QObject(view), view_(view) {
  QScrollBar* scroll = view->verticalScrollBar();
  // Appended rows grow the range; while following, the value jumps to the new maximum, and that
  // jump keeps following_ true.
  connect(scroll, &QScrollBar::rangeChanged, this, [this](int, int max) {
    if (following_) view_->verticalScrollBar()->setValue(max);
  });
  // Any move below the maximum, such as the operator scrolling up, stops following; reaching the
  // maximum again resumes it.
  connect(scroll, &QScrollBar::valueChanged, this,
          [this](int value) { following_ = value >= view_->verticalScrollBar()->maximum(); });
}

void FollowEnd::RowsDroppedAtTop(int count) {
  // A following view is already pinned to the end by the range change.
  if (following_) return;
  QScrollBar* scroll = view_->verticalScrollBar();
  // Rows above the view moved up by count, so lowering the value by count keeps the same rows on
  // screen.
  scroll->setValue(scroll->value() - count);
}

}  // namespace pelk::widgets
