// SPDX-License-Identifier: GPL-3.0-or-later
#include "files/error.h"

#include <system_error>

namespace pelk::files {

// Code 0 means nothing failed, so no system text is looked up and both texts stay empty.
std::string Error::reason() const {
  return code == 0 ? std::string() : std::system_category().message(code);
}

std::string Error::text() const {
  if (code == 0) return {};
  // Joins the action, the path and the system's text, as in "cannot open a.csv: No such file or
  // directory".
  return "cannot " + action + " " + path + ": " + reason();
}

}  // namespace pelk::files
