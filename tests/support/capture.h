// SPDX-License-Identifier: GPL-3.0-or-later
// A stdio stream into memory, for what pelk-cli's commands print.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace pelk::testing {

class Capture {
 public:
  Capture() : f_(open_memstream(&buf_, &len_)) {}
  ~Capture() {
    std::fclose(f_);
    std::free(buf_);
  }
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;

  std::FILE* file() { return f_; }
  std::string Text() {
    std::fflush(f_);
    return std::string(buf_, len_);
  }
  // Text cut at each newline; a last line without one is kept.
  std::vector<std::string> Lines() {
    std::vector<std::string> lines;
    const std::string t = Text();
    for (std::size_t at = 0; at < t.size();) {
      const std::size_t nl = t.find('\n', at);
      lines.push_back(t.substr(at, nl - at));
      at = nl == std::string::npos ? t.size() : nl + 1;
    }
    return lines;
  }

 private:
  char* buf_ = nullptr;
  std::size_t len_ = 0;
  std::FILE* f_;
};

}  // namespace pelk::testing
