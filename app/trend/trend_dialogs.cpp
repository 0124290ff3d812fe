// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/trend_dialogs.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QMessageBox>
#include <QRegularExpression>

namespace pelk::trend_window {

QString FilterSuffix(const QString& filter) {
  // The first pattern of the form "*.ext" inside the parentheses.
  static const QRegularExpression pattern(QStringLiteral("\\*\\.([A-Za-z0-9_]+)(?=[\\s)])"));
  const QRegularExpressionMatch m = pattern.match(filter);
  return m.hasMatch() ? m.captured(1) : QString();
}

QString WithFilterSuffix(const QString& path, const QString& filter) {
  const QString suffix = FilterSuffix(filter);
  // An empty path (a cancelled dialog) and a filter without a suffix both pass the path through.
  // With "CSV (*.csv)", "report" becomes "report.csv", while "report.txt" is kept.
  if (path.isEmpty() || suffix.isEmpty() || !QFileInfo(path).suffix().isEmpty()) return path;
  return path + '.' + suffix;
}

QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                        const QString& filters, QString* filter, bool appending) {
  QFileDialog dialog(parent, caption, suggested, filters);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  // A recording appends to its file, so choosing an existing one should not ask about replacing
  // it.
  if (appending) dialog.setOption(QFileDialog::DontConfirmOverwrite);
  // With no filter given, the dialog keeps its first filter selected, and the default suffix below
  // is taken from it.
  if (filter != nullptr && !filter->isEmpty()) dialog.selectNameFilter(*filter);
  // The dialog adds the suffix itself before its question about replacing.
  dialog.setDefaultSuffix(FilterSuffix(dialog.selectedNameFilter()));
  // Switching filters in the dialog updates the default suffix, so a typed name follows the filter
  // finally chosen. The dialog is the lambda's context, so the connection ends with it.
  QObject::connect(
      &dialog, &QFileDialog::filterSelected, &dialog,
      [&dialog](const QString& chosen) { dialog.setDefaultSuffix(FilterSuffix(chosen)); });
  // On cancel, *filter is left unchanged and an empty string is returned.
  if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
  const QString chosen = dialog.selectedNameFilter();
  if (filter != nullptr) *filter = chosen;
  // Where a desktop's own dialog stood in and left the name as typed.
  return WithFilterSuffix(dialog.selectedFiles().constFirst(), chosen);
}

TrendDialogs TrendDialogs::Standard() {
  TrendDialogs d;
  d.saveFileName = [](QWidget* parent, const QString& caption, const QString& suggested,
                      const QString& filter, bool appending) {
    return AskSaveFileName(parent, caption, suggested, filter, nullptr, appending);
  };
  d.showError = [](QWidget* parent, const QString& caption, const QString& text) {
    // open() rather than exec() lets samples keep arriving while the box is up. WA_DeleteOnClose
    // frees the box when it is dismissed.
    auto* box = new QMessageBox(QMessageBox::Warning, caption, text, QMessageBox::Ok, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->open();
  };
  return d;
}

}  // namespace pelk::trend_window
