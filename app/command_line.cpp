// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/command_line.h"

#include <cstdlib>

namespace pelk::app {

namespace {
// A variable that is set but empty counts as absent, so an exported empty DISPLAY does not make a
// display available.
bool Set(const char* name) {
  const char* v = std::getenv(name);
  return v != nullptr && *v != '\0';
}
}  // namespace

// Arguments are read left to right, and a later --port or --watch replaces an earlier one. The
// first bad argument returns at once with error set, leaving any fields filled before it and never
// reading the arguments after it.
WindowArgs ParseWindowArgs(const std::vector<std::string>& args) {
  WindowArgs out;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    if (a == "--help" || a == "-h") {
      out.help = true;
    } else if (a == "--version") {
      out.version = true;
    } else if (a == "--port" || a == "-p") {
      // The value must be the next argument and must not be empty, so a trailing "--port" is an
      // error. Any next argument is taken as the value, even one starting with a dash: "--port
      // --watch" gives the port "--watch".
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        out.error = a + ": needs a port name, such as ttyUSB0 or /dev/ttyUSB0";
        return out;
      }
      // The pre-increment consumes the value, so the loop does not read it again as an option.
      out.port = args[++i];
    } else if (a.starts_with("--port=")) {
      // 7 is the length of "--port=", so "--port=COM3" gives "COM3".
      out.port = a.substr(7);
      if (out.port.empty()) {
        out.error = "--port: needs a port name, such as ttyUSB0 or /dev/ttyUSB0";
        return out;
      }
    } else if (a == "--watch") {
      if (i + 1 >= args.size() || args[i + 1].empty()) {
        out.error = a + ": needs a watch list file";
        return out;
      }
      out.watch = args[++i];
    } else if (a.starts_with("--watch=")) {
      // 8 is the length of "--watch=".
      out.watch = a.substr(8);
      if (out.watch.empty()) {
        out.error = "--watch: needs a watch list file";
        return out;
      }
    } else if (a.starts_with("--")) {
      out.error = a + ": unknown option (see --help)";
      return out;
    }
    // Single-dash arguments belong to Qt (-platform offscreen, -style ...).
  }
  return out;
}

// The choice is taken by value, and only its port is replaced. An empty --port keeps the form's
// own port.
session::LineChoice ChoiceWith(const WindowArgs& args, session::LineChoice choice) {
  if (!args.port.empty()) choice.port = args.port;
  return choice;
}

// withWatch adds both the "[--watch FILE]" usage part and its help line. Without it, neither
// mentions --watch.
std::string WindowUsage(const std::string& program, bool withWatch) {
  return "usage: " + program + (withWatch ? " [--port NAME] [--watch FILE]" : " [--port NAME]") +
         " [Qt options]\n"
         "A test tool for process controllers on an RS-485 line: read, change and\n"
         "write 16-bit registers in the controller's seven-byte protocol or as a\n"
         "MODBUS RTU master, with every frame shown byte by byte.\n"
         "\n"
         "  -p, --port NAME   put NAME into the port box (COM1, ttyUSB0, /dev/...);\n"
         "                    nothing opens until OPEN is pressed\n" +
         std::string(withWatch
                         ? "      --watch FILE  open the watch list FILE in the watch window\n"
                         : "") +
         "  -h, --help        print this text\n"
         "      --version     print the version\n"
         "\n"
         "Without a display, use pelk-cli, the command-line twin.\n"
         "Exit status: 0 when the window is closed, 1 without a display,\n"
         "64 for a bad command line.\n";
}

// Any one of the three non-empty variables is enough.
bool HaveDisplay() {
  return Set("QT_QPA_PLATFORM") || Set("DISPLAY") || Set("WAYLAND_DISPLAY");
}

}  // namespace pelk::app
