// SPDX-License-Identifier: GPL-3.0-or-later
// A multi-line text box whose double click is an event of its own.
#pragma once

#include <QPlainTextEdit>

class TMemo : public QPlainTextEdit {
  Q_OBJECT

 public:
  explicit TMemo(QWidget* parent = nullptr) : QPlainTextEdit(parent) {}

 signals:
  void doubleClicked();

 protected:
  void mouseDoubleClickEvent(QMouseEvent* event) override {
    QPlainTextEdit::mouseDoubleClickEvent(event);
    emit doubleClicked();
  }
};
