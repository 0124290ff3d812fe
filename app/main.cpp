// SPDX-License-Identifier: GPL-3.0-or-later
// Program entry of both editions; the build names the edition (PELK_EDITION).
#include <QComboBox>
#include <QFont>
#include <QIcon>
#include <cstdio>
#include <exception>
#include <memory>

#include "app/command_line.h"
#include "app/main_window.h"
#include "app/quit_signals.h"
#include "app/vcl/application.h"
#include "app/vcl/event_loop_clock.h"
#include "app/vcl/message_box.h"
#include "app/vcl/tcombobox.h"
#include "app/watch/watch_window.h"
#include "editions/edition.h"
#include "link/posix/device_watcher.h"
#include "link/posix/serial_devices.h"
#include "link/system_ports.h"

int main(int argc, char** argv) {
  const pelk::editions::Edition& edition = pelk::editions::PELK_EDITION;
  const std::string program = edition.programName;

  // Our own options first: they need no display.
  const pelk::app::WindowArgs args =
      pelk::app::ParseWindowArgs(std::vector<std::string>(argv + 1, argv + argc));
  if (!args.error.empty()) {
    std::fprintf(stderr, "%s: %s\n", program.c_str(), args.error.c_str());
    return 64;
  }
  if (args.help) {
    std::fputs(pelk::app::WindowUsage(program, edition.auxiliaryCommands).c_str(), stdout);
    return 0;
  }
  if (args.version) {
    std::printf("%s %s\n", program.c_str(), PELK_VERSION);
    return 0;
  }
  if (!args.watch.empty() && !edition.auxiliaryCommands) {
    std::fprintf(stderr, "%s: --watch: this edition has no watch window\n", program.c_str());
    return 64;
  }
  if (!pelk::app::HaveDisplay()) {
    std::fprintf(stderr,
                 "%s: no display (neither DISPLAY nor WAYLAND_DISPLAY is set); "
                 "pelk-cli does the same from a shell: pelk-cli --help\n",
                 program.c_str());
    return 1;
  }

  Application app(argc, argv);
  // The settings "Remember settings" keeps: ~/.config/pelk/<program>.conf.
  Application::setOrganizationName("pelk");
  Application::setApplicationName(edition.programName);
  if (*edition.version != '\0') Application::setApplicationVersion(edition.version);

  Application::setWindowIcon(QIcon(":/pelk/pelk.png"));
  QFont font("Sans Serif", 8);
  font.setStyleHint(QFont::SansSerif);
  Application::setFont(font);

  EventLoopClock clock;
  pelk::link::SystemPortOpener ports;
  // Opens each port of the scan once, at start; its rebuilds open nothing.
  pelk::link::PortList portList;
  std::unique_ptr<MainWindow> window;
  try {
    TForm1::Platform platform{
        clock,
        ports,
        ShowMessageBox,
        ShowMessageBoxWithReason,
        [&portList](pelk::link::PortOpener& opener) { return portList.Scan(opener); },
        [&portList] { return portList.Rescan(); }};
    window = std::make_unique<MainWindow>(edition, std::move(platform));
    window->WatchDevices(std::make_unique<pelk::link::DeviceWatcher>());
    // After the start-up scan; the command line's --port and --watch win.
    window->RestoreSettings(args.watch.empty());
  } catch (const std::exception& e) {
    // What escapes start-up is shown like any escaped exception; then the
    // program ends.
    Application::showException(QString::fromLocal8Bit(e.what()));
    return 1;
  } catch (...) {
    Application::showException(QString());
    return 1;
  }
  window->form().SetChoice(pelk::app::ChoiceWith(args, window->form().Choice()));
  window->show();
  if (!args.watch.empty()) {
    window->ShowWatch();
    window->Watch().OpenWatchList(QString::fromStdString(args.watch));
  }
  // SIGTERM, SIGINT and SIGHUP close the window as its close button does
  // (before this no port can be open, and their default action is as good).
  QuitSignals quitSignals([&window] { window->close(); });
  const int status = app.exec();
  // The port is closed and restored with the window; then a signal that
  // closed it ends the program.
  window.reset();
  quitSignals.RaiseCaught();
  return status;
}
