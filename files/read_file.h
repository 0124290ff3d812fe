// SPDX-License-Identifier: GPL-3.0-or-later
// Reading a whole file that a user names (a watch list, a register map).
#pragma once

#include <string>

#include "files/error.h"

namespace pelk::files {

// The whole content of path into text; an error ("open" or "read") leaves
// text empty.
Error ReadFile(const std::string& path, std::string& text);

}  // namespace pelk::files
