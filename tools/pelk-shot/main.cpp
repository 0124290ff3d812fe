// Makes the screenshots of the README and the operator's guide: starts
// pelk-sim, opens its port in the chosen edition's window, exchanges a few
// frames as an operator would, and saves the window as a PNG.
// Usage: pelk-shot full|basic PELK_SIM OUT.png
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/forms/tform1.h"
#include "app/vcl/application.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/tcspinedit.h"
#include "editions/edition.h"
#include "link/posix/posix_serial_port.h"

int main(int argc, char** argv) {
  if (argc != 4 || (std::strcmp(argv[1], "full") != 0 && std::strcmp(argv[1], "basic") != 0)) {
    std::fprintf(stderr, "usage: pelk-shot full|basic PELK_SIM OUT.png\n");
    return 2;
  }
  const bool full = std::strcmp(argv[1], "full") == 0;
  int qargc = 1;
  Application app(qargc, argv);
  Application::setApplicationName(full ? "pelk" : "pelk-basic");
  QFont font("Sans Serif", 8);
  font.setStyleHint(QFont::SansSerif);
  Application::setFont(font);

  int out[2];
  if (pipe(out) != 0) return 1;
  const pid_t sim = fork();
  if (sim == 0) {
    dup2(out[1], STDOUT_FILENO);
    close(out[0]);
    close(out[1]);
    execl(argv[2], argv[2], "--quiet", static_cast<char*>(nullptr));
    _exit(127);
  }
  close(out[1]);
  std::string line;
  char c;
  while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
  const auto at = line.find("/dev/");
  if (at == std::string::npos) {
    std::fprintf(stderr, "pelk-shot: pelk-sim gave no device\n");
    return 1;
  }
  const std::string device = line.substr(at, line.find(' ', at) - at);

  EventLoopClock clock;
  pelk::link::PosixPortOpener ports;
  TForm1 form(full ? pelk::editions::kFull : pelk::editions::kBasic,
              {clock, ports, [](const QString& t, const QString&) {
                 std::fprintf(stderr, "pelk-shot: %s\n", qPrintable(t));
               }});
  form.show();
  form.cbCom->setEditText(QString::fromStdString(device));
  form.btnOpen->click();
  // A MODBUS write of two values (its memo line), then a seven-byte read.
  form.cbMB->setChecked(true);
  form.EditAddr->setText("102");
  form.EditData->setText("1");
  form.EditData1->setText("2");
  form.spNO->setValue(2);
  form.btnWrite->click();
  form.cbMB->setChecked(false);
  form.spNO->setValue(1);
  form.EditAddr->setText("128");
  form.btnRead->click();
  clock.WaitMs(200);  // let the window paint

  const bool saved = form.grab().save(argv[3], "PNG");
  kill(sim, SIGTERM);
  waitpid(sim, nullptr, 0);
  if (!saved) {
    std::fprintf(stderr, "pelk-shot: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
