// Program entry of both editions; the build names the edition (PELK_EDITION).
#include <QFont>
#include <QIcon>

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
  TForm1 form(edition, {clock, ports, ShowMessageBox});
  form.show();
  return app.exec();
}
