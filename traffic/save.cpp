// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/save.h"

#include "files/save_file.h"

namespace pelk::traffic {

std::string SaveRecord(const Record& record, const std::string& path, FileFormat format) {
  files::SavingFile file;
  if (!file.Open(path)) return file.error().text();
  constexpr std::size_t kChunk = 64 * 1024;  // a full record never sits in memory twice
  std::string text(FileHeader(format));
  // Sequence numbers run from firstSeq up to nextSeq - 1, oldest first.
  for (std::uint64_t seq = record.firstSeq(); seq < record.nextSeq(); ++seq) {
    AppendEntry(text, *record.Find(seq), format);
    // The text goes out once it reaches 64 KiB, so memory holds at most one chunk plus one entry.
    if (text.size() >= kChunk) {
      if (!file.Write(text)) return file.error().text();
      text.clear();
    }
  }
  // The tail below a chunk is written last; only a successful Commit lets the new file replace the
  // target.
  if (!file.Write(text) || !file.Commit()) return file.error().text();
  return {};
}

}  // namespace pelk::traffic
