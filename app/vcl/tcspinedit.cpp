// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/tcspinedit.h"

#include <QFocusEvent>
#include <QLineEdit>
#include <algorithm>

#include "text/text_rules.h"

namespace {
// Empty when the text is no integer, and callers fall back to MinValue then.
std::optional<std::int32_t> Parse(const QString& text) {
  return pelk::text::ParseInteger(text.toStdString());
}
}  // namespace

TCSpinEdit::TCSpinEdit(QWidget* parent) : QAbstractSpinBox(parent) {
  setButtonSymbols(UpDownArrows);
  setKeyboardTracking(true);
  lineEdit()->setText("0");
}

// A text that is no integer, e.g. "abc", is replaced by MinValue's text so that the box and the
// result agree.
int TCSpinEdit::Value() {
  if (auto v = Parse(text())) return *v;
  setText(QString::number(min_));
  return min_;
}

int TCSpinEdit::CurrentValue() const { return Parse(text()).value_or(min_); }

void TCSpinEdit::setValue(int v) { setText(QString::number(v)); }

void TCSpinEdit::setText(const QString& text) { lineEdit()->setText(text); }

// Summed in long long so that a step past INT_MAX cannot overflow before the clamp; selecting all
// lets the next typed digits replace the stepped value.
void TCSpinEdit::stepBy(int steps) {
  const long long v = static_cast<long long>(Value()) + steps;
  setValue(static_cast<int>(std::clamp<long long>(v, min_, max_)));
  lineEdit()->selectAll();
}

QValidator::State TCSpinEdit::validate(QString&, int&) const {
  return QValidator::Acceptable;  // typed text is taken as it stands
}

// Both arrows stay enabled at the limits; stepBy clamps instead.
QAbstractSpinBox::StepEnabled TCSpinEdit::stepEnabled() const {
  return StepUpEnabled | StepDownEnabled;
}

// Typed text outside the limits is pulled in on leaving, e.g. 250 with max 100 becomes 100; text
// already inside is left as typed.
void TCSpinEdit::focusOutEvent(QFocusEvent* event) {
  const int v = Value();
  const int clamped = std::clamp(v, min_, max_);
  if (clamped != v) setValue(clamped);
  QAbstractSpinBox::focusOutEvent(event);
}
