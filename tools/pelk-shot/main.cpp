// SPDX-License-Identifier: GPL-3.0-or-later
// Makes the screenshots of the README and the operator's guide: starts
// pelk-sim, opens its port in the chosen edition's window, exchanges a few
// frames as an operator would, and saves the window, with its menu bar and
// status bar, as a PNG.
// Usage: pelk-shot full|basic PELK_SIM OUT.png
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPixmap>
#include <QPushButton>
#include <cstdio>
#include <cstring>
#include <string>

#include "app/forms/form_controls.h"
#include "app/main_window.h"
#include "app/vcl/application.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/tcspinedit.h"
#include "editions/edition.h"
#include "link/posix/posix_serial_port.h"
#include "tools/pelk-sim/launched_sim.h"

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

  pelk::sim::LaunchedSim sim(argv[2], {"--quiet"});
  if (sim.device().empty()) {
    // Ended here rather than by its owner, so that what it said shows.
    const pelk::sim::Finished end = sim.Terminate();
    std::fprintf(stderr, "pelk-shot: pelk-sim gave no device\n%s", end.err.c_str());
    return 1;
  }
  const std::string device = sim.device();

  EventLoopClock clock;
  pelk::link::PosixPortOpener ports;
  MainWindow window(full ? pelk::editions::kFull : pelk::editions::kBasic,
                    {clock, ports, [](const QString& t, const QString&) {
                       std::fprintf(stderr, "pelk-shot: %s\n", qPrintable(t));
                     }});
  window.show();
  const FormControls ui = FormControls::Of(window.form());
  ui.cbCom->setEditText(QString::fromStdString(device));
  ui.btnOpen->click();
  // A MODBUS write of two values (its memo line), then a seven-byte read.
  ui.cbMB->setChecked(true);
  ui.EditAddr->setText("102");
  ui.EditData->setText("1");
  ui.EditData1->setText("2");
  ui.spNO->setValue(2);
  ui.btnWrite->click();
  ui.cbMB->setChecked(false);
  ui.spNO->setValue(1);
  ui.EditAddr->setText("128");
  ui.btnRead->click();
  clock.WaitMs(200);  // let the window paint

  const bool saved = window.grab().save(argv[3], "PNG");
  std::fputs(sim.Terminate().err.c_str(), stderr);  // pelk-sim's own complaints, if any
  if (!saved) {
    std::fprintf(stderr, "pelk-shot: cannot write %s\n", argv[3]);
    return 1;
  }
  return 0;
}
