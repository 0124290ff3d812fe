// SPDX-License-Identifier: GPL-3.0-or-later
// Why writing a file failed: what could not be done, to which file, and the
// system's error number, so that every caller can word it its own way.
#pragma once

#include <string>

namespace pelk::files {

struct Error {
  std::string action;  // "open", "write", "replace", "sync the folder of"
  std::string path;    // the file as the caller named it
  int code = 0;        // errno; 0 when nothing failed

  explicit operator bool() const { return code != 0; }
  // The system's text for code: "No space left on device".
  std::string reason() const;
  // "cannot write /tmp/x.csv: No space left on device"; empty when nothing failed.
  std::string text() const;
};

}  // namespace pelk::files
