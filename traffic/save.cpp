// SPDX-License-Identifier: GPL-3.0-or-later
#include "traffic/save.h"

#include "traffic/out_file.h"

namespace pelk::traffic {

std::string SaveRecord(const Record& record, const std::string& path, FileFormat format) {
  OutFile file;
  if (std::string error = file.Open(path, false); !error.empty()) return error;
  constexpr std::size_t kChunk = 64 * 1024;  // a full record never sits in memory twice
  std::string text(FileHeader(format));
  for (std::uint64_t seq = record.firstSeq(); seq < record.nextSeq(); ++seq) {
    AppendEntry(text, *record.Find(seq), format);
    if (text.size() >= kChunk) {
      if (std::string error = file.Write(text); !error.empty()) return error;
      text.clear();
    }
  }
  if (std::string error = file.Write(text); !error.empty()) return error;
  return file.Close();
}

}  // namespace pelk::traffic
