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

}  // namespace pelk::trend_window
