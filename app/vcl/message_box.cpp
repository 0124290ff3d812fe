// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/message_box.h"

#include <QGuiApplication>
#include <QLabel>
#include <QMessageBox>
#include <QScreen>
#include <algorithm>

void ShowMessageBox(const QString& text, const QString& caption) {
  ShowMessageBoxWithReason(text, caption, QString());
}

void ShowMessageBoxWithReason(const QString& text, const QString& caption, const QString& why) {
  MakeMessageBox(text, caption, why)->exec();
}

std::unique_ptr<QMessageBox> MakeMessageBox(const QString& text, const QString& caption,
                                            const QString& why) {
  auto box =
      std::make_unique<QMessageBox>(QMessageBox::NoIcon, caption, text, QMessageBox::Ok, nullptr);
  box->setWindowModality(Qt::ApplicationModal);
  // The reason may name a program or a device: outside text, never markup.
  box->setTextFormat(Qt::PlainText);
  if (why.isEmpty()) return box;
  box->setInformativeText(why);
  for (QLabel* label : box->findChildren<QLabel*>("qt_msgbox_informativelabel")) {
    label->setTextFormat(Qt::PlainText);
    // The box would otherwise be as narrow as its short caption and its
    // longest word, and break "No such device: /dev/serial/by-id/..." in
    // two. Its widest line sets the width, up to three quarters of the
    // bound QMessageBox sets itself (the screen's width on small screens,
    // else that less 480, at most 1000), which leaves room for the margins.
    int widest = 0;
    for (const QString& line : why.split('\n')) {
      widest = std::max(widest, label->fontMetrics().horizontalAdvance(line));
    }
    const QScreen* screen = QGuiApplication::primaryScreen();
    const int screenWidth = screen != nullptr ? screen->availableGeometry().width() : 1024;
    const int bound = screenWidth <= 1024 ? screenWidth : std::min(screenWidth - 480, 1000);
    const int limit = bound * 3 / 4;
    label->setMinimumWidth(std::min(widest + 2, limit));
  }
  return box;
}
