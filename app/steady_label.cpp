// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/steady_label.h"

#include <QLabel>
#include <QString>
#include <algorithm>

namespace pelk::app {

void SetSteadyText(QLabel& label, const QString& text) {
  if (label.text() == text) return;
  label.setText(text);
  const QSize need = label.sizeHint();
  const bool fixed = label.minimumSize() == label.maximumSize();
  if (fixed && need.width() <= label.maximumWidth() && need.height() <= label.maximumHeight()) {
    return;
  }
  const int room = label.fontMetrics().horizontalAdvance(QStringLiteral("0000"));
  const int width = std::max(fixed ? label.maximumWidth() : 0, need.width() + room);
  const int height = std::max(fixed ? label.maximumHeight() : 0, need.height());
  label.setFixedSize(width, height);
}

}  // namespace pelk::app
