// SPDX-License-Identifier: GPL-3.0-or-later
// The dialogs the trend window asks through: which file to write, and why a
// write failed. The standard ones are Qt's file dialog and a message box that
// does not block (a recording can fail in the middle of a run, whose samples
// must keep coming); tests put their own in.
#pragma once

#include <QString>
#include <functional>

QT_BEGIN_NAMESPACE
class QWidget;
QT_END_NAMESPACE

namespace pelk::trend_window {

struct TrendDialogs {
  // A file to write, or empty when the operator cancels. appending: the file
  // is added to, so choosing an existing one asks no question about replacing it.
  std::function<QString(QWidget* parent, const QString& caption, const QString& suggested,
                        const QString& filter, bool appending)>
      saveFileName;
  std::function<void(QWidget* parent, const QString& caption, const QString& text)> showError;

  static TrendDialogs Standard();
};

// The suffix a name filter stands for: "CSV (*.csv)" gives "csv", "Text
// (*.txt *.log)" its first, "txt"; "All files (*)" gives none.
QString FilterSuffix(const QString& filter);
// path with the filter's suffix added when the name has none ("x" is
// "x.csv"); a name with a suffix of its own is kept as typed.
QString WithFilterSuffix(const QString& path, const QString& filter);

// Qt's save dialog over filters (";;" between them) that adds the chosen
// filter's suffix to a name typed without one, before it asks about
// replacing a file, so the question is about the file written. filter: in,
// the filter to start with (empty: the first); out, the one chosen. Empty
// when the operator cancels.
QString AskSaveFileName(QWidget* parent, const QString& caption, const QString& suggested,
                        const QString& filters, QString* filter, bool appending);

}  // namespace pelk::trend_window
