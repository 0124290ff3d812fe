// SPDX-License-Identifier: GPL-3.0-or-later
// The editors of the watch table's cells: a combo box where the field has
// fixed choices (protocol, function, type, order), a spin box for the
// station, the address and the decimals (its step below 0 is "auto": none
// given), a line for the rest.
#pragma once

#include <QStyledItemDelegate>

namespace pelk::watch_window {

class WatchDelegate : public QStyledItemDelegate {
  Q_OBJECT

 public:
  using QStyledItemDelegate::QStyledItemDelegate;

  QWidget* createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                        const QModelIndex& index) const override;
  void setEditorData(QWidget* editor, const QModelIndex& index) const override;
  void setModelData(QWidget* editor, QAbstractItemModel* model,
                    const QModelIndex& index) const override;

 protected:
  // The reading columns (numbers, outcome words) are drawn without shaping:
  // they need none, and they are what is repainted every cycle.
  void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

}  // namespace pelk::watch_window
