// SPDX-License-Identifier: GPL-3.0-or-later
// How the traffic table paints a cell: one line of plain text over the
// row's tint or the selection, without the style's text layout per cell, so
// a viewport of rows repaints in a fraction of the time while traffic flows.
#pragma once

#include <QStyledItemDelegate>

class TrafficDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  void paint(QPainter* painter, const QStyleOptionViewItem& option,
             const QModelIndex& index) const override;
};
