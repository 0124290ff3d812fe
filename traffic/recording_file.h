// SPDX-License-Identifier: GPL-3.0-or-later
// Recording the traffic to a file as it happens: each entry appended with one
// write(2), so whatever was recorded is in the file even if the program is
// killed the next moment. The file only ever holds whole entries: an append
// that fails is cut back and stops the recording, and half a line left at the
// end of the file by an older crash is cut off before the first entry
// (files/line_appender.h).
#pragma once

#include <functional>
#include <string>

#include "files/line_appender.h"
#include "traffic/record.h"
#include "traffic/writers.h"

namespace pelk::traffic {

class RecordingFile : public RecordListener {
 public:
  explicit RecordingFile(Record& record);
  ~RecordingFile() override;
  RecordingFile(const RecordingFile&) = delete;
  RecordingFile& operator=(const RecordingFile&) = delete;

  // Appends the entries to come to the file (created if missing); a CSV file
  // that is new or empty gets the header first. Returns why it failed, or an
  // empty text; on failure nothing is recorded.
  std::string Start(const std::string& path, FileFormat format);
  // Stops recording and closes the file; returns a failure of the close.
  std::string Stop();
  bool recording() const { return file_.isOpen(); }

  // Whether the recording failed: Start could not begin it, an entry could
  // not be written, or the close reported a failure. It stays so until the
  // next Start; error() says why, in the words of onFailure and Start.
  bool failed() const { return !error_.empty(); }
  const std::string& error() const { return error_; }

  // Told once when a write fails, with the reason ("cannot write PATH: No
  // space left on device"); recording has stopped by then. It may destroy
  // this object.
  std::function<void(const std::string& reason)> onFailure;

  void EntryAppended(const Entry& entry) override;

 private:
  Record& record_;
  files::LineAppender file_;
  FileFormat format_ = FileFormat::kCsv;
  std::string line_;   // reused for every entry
  std::string error_;  // why the recording failed; empty while it has not
};

}  // namespace pelk::traffic
