// SPDX-License-Identifier: GPL-3.0-or-later
// Recording to a file: every entry on disk the moment it is recorded, even
// when the recording process is killed; failures stop the recording and say why.
#include "traffic/recording_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/files/failing_calls.h"
#include "tests/support/test_folder.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/record.h"
#include "traffic/writers.h"

namespace pelk::traffic {
namespace {

using testing::Awaited;
using testing::Bytes;
using testing::Wall;

const Bytes kRead = protocol::HexToBytes("52 02 00 80 00 00 d4");
const Bytes kReply = protocol::HexToBytes("00 52 02 00 80 00 fa ce");

using pelk::testing::Slurp;

class RecordingFileTest : public ::testing::Test {
 protected:
  RecordingFileTest() : zone_("UTC0") {
    dir_ = std::filesystem::path(::testing::TempDir()) /
           ("pelk-recording-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
  }
  ~RecordingFileTest() override { std::filesystem::remove_all(dir_); }

  // The i-th entry of every recording here; the same in any process.
  static void Add(Record& r, int i) {
    if (i % 2 == 0) {
      r.AddExchange(Awaited(kRead, kReply, false, 10 * i, 10 * i + 32));
    } else {
      r.AddExchange(Awaited(kRead, {}, false, 10 * i, 10 * i));
    }
  }

  static std::string Expected(int n, FileFormat format) {
    Record r;
    std::string text(FileHeader(format));
    for (int i = 0; i < n; ++i) {
      Add(r, i);
      AppendEntry(text, *r.Find(r.nextSeq() - 1), format);
    }
    return text;
  }

  testing::LocalZone zone_;
  std::filesystem::path dir_;
};

TEST_F(RecordingFileTest, EveryEntrySurvivesSigkill) {
  constexpr int kEntries = 2000;
  for (FileFormat format : {FileFormat::kCsv, FileFormat::kText}) {
    const auto path = dir_ / (format == FileFormat::kCsv ? "kill.csv" : "kill.txt");
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
      Record record;
      RecordingFile file(record);
      if (!file.Start(path, format).empty()) ::_exit(1);
      for (int i = 0; i < kEntries; ++i) Add(record, i);
      ::raise(SIGKILL);  // no destructor, no close: only what write(2) handed the kernel
      ::_exit(2);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "child exit " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), SIGKILL);
    EXPECT_EQ(Slurp(path), Expected(kEntries, format));
  }
}

TEST_F(RecordingFileTest, AppendsToWhatTheFileHolds) {
  const auto path = dir_ / "rec.csv";
  Record record;
  {
    RecordingFile file(record);
    ASSERT_EQ(file.Start(path, FileFormat::kCsv), "");
    EXPECT_TRUE(file.recording());
    for (int i = 0; i < 2; ++i) Add(record, i);
    EXPECT_EQ(file.Stop(), "");
    EXPECT_FALSE(file.recording());
    Add(record, 99);  // not recorded
  }
  Record again;
  RecordingFile file(again);
  ASSERT_EQ(file.Start(path, FileFormat::kCsv), "");  // not empty: no second header
  Add(again, 2);
  EXPECT_EQ(Slurp(path), Expected(3, FileFormat::kCsv));
}

TEST_F(RecordingFileTest, FailuresSayWhyAndStopTheRecording) {
  Record record;
  RecordingFile file(record);
  const std::string missing = (dir_ / "no" / "rec.csv").string();
  EXPECT_EQ(file.Start(missing, FileFormat::kCsv),
            "cannot open " + missing + ": No such file or directory");
  EXPECT_FALSE(file.recording());
  // The CSV header is the first write.
  EXPECT_EQ(file.Start("/dev/full", FileFormat::kCsv),
            "cannot write /dev/full: No space left on device");
  EXPECT_FALSE(file.recording());

  // A text file has no header: the first entry fails.
  std::vector<std::string> reasons;
  file.onFailure = [&](const std::string& reason) { reasons.push_back(reason); };
  ASSERT_EQ(file.Start("/dev/full", FileFormat::kText), "");
  Add(record, 0);
  EXPECT_FALSE(file.recording());
  Add(record, 1);
  EXPECT_EQ(reasons, (std::vector<std::string>{"cannot write /dev/full: No space left on device"}));
}

TEST_F(RecordingFileTest, TheFailureHandlerMayDestroyTheRecording) {
  Record record;
  auto file = std::make_unique<RecordingFile>(record);
  std::string reason;
  file->onFailure = [&](const std::string& why) {
    reason = why;
    file.reset();
  };
  ASSERT_EQ(file->Start("/dev/full", FileFormat::kText), "");
  Add(record, 0);
  EXPECT_EQ(file, nullptr);
  EXPECT_FALSE(reason.empty());
  Add(record, 1);  // the record no longer knows it
  EXPECT_EQ(record.size(), 2u);
}

// The disk fills up in the middle of an entry: the file keeps the whole
// entries before it, the recording stops, and it says why, once.
TEST_F(RecordingFileTest, AFullDiskLeavesOnlyWholeEntries) {
  for (FileFormat format : {FileFormat::kCsv, FileFormat::kText}) {
    const auto path = dir_ / (format == FileFormat::kCsv ? "full.csv" : "full.txt");
    const int header = FileHeader(format).empty() ? 0 : 1;
    Record record;
    RecordingFile file(record);
    std::vector<std::string> reasons;
    file.onFailure = [&](const std::string& reason) { reasons.push_back(reason); };
    {
      files::ScopedSysCalls full(files::testing::WritesFailAfter(header + 2, ENOSPC, true));
      ASSERT_EQ(file.Start(path, format), "");
      for (int i = 0; i < 4; ++i) Add(record, i);
    }
    const std::string why = "cannot write " + path.string() + ": No space left on device";
    EXPECT_EQ(Slurp(path), Expected(2, format));
    EXPECT_FALSE(file.recording());
    EXPECT_TRUE(file.failed());
    EXPECT_EQ(file.error(), why);
    EXPECT_EQ(reasons, std::vector<std::string>{why});
    EXPECT_EQ(file.Stop(), "");  // already closed
    EXPECT_TRUE(file.failed());  // and still failed, for whoever asks at the end

    ASSERT_EQ(file.Start(path, format), "");
    EXPECT_FALSE(file.failed());
  }
}

TEST_F(RecordingFileTest, AFailingCloseIsReported) {
  const auto path = dir_ / "close.csv";
  Record record;
  RecordingFile file(record);
  ASSERT_EQ(file.Start(path, FileFormat::kCsv), "");
  Add(record, 0);
  EXPECT_FALSE(file.failed());
  {
    files::ScopedSysCalls lost(files::testing::CloseFails(EIO));
    EXPECT_EQ(file.Stop(), "cannot write " + path.string() + ": Input/output error");
  }
  EXPECT_TRUE(file.failed());
  EXPECT_EQ(file.error(), "cannot write " + path.string() + ": Input/output error");
  EXPECT_FALSE(file.recording());
}

// An older recording was killed, or met a full disk, half-way through an
// entry: the next recording starts after the last whole entry.
TEST_F(RecordingFileTest, HalfAnEntryLeftByACrashIsNotAppendedTo) {
  const auto path = dir_ / "crashed.csv";
  const std::string two = Expected(2, FileFormat::kCsv);
  const std::string three = Expected(3, FileFormat::kCsv);
  const std::string header(FileHeader(FileFormat::kCsv));
  struct Case {
    const char* name;
    std::string found;
  };
  const Case cases[] = {
      {"half the third entry", three.substr(0, two.size() + (three.size() - two.size()) / 2)},
      {"the third entry but its line break", three.substr(0, three.size() - 1)},
  };
  for (const Case& c : cases) {
    std::ofstream(path, std::ios::binary) << c.found;
    Record again;
    RecordingFile file(again);
    ASSERT_EQ(file.Start(path, FileFormat::kCsv), "") << c.name;
    Add(again, 2);
    EXPECT_EQ(Slurp(path), three) << c.name;
  }
  // Only half the header: the file counts as empty and gets the header whole.
  std::ofstream(path, std::ios::binary) << header.substr(0, header.size() / 2);
  Record fresh;
  RecordingFile file(fresh);
  ASSERT_EQ(file.Start(path, FileFormat::kCsv), "");
  Add(fresh, 0);
  EXPECT_EQ(Slurp(path), Expected(1, FileFormat::kCsv));
}

}  // namespace
}  // namespace pelk::traffic
