// SPDX-License-Identifier: GPL-3.0-or-later
// A Qt input plugin for the tests that run the real window programs: loaded
// through QT_PLUGIN_PATH and QT_QPA_GENERIC_PLUGINS=pelkpress:NAME+NAME...,
// it clicks the form's buttons of those names in turn once the first one
// shows, as an operator would press them, so that nothing of the test is
// built into the program under test. A button that is not enabled by its
// turn is passed over.
#include <QApplication>
#include <QEvent>
#include <QGenericPlugin>
#include <QPushButton>
#include <QStringList>
#include <QWidget>
#include <utility>

namespace {

class Presser : public QObject {
 public:
  explicit Presser(QStringList names) : names_(std::move(names)) {
    QCoreApplication::instance()->installEventFilter(this);
  }

 protected:
  bool eventFilter(QObject* watched, QEvent* event) override {
    if (event->type() == QEvent::Show && !names_.isEmpty() &&
        watched->objectName() == names_.front()) {
      QCoreApplication::instance()->removeEventFilter(this);
      // After the show is over, from the event loop.
      QMetaObject::invokeMethod(this, &Presser::Press, Qt::QueuedConnection);
    }
    return false;
  }

 private:
  void Press() {
    for (const QString& name : std::as_const(names_)) {
      for (QWidget* w : QApplication::allWidgets()) {
        auto* button = qobject_cast<QPushButton*>(w);
        if (button != nullptr && button->objectName() == name && button->isEnabled()) {
          button->click();  // a command runs to its end inside
          break;
        }
      }
    }
  }

  QStringList names_;
};

}  // namespace

class PressPlugin : public QGenericPlugin {
  Q_OBJECT
  Q_PLUGIN_METADATA(IID QGenericPluginFactoryInterface_iid FILE "press_plugin.json")

 public:
  QObject* create(const QString& key, const QString& names) override {
    if (key.compare(QLatin1String("pelkpress"), Qt::CaseInsensitive) != 0) return nullptr;
    return new Presser(names.split(QLatin1Char('+'), Qt::SkipEmptyParts));
  }
};

#include "press_plugin.moc"
