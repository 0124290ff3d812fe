// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/widgets/steady_label.h"

#include <QFont>
#include <QLabel>
#include <QString>
#include <algorithm>

namespace pelk::widgets {

namespace {

// Whether b is a with some digits changed (a counter that moved): UI fonts
// give every digit the same advance, and the room a label keeps covers a
// font that does not.
bool DigitsMoved(const QString& a, const QString& b) {
  if (a.size() != b.size()) return false;
  for (qsizetype i = 0; i < a.size(); ++i) {
    if (a[i] != b[i] && !(a[i].isDigit() && b[i].isDigit())) return false;
  }
  return true;
}

}  // namespace

void MakeSteady(QLabel& label) {
  QFont font = label.font();
  font.setStyleStrategy(QFont::PreferNoShaping);
  label.setFont(font);
  label.setAutoFillBackground(true);
}

void SetSteadyText(QLabel& label, const QString& text) {
  const QString was = label.text();
  if (was == text) return;
  label.setText(text);
  const bool fixed = label.minimumSize() == label.maximumSize();
  if (fixed && DigitsMoved(was, text)) return;
  // The advance of one line of text and what the label adds around it: the
  // size hint would lay the text out again for its minimum as well, at every
  // text, which costs more than drawing it.
  const QMargins m = label.contentsMargins();
  const int around = m.left() + m.right() + 2 * label.margin() + std::max(label.indent(), 0);
  const int width = label.fontMetrics().horizontalAdvance(text) + around;
  if (fixed && width <= label.maximumWidth()) return;
  const QSize need = label.sizeHint();
  const int room = label.fontMetrics().horizontalAdvance(QStringLiteral("0000"));
  label.setFixedSize(std::max({fixed ? label.maximumWidth() : 0, need.width(), width}) + room,
                     std::max(fixed ? label.maximumHeight() : 0, need.height()));
}

}  // namespace pelk::widgets
