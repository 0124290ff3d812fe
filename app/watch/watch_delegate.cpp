// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/watch/watch_delegate.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSpinBox>
#include <algorithm>

#include "app/watch/watch_model.h"
#include "watch/watch_file.h"

namespace pelk::watch_window {

// Only indexes of a WatchModel get the special editors; any other model gets the default one.
QWidget* WatchDelegate::createEditor(QWidget* parent, const QStyleOptionViewItem& option,
                                     const QModelIndex& index) const {
  const auto* model = qobject_cast<const WatchModel*>(index.model());
  if (model == nullptr) return QStyledItemDelegate::createEditor(parent, option, index);
  const int column = index.column();
  const auto& row = model->rows()[static_cast<std::size_t>(index.row())];
  // Any column for which Choices lists values gets a combo box, ahead of every rule below.
  const QStringList choices = WatchModel::Choices(row, column);
  if (!choices.isEmpty()) {
    auto* box = new QComboBox(parent);
    box->addItems(choices);
    return box;
  }
  if (column == WatchModel::kLength) {
    auto* spin = new QSpinBox(parent);
    // A string length of at least 1, up to kMaxStringLength.
    spin->setRange(1, watch::kMaxStringLength);
    return spin;
  }
  if (column == WatchModel::kStation || column == WatchModel::kAddress) {
    auto* spin = new QSpinBox(parent);
    // Bounds the editor to 0..255 for a station and 0..65535 for an address.
    spin->setRange(0, column == WatchModel::kStation ? 255 : 65535);
    return spin;
  }
  if (column == WatchModel::kDecimals) {
    // One step below 0 is "auto": no decimals given.
    auto* spin = new QSpinBox(parent);
    // The minimum, -1, is shown as the auto text instead of a number; setModelData turns it back
    // into an empty string.
    spin->setRange(-1, watch::kMaxDecimals);
    spin->setSpecialValueText(WatchModel::AutoDecimals());
    return spin;
  }
  return new QLineEdit(parent);
}

void WatchDelegate::setEditorData(QWidget* editor, const QModelIndex& index) const {
  const QVariant value = index.data(Qt::EditRole);
  if (auto* box = qobject_cast<QComboBox*>(editor)) {
    // A text not among the choices (findText gives -1) selects the first item.
    box->setCurrentIndex(std::max(0, box->findText(value.toString())));
  } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    // A null edit value, which the decimals column gives for auto, puts the spin at its minimum,
    // so -1 shown as auto.
    spin->setValue(value.isNull() ? spin->minimum() : static_cast<int>(value.toLongLong()));
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    line->setText(value.toString());
  }
}

void WatchDelegate::setModelData(QWidget* editor, QAbstractItemModel* model,
                                 const QModelIndex& index) const {
  if (auto* box = qobject_cast<QComboBox*>(editor)) {
    model->setData(index, box->currentText());
  } else if (auto* spin = qobject_cast<QSpinBox*>(editor)) {
    // Commits text typed but not yet taken, so value() matches what the operator sees.
    spin->interpretText();
    // Only a spin with special text, at its minimum, counts as auto; the empty string it stores is
    // what setData reads as no decimals.
    const bool special = !spin->specialValueText().isEmpty() && spin->value() == spin->minimum();
    model->setData(index, special ? QString() : QString::number(spin->value()));
  } else if (auto* line = qobject_cast<QLineEdit*>(editor)) {
    model->setData(index, line->text());
  }
}

void WatchDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
  QStyledItemDelegate::initStyleOption(option, index);
  // Columns from kValue on are the reading columns; the setup columns keep the default style.
  if (index.column() < WatchModel::kValue) return;
  option->font.setStyleStrategy(QFont::PreferNoShaping);
  // Rebuilt from the changed font so the metrics match it.
  option->fontMetrics = QFontMetrics(option->font);
}

}  // namespace pelk::watch_window
