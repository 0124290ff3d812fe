// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/message_box.h"

#include <QLabel>
#include <QMessageBox>

void ShowMessageBox(const QString& text, const QString& caption) {
  ShowMessageBoxWithReason(text, caption, QString());
}

void ShowMessageBoxWithReason(const QString& text, const QString& caption, const QString& why) {
  QMessageBox box(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, nullptr);
  box.setWindowModality(Qt::ApplicationModal);
  // The reason may name a program or a device: outside text, never markup.
  box.setTextFormat(Qt::PlainText);
  if (!why.isEmpty()) {
    box.setInformativeText(why);
    for (QLabel* label : box.findChildren<QLabel*>("qt_msgbox_informativelabel")) {
      label->setTextFormat(Qt::PlainText);
    }
  }
  box.exec();
}
