// SPDX-License-Identifier: GPL-3.0-or-later
// The recording of runs to a CSV file as their samples come. Each run's
// header goes out when the recording first meets the run, then each sample
// as one row in one write(2), straight to the kernel with nothing buffered
// here: a crash or a closed window keeps every row already written. The file
// only ever holds whole rows (files/line_appender.h): a row that cannot be
// written whole is cut back, and half a row left by an older crash is cut off
// when the file is opened. Nothing is synced to the disk per row; that would
// cost milliseconds per sample and only matters when the machine itself goes
// down.
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "files/line_appender.h"
#include "trend/run.h"
#include "trend/sample.h"

namespace pelk::trend {

class Recorder {
 public:
  Recorder() = default;
  ~Recorder();
  Recorder(const Recorder&) = delete;
  Recorder& operator=(const Recorder&) = delete;

  // Opens path for appending, making it when missing; closes any file open
  // before. False with Error() set when it cannot be opened.
  bool Open(const std::string& path);
  // Closes the file; false with Error() set when the file system reports a
  // failure it kept for the close. True when no file was open.
  bool Close();
  bool IsOpen() const { return file_.isOpen(); }
  const std::string& Path() const { return path_; }
  // Why the last Open, Record or Close failed, naming the file.
  const std::string& Error() const { return error_; }

  // Writes what of run the file does not hold yet: its header the first
  // time, then each sample taken since as its own row. When the rows before
  // were another run's, a "# run" line first says whose rows follow. On a
  // failed write the recorder closes and returns false with Error() set; the
  // file keeps every row written before, and nothing of the row that failed.
  bool Record(const Run& run);

 private:
  bool Write(std::string_view bytes);
  void Fail();

  files::LineAppender file_;
  std::string path_;
  std::string error_;
  std::map<RunId, std::size_t> written_;  // rows of each run already in the file
  RunId lastRun_ = 0;
};

}  // namespace pelk::trend
