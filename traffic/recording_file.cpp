// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/recording_file.h"

namespace pelk::traffic {

// Only a reference to the Record is kept. The Record must outlive this object, because the
// destructor and Stop both call into it.
RecordingFile::RecordingFile(Record& record) : record_(record) {}

RecordingFile::~RecordingFile() {
  Stop();
}

std::string RecordingFile::Start(const std::string& path, FileFormat format) {
  // Stop runs first, so a second Start detaches the listener and closes the earlier file before
  // the new one opens.
  Stop();
  error_.clear();
  // The header is written only when the file was empty on opening, so an existing CSV never gets
  // it twice. Text has an empty header, so no append is made for it.
  if (!file_.Open(path) ||
      (file_.wasEmpty() && !FileHeader(format).empty() && !file_.Append(FileHeader(format)))) {
    error_ = file_.error().text();
    file_.Close();
    return error_;
  }
  format_ = format;
  // Listening begins only once the file is ready, so no entry can arrive before the header.
  record_.AddListener(this);
  return {};
}

std::string RecordingFile::Stop() {
  record_.RemoveListener(this);
  if (file_.Close()) return {};
  error_ = file_.error().text();
  return error_;
}

void RecordingFile::EntryAppended(const Entry& entry) {
  // line_ is cleared rather than recreated, so its capacity carries over from entry to entry.
  line_.clear();
  AppendEntry(line_, entry, format_);
  if (file_.Append(line_)) return;
  record_.RemoveListener(this);
  error_ = file_.error().text();
  // Last, and from copies: the handler may destroy this object.
  const std::string reason = error_;
  if (const auto handler = onFailure) handler(reason);
}

}  // namespace pelk::traffic
