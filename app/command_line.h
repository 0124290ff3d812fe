// SPDX-License-Identifier: GPL-3.0-or-later
// The window programs' own command line: --help, --version, --port NAME
// and --watch FILE.
// Anything Qt takes (-platform, -display, ...) is left to Qt. Pure.
#pragma once

#include <string>
#include <vector>

#include "session/line_choice.h"

namespace pelk::app {

struct WindowArgs {
  bool help = false;
  bool version = false;
  std::string port;   // put into the port box after the start-up scan
  std::string watch;  // a watch list to open at start-up (the full edition)
  std::string error;  // a bad command line, naming the argument
};

WindowArgs ParseWindowArgs(const std::vector<std::string>& args);

// The form's choice with what the command line names in it: the port of
// --port, when given.
session::LineChoice ChoiceWith(const WindowArgs& args, session::LineChoice choice);

// The --help text of the named program (pelk or pelk-basic).
// withWatch: the edition has the watch window, and --watch is named.
std::string WindowUsage(const std::string& program, bool withWatch = false);

// Whether a window can be shown: a platform named by QT_QPA_PLATFORM, or an
// X or Wayland display in the environment.
bool HaveDisplay();

}  // namespace pelk::app
