// SPDX-License-Identifier: GPL-3.0-or-later
// A file written through one descriptor, with the reason of every failure
// as text ("cannot write /tmp/x.csv: No space left on device"). POSIX.
#pragma once

#include <string>
#include <string_view>

namespace pelk::traffic {

class OutFile {
 public:
  OutFile() = default;
  OutFile(const OutFile&) = delete;
  OutFile& operator=(const OutFile&) = delete;
  ~OutFile();

  // Creates the file or opens it: appending keeps what it holds, otherwise it
  // is emptied. Returns why it failed, or an empty text.
  std::string Open(const std::string& path, bool append);
  // One write(2), repeated only for what a short or interrupted write left.
  std::string Write(std::string_view bytes);
  // Also reports an error the file system kept for the close.
  std::string Close();

  bool isOpen() const { return fd_ >= 0; }
  // Whether the file held nothing when it was opened.
  bool wasEmpty() const { return wasEmpty_; }
  const std::string& path() const { return path_; }

 private:
  std::string Failure(const char* what, int error) const;

  int fd_ = -1;
  bool wasEmpty_ = true;
  std::string path_;
};

}  // namespace pelk::traffic
