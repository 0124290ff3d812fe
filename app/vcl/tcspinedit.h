// SPDX-License-Identifier: GPL-3.0-or-later
// A spin edit that behaves like an edit box with arrows: any text may be
// typed; Value() parses it without clamping, and a text that is no integer
// reads as MinValue and is reset to it. The limits apply only when stepping
// (arrows, Up and Down keys) and when the box loses the focus.
#pragma once

#include <QAbstractSpinBox>

class TCSpinEdit : public QAbstractSpinBox {
  Q_OBJECT
  Q_PROPERTY(int minValue READ MinValue WRITE setMinValue)
  Q_PROPERTY(int maxValue READ MaxValue WRITE setMaxValue)
  Q_PROPERTY(int value READ CurrentValue WRITE setValue USER true)

 public:
  explicit TCSpinEdit(QWidget* parent = nullptr);

  int Value();  // may reset the text, as reading the value does
  int MinValue() const { return min_; }
  int MaxValue() const { return max_; }
  void setMinValue(int v) { min_ = v; }
  void setMaxValue(int v) { max_ = v; }
  void setValue(int v);
  void setText(const QString& text);  // as typed: no limits applied

  void stepBy(int steps) override;
  QValidator::State validate(QString& input, int& pos) const override;

 protected:
  StepEnabled stepEnabled() const override;
  void focusOutEvent(QFocusEvent* event) override;

 private:
  int CurrentValue() const;  // the value without side effects, for properties
  int min_ = 0;
  int max_ = 100;
};
