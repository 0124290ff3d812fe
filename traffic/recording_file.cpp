// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/recording_file.h"

#include <utility>

namespace pelk::traffic {

RecordingFile::RecordingFile(Record& record) : record_(record) {}

RecordingFile::~RecordingFile() {
  Stop();
}

std::string RecordingFile::Start(const std::string& path, FileFormat format) {
  Stop();
  if (std::string error = file_.Open(path, true); !error.empty()) return error;
  format_ = format;
  if (file_.wasEmpty() && !FileHeader(format).empty()) {
    if (std::string error = file_.Write(FileHeader(format)); !error.empty()) {
      file_.Close();
      return error;
    }
  }
  record_.AddListener(this);
  return {};
}

std::string RecordingFile::Stop() {
  record_.RemoveListener(this);
  return file_.Close();
}

void RecordingFile::EntryAppended(const Entry& entry) {
  line_.clear();
  AppendEntry(line_, entry, format_);
  std::string error = file_.Write(line_);
  if (error.empty()) return;
  Stop();
  // Last: the handler may destroy this object.
  if (onFailure) onFailure(error);
}

}  // namespace pelk::traffic
