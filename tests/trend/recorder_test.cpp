// SPDX-License-Identifier: GPL-3.0-or-later
// The recording: every sample is in the file once Record returns, runs inside
// runs stay told apart, and a failing file says why.
#include "trend/recorder.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/files/failing_calls.h"
#include "tests/trend/run_feed.h"
#include "trend/csv.h"
#include "trend/trend_model.h"

namespace pelk::trend {
namespace {

using testing::Header;
using testing::RunFeed;

// Each test writes into its own directory under the system temp directory, named from the process
// id and the test's name, so concurrent test processes and tests in one process never share a
// file; TearDown removes the directory and everything in it.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = std::filesystem::temp_directory_path() /
           ("pelk-recorder-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string PathOf(const char* name) const { return (dir_ / name).string(); }
  // Reads the file in binary mode so the CRLF line ends of the CSV come back as written; it can be
  // called while a Recorder still holds the file open.
  static std::string Contents(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
  }

 private:
  std::filesystem::path dir_;
};

// Opening after two samples makes the first Record write the header and both rows at once; each
// later Record must leave the file equal to CsvText of the whole run, so the recorder writes only
// the rows not yet written and has them in the file before it returns.
TEST_F(RecorderTest, EverySampleIsInTheFileAsSoonAsItIsRecorded) {
  const std::string path = PathOf("run.csv");
  TrendModel model;
  RunFeed feed;
  const RunId id = model.StartRun(Header());
  // Recording starts mid-run: the samples already taken go first.
  model.AddSample(id, feed.Failed());
  model.AddSample(id, feed.Ok(3, 100));
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path)) << recorder.Error();
  for (int i = 0; i < 40; ++i) {
    ASSERT_TRUE(recorder.Record(*model.Find(id)));
    // Read while the recorder is still open: nothing may wait in a buffer.
    ASSERT_EQ(Contents(path), CsvText(*model.Find(id))) << "after " << i << " samples";
    // With i % 9 == 4 the samples added at i = 4, 13, 22 and 31 are failed ones, so failed rows
    // are recorded as well.
    model.AddSample(id, i % 9 == 4 ? feed.Failed() : feed.Ok(static_cast<std::int16_t>(i)));
  }
}

// The file already holds a line, which must stay, so Open appends. The expected text shows that a
// run's first rows come after its full header, a return to an earlier run writes only a "#
// run,<id>" line before its new row, and no row is ever written twice.
TEST_F(RecorderTest, RunInsideARunAndTheReturnToTheFirst) {
  const std::string path = PathOf("nested.csv");
  { std::ofstream(path, std::ios::binary) << "kept\r\n"; }
  TrendModel model;
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path)) << recorder.Error();
  RunFeed outerFeed, innerFeed;
  const RunId outer = model.StartRun(Header());
  model.AddSample(outer, outerFeed.Ok(1));
  recorder.Record(*model.Find(outer));
  const RunId inner = model.StartRun(Header());
  for (int i = 0; i < 2; ++i) {
    model.AddSample(inner, innerFeed.Ok(2));
    recorder.Record(*model.Find(inner));
  }
  model.AddSample(outer, outerFeed.Ok(1));
  ASSERT_TRUE(recorder.Record(*model.Find(outer)));
  recorder.Close();

  const trend::Run& o = *model.Find(outer);
  const trend::Run& n = *model.Find(inner);
  EXPECT_EQ(Contents(path), "kept\r\n" + CsvHeader(outer, o.Header()) +
                                CsvRow(o.Samples()[0], true) + CsvHeader(inner, n.Header()) +
                                CsvRow(n.Samples()[0], true) + CsvRow(n.Samples()[1], true) +
                                "# run," + std::to_string(outer) + "\r\n" +
                                CsvRow(o.Samples()[1], true));
}

TEST_F(RecorderTest, FailuresSayWhy) {
  Recorder recorder;
  const std::string missing = PathOf("no/such/dir/run.csv");
  EXPECT_FALSE(recorder.Open(missing));
  EXPECT_FALSE(recorder.IsOpen());
  // Error is the path, ": " and the system's text for the errno.
  EXPECT_EQ(recorder.Error(), missing + ": No such file or directory");

  // /dev/full opens and then refuses every write.
  TrendModel model;
  RunFeed feed;
  const RunId id = model.StartRun(Header());
  model.AddSample(id, feed.Ok(1));
  ASSERT_TRUE(recorder.Open("/dev/full")) << recorder.Error();
  EXPECT_FALSE(recorder.Record(*model.Find(id)));
  EXPECT_EQ(recorder.Error(), "/dev/full: No space left on device");
  // A failed write closes the recorder, and later Records fail at once instead of writing again.
  EXPECT_FALSE(recorder.IsOpen());
  EXPECT_FALSE(recorder.Record(*model.Find(id)));
}

// The disk fills up in the middle of a row: the file keeps the whole rows
// before it and nothing of that one.
TEST_F(RecorderTest, AFullDiskLeavesOnlyWholeRows) {
  const std::string path = PathOf("full.csv");
  TrendModel model;
  RunFeed feed;
  const RunId id = model.StartRun(Header());
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path)) << recorder.Error();
  ASSERT_TRUE(recorder.Record(*model.Find(id)));  // the header
  const std::string header = Contents(path);
  {
    // Under these calls the first two Records below succeed and the third fails with ENOSPC, as
    // the check i < 2 expects; the file must then end after the second row, with nothing of the
    // third.
    files::ScopedSysCalls full(files::testing::WritesFailAfter(2, ENOSPC, true));
    for (int i = 0; i < 3; ++i) {
      model.AddSample(id, feed.Ok(static_cast<std::int16_t>(i)));
      EXPECT_EQ(recorder.Record(*model.Find(id)), i < 2) << i;
    }
  }
  EXPECT_EQ(recorder.Error(), path + ": No space left on device");
  EXPECT_FALSE(recorder.IsOpen());
  const trend::Run& run = *model.Find(id);
  EXPECT_EQ(Contents(path),
            header + CsvRow(run.Samples()[0], true) + CsvRow(run.Samples()[1], true));
}

// A failing close still leaves the recorder closed with the error kept, and closing an already
// closed recorder returns true.
TEST_F(RecorderTest, AFailingCloseIsReported) {
  const std::string path = PathOf("close.csv");
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path)) << recorder.Error();
  {
    files::ScopedSysCalls lost(files::testing::CloseFails(EIO));
    EXPECT_FALSE(recorder.Close());
  }
  EXPECT_EQ(recorder.Error(), path + ": Input/output error");
  EXPECT_FALSE(recorder.IsOpen());
  EXPECT_TRUE(recorder.Close());
}

// The file ends in the middle of a row, without CRLF; the expected text has that partial row gone
// and the run's header right after "kept\r\n", so the recorder cuts the file back to its last line
// end before appending.
TEST_F(RecorderTest, HalfARowLeftByACrashIsNotAppendedTo) {
  const std::string path = PathOf("crashed.csv");
  { std::ofstream(path, std::ios::binary) << "kept\r\n2026-12-15T10:00:00.123+01:00,0.5"; }
  TrendModel model;
  RunFeed feed;
  const RunId id = model.StartRun(Header());
  model.AddSample(id, feed.Ok(1));
  Recorder recorder;
  ASSERT_TRUE(recorder.Open(path)) << recorder.Error();
  ASSERT_TRUE(recorder.Record(*model.Find(id)));
  EXPECT_EQ(Contents(path), "kept\r\n" + CsvText(*model.Find(id)));
}

}  // namespace
}  // namespace pelk::trend
