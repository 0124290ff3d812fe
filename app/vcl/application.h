// SPDX-License-Identifier: GPL-3.0-or-later
// The application object: an exception that escapes an event handler is
// shown in a message box with its message, and the program carries on.
#pragma once

#include <QApplication>

class Application : public QApplication {
 public:
  Application(int& argc, char** argv);
  bool notify(QObject* receiver, QEvent* event) override;
  // How an escaped exception is shown; tests replace it.
  static void (*showException)(const QString& message);
};
