// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/vcl/application.h"

#include <QMessageBox>
#include <exception>

namespace {
// Runs its own modal loop until OK is pressed; the box is titled with the application's name.
void ShowInMessageBox(const QString& message) {
  QMessageBox box(QMessageBox::Critical, QCoreApplication::applicationName(), message,
                  QMessageBox::Ok);
  box.exec();
}
}  // namespace

void (*Application::showException)(const QString&) = ShowInMessageBox;

Application::Application(int& argc, char** argv) : QApplication(argc, argv) {}

// Catches whatever a handler throws so it never unwinds through the event loop: the what() text,
// or an empty string for a non-standard exception, is shown and the event reports as unhandled.
bool Application::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (const std::exception& e) {
    showException(QString::fromLocal8Bit(e.what()));
  } catch (...) {
    showException(QString());
  }
  return false;
}
