// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/steady_label.h"

#include <QLabel>
#include <QString>
#include <algorithm>

namespace pelk::app {

void SetSteadyText(QLabel& label, const QString& text) {
  if (label.text() == text) return;
  label.setText(text);
  // The advance of one line of text and what the label adds around it: the
  // size hint would lay the text out again for its minimum as well, at every
  // text, which costs more than drawing it.
  const QMargins m = label.contentsMargins();
  const int around = m.left() + m.right() + 2 * label.margin() + std::max(label.indent(), 0);
  const int width = label.fontMetrics().horizontalAdvance(text) + around;
  const bool fixed = label.minimumSize() == label.maximumSize();
  if (fixed && width <= label.maximumWidth()) return;
  const QSize need = label.sizeHint();
  const int room = label.fontMetrics().horizontalAdvance(QStringLiteral("0000"));
  label.setFixedSize(std::max({fixed ? label.maximumWidth() : 0, need.width(), width}) + room,
                     std::max(fixed ? label.maximumHeight() : 0, need.height()));
}

}  // namespace pelk::app
