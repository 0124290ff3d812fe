// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a whole file so that a failure part-way never costs the file it
// replaces. The new content goes to a temporary file beside the target
// (".NAME.XXXXXX", created with O_EXCL and O_CLOEXEC), which is written,
// synced and closed, each step checked, then renamed over the target; the
// folder is synced last so that the rename itself survives a power cut. On
// any failure the temporary file is removed and the target keeps what it held.
//
// - A new file gets the mode of any newly created file (0666 less the umask,
//   or the folder's default ACL); a file replaced keeps its mode, and its
//   owner and group where the caller may set them.
// - A symbolic link stays a link: the save replaces the file it points to
//   (at the end of a chain of links), in that file's folder. A link to
//   nothing creates the file it names.
// - A target that exists and is not a regular file (a device such as
//   /dev/stdout, a FIFO) is written directly: it cannot be replaced and has
//   no old content to keep.
// - A file that the caller may not write is not replaced ("Permission
//   denied"), as opening it for writing would refuse, even where the folder
//   would allow the rename.
// - Other hard links to the target keep the old content: the name gets a new file.
#pragma once

#include <string>
#include <string_view>

#include "files/error.h"

namespace pelk::files {

// The whole save in one call: a falsy Error on success.
Error SaveFile(const std::string& path, std::string_view content);

// The same save for content written in pieces, so that a large one never
// sits in memory whole. Destroyed without Commit, it abandons the save.
class SavingFile {
 public:
  SavingFile() = default;
  ~SavingFile();
  SavingFile(const SavingFile&) = delete;
  SavingFile& operator=(const SavingFile&) = delete;

  // Creates the temporary file (or opens a target that is not a regular file).
  bool Open(const std::string& path);
  bool Write(std::string_view bytes);
  // Syncs, closes and renames over the target, then syncs its folder.
  bool Commit();
  // Removes the temporary file; the target stays as it was.
  void Abandon();

  bool isOpen() const { return fd_ >= 0; }
  // Why Open, Write or Commit failed, naming the path given to Open. Once
  // one has failed the save is abandoned and every later call fails too.
  const Error& error() const { return error_; }

 private:
  bool Fail(const char* action, int code);

  int fd_ = -1;
  bool direct_ = false;    // writing into a target that is not a regular file
  std::string path_;       // as given
  std::string target_;     // the file replaced, after following links
  std::string temporary_;  // empty when direct_
  Error error_;
};

}  // namespace pelk::files
