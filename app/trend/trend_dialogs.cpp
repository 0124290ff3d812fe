// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/trend_dialogs.h"

#include <QFileDialog>
#include <QMessageBox>

namespace pelk::trend_window {

TrendDialogs TrendDialogs::Standard() {
  TrendDialogs d;
  d.saveFileName = [](QWidget* parent, const QString& caption, const QString& suggested,
                      const QString& filter, bool appending) {
    return QFileDialog::getSaveFileName(
        parent, caption, suggested, filter, nullptr,
        appending ? QFileDialog::DontConfirmOverwrite : QFileDialog::Options());
  };
  d.showError = [](QWidget* parent, const QString& caption, const QString& text) {
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  return d;
}

}  // namespace pelk::trend_window
