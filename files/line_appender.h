// SPDX-License-Identifier: GPL-3.0-or-later
// A recording: whole lines appended to a file as work goes, each call one
// write(2) straight to the kernel, so that a crash keeps every line already
// written. The file only ever ends in a whole line:
// - An append that fails or comes up short (a full disk, a file size limit)
//   is cut back: the file returns to its size before that append, the
//   recording stops and error() says why.
// - A file that, when opened, does not end in a line break holds the
//   remnant of an append that an older program could not finish (a crash,
//   a full disk before appends were cut back). That remnant is cut off, back
//   to the last line break, so that the lines to come do not run on from
//   half a line (which could also hold an open CSV quote). A file that is
//   append-only (chattr +a) and cannot be cut gets a line break instead. A
//   file that cannot be read is left as it is.
// Nothing is synced to the disk per line; that would cost milliseconds each
// and only matters when the machine itself goes down.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "files/error.h"

namespace pelk::files {

class LineAppender {
 public:
  LineAppender() = default;
  ~LineAppender();
  LineAppender(const LineAppender&) = delete;
  LineAppender& operator=(const LineAppender&) = delete;

  // Opens path for appending (O_APPEND, O_CLOEXEC), creating it when missing;
  // closes any file open before. False with error() set when it cannot.
  bool Open(const std::string& path);
  // Appends lines, text that ends in a line break. False when it fails (the
  // file is then cut back and closed) or when no file is open.
  bool Append(std::string_view lines);
  // Closes the file. False with error() set when the file system reports a
  // failure it kept for the close; true when no file was open.
  bool Close();

  bool isOpen() const { return fd_ >= 0; }
  // Whether the file held nothing (after any cut) when it was opened.
  bool wasEmpty() const { return wasEmpty_; }
  const std::string& path() const { return path_; }
  // The failure that ended the recording, or that Open met; Open clears it.
  const Error& error() const { return error_; }

 private:
  void EndOnHalfLine();
  void CutBack(std::size_t written);
  bool Fail(const char* action, int code);

  int fd_ = -1;
  bool wasEmpty_ = true;
  std::string path_;
  Error error_;
};

}  // namespace pelk::files
