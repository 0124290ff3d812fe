// Program entry of both editions; the build names the edition (PELK_EDITION).
#include <QFont>
#include <QIcon>
#include <exception>
#include <memory>

#include "app/forms/tform1.h"
#include "app/vcl/application.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/message_box.h"
#include "editions/edition.h"
#include "link/posix/posix_serial_port.h"

int main(int argc, char** argv) {
  const pelk::editions::Edition& edition = pelk::editions::PELK_EDITION;
  Application app(argc, argv);
  Application::setApplicationName(edition.programName);
  if (*edition.version != '\0') Application::setApplicationVersion(edition.version);

  Application::setWindowIcon(QIcon(":/pelk/pelk.png"));
  QFont font("Sans Serif", 8);
  font.setStyleHint(QFont::SansSerif);
  Application::setFont(font);

  EventLoopClock clock;
  pelk::link::PosixPortOpener ports;
  std::unique_ptr<TForm1> form;
  try {
    form = std::make_unique<TForm1>(edition, TForm1::Platform{clock, ports, ShowMessageBox});
  } catch (const std::exception& e) {
    // What escapes start-up is shown like any escaped exception; then the
    // program ends.
    Application::showException(QString::fromLocal8Bit(e.what()));
    return 1;
  } catch (...) {
    Application::showException(QString());
    return 1;
  }
  form->show();
  return app.exec();
}
