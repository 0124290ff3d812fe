// SPDX-License-Identifier: GPL-3.0-or-later
// A combo box that tells when its list is about to drop down, so the list
// can be rebuilt just before the operator sees it.
#pragma once

#include <QComboBox>

class TComboBox : public QComboBox {
  Q_OBJECT

 public:
  explicit TComboBox(QWidget* parent = nullptr) : QComboBox(parent) {}

 signals:
  void dropDown();

 public:
  void showPopup() override {
    emit dropDown();
    QComboBox::showPopup();
  }
};
