// SPDX-License-Identifier: GPL-3.0-or-later
// Appending lines: a full device leaves only whole lines, a failing close is
// reported, and half a line left by a crash is never appended to.
#include "files/line_appender.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/files/failing_calls.h"
#include "tests/support/test_folder.h"

namespace pelk::files {
namespace {

namespace fs = std::filesystem;

using pelk::testing::Put;
using pelk::testing::Slurp;

class LineAppenderTest : public ::testing::Test {
 protected:
  LineAppenderTest() : path_((folder_.path() / "rec.csv").string()) {}

  pelk::testing::TestFolder folder_{"pelk-append"};
  const fs::path& dir_ = folder_.path();
  std::string path_;
};

TEST_F(LineAppenderTest, AppendsToWhatTheFileHolds) {
  Put(path_, "kept\r\n");
  LineAppender file;
  ASSERT_TRUE(file.Open(path_)) << file.error().text();
  EXPECT_FALSE(file.wasEmpty());
  ASSERT_TRUE(file.Append("one\r\n"));
  EXPECT_EQ(Slurp(path_), "kept\r\none\r\n");  // in the file at once, nothing buffered
  ASSERT_TRUE(file.Append("two\r\nthree\r\n"));
  EXPECT_TRUE(file.Close());
  EXPECT_FALSE(file.isOpen());
  EXPECT_FALSE(file.error());
  EXPECT_EQ(Slurp(path_), "kept\r\none\r\ntwo\r\nthree\r\n");

  ASSERT_TRUE(file.Open((dir_ / "new.csv").string()));
  EXPECT_TRUE(file.wasEmpty());
}

// Two lines go in whole; the third meets a full disk at once, part-way
// through (a short write, then the error), or a file size limit.
TEST_F(LineAppenderTest, AFullDeviceLeavesOnlyWholeLines) {
  struct Case {
    const char* name;
    bool shortFirst;
    int code;
    const char* reason;
  };
  const Case cases[] = {
      {"no space", false, ENOSPC, "No space left on device"},
      {"short, then no space", true, ENOSPC, "No space left on device"},
      {"short, then too large", true, EFBIG, "File too large"},
      {"short, then quota", true, EDQUOT, "Disk quota exceeded"},
  };
  const std::string third(3000, 'z');
  for (const Case& c : cases) {
    Put(path_, "before\n");
    LineAppender file;
    ASSERT_TRUE(file.Open(path_));
    {
      ScopedSysCalls fail(testing::WritesFailAfter(2, c.code, c.shortFirst));
      ASSERT_TRUE(file.Append("one\n")) << c.name;
      ASSERT_TRUE(file.Append("two\n")) << c.name;
      EXPECT_FALSE(file.Append(third + "\n")) << c.name;
    }
    EXPECT_EQ(Slurp(path_), "before\none\ntwo\n") << c.name;
    EXPECT_FALSE(file.isOpen()) << c.name;
    EXPECT_EQ(file.error().text(), "cannot write " + path_ + ": " + c.reason) << c.name;
    // The recording has stopped: nothing more goes in, the reason stays.
    EXPECT_FALSE(file.Append("four\n")) << c.name;
    EXPECT_TRUE(file.Close()) << c.name;
    EXPECT_EQ(file.error().code, c.code) << c.name;
    EXPECT_EQ(Slurp(path_), "before\none\ntwo\n") << c.name;
  }
}

TEST_F(LineAppenderTest, AShortWriteThatTheRestCompletesIsOneWholeLine) {
  LineAppender file;
  ASSERT_TRUE(file.Open(path_));
  SysCalls calls;
  int writes = 0;
  calls.write = [&](int fd, const void* data, std::size_t size) {
    ++writes;
    return ::write(fd, data, size > 3 ? 3 : size);  // a signal cut it short, say
  };
  ScopedSysCalls few(calls);
  ASSERT_TRUE(file.Append("1234567\n"));
  EXPECT_EQ(writes, 3);
  EXPECT_EQ(Slurp(path_), "1234567\n");
}

// The kernel's own short write: a file size limit met inside a line.
TEST_F(LineAppenderTest, AFileSizeLimitLeavesOnlyWholeLines) {
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{1000, 1000};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    LineAppender file;
    if (!file.Open(path_)) ::_exit(4);
    // 51 bytes a line: the 20th crosses the limit.
    for (int i = 0; i < 100; ++i) {
      std::string line(50, static_cast<char>('a' + i % 26));
      line += '\n';
      if (!file.Append(line)) {
        ::_exit(i == 19 && file.error().code == EFBIG ? 0 : 1);
      }
    }
    ::_exit(2);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string text = Slurp(path_);
  EXPECT_EQ(text.size(), 19u * 51);
  EXPECT_EQ(text.back(), '\n');
}

TEST_F(LineAppenderTest, ACloseFailureIsReported) {
  LineAppender file;
  ASSERT_TRUE(file.Open(path_));
  ASSERT_TRUE(file.Append("one\n"));
  {
    ScopedSysCalls fail(testing::CloseFails(EIO));
    EXPECT_FALSE(file.Close());
  }
  EXPECT_FALSE(file.isOpen());
  EXPECT_EQ(file.error().text(), "cannot write " + path_ + ": Input/output error");
  EXPECT_TRUE(file.Close());  // closed once: nothing more to report

  ASSERT_TRUE(file.Open(path_));
  EXPECT_FALSE(file.error());  // a new recording starts clean
}

// What a crash or an older program left after the last line break is cut
// off; the next line starts where the last whole line ended.
TEST_F(LineAppenderTest, AHalfLineLeftByACrashIsNotAppendedTo) {
  const std::string longLine(10000, 'l');
  struct Case {
    const char* name;
    std::string found;
    std::string kept;
  };
  const Case cases[] = {
      {"half a row", "a,1\r\nb,2\r\nc,\"3", "a,1\r\nb,2\r\n"},
      {"only half a header", "# run,", ""},
      {"half of a CRLF", "a,1\r\nb,2\r", "a,1\r\n"},
      {"whole lines", "a\nb\n", "a\nb\n"},
      {"a half line longer than a read", "a\n" + longLine, "a\n"},
      {"a line break far back", longLine + "\n" + longLine, longLine + "\n"},
      {"long, no line break", longLine + longLine, ""},
  };
  for (const Case& c : cases) {
    Put(path_, c.found);
    LineAppender file;
    ASSERT_TRUE(file.Open(path_)) << c.name;
    EXPECT_EQ(file.wasEmpty(), c.kept.empty()) << c.name;
    EXPECT_EQ(Slurp(path_), c.kept) << c.name;
    ASSERT_TRUE(file.Append("next\r\n")) << c.name;
    EXPECT_EQ(Slurp(path_), c.kept + "next\r\n") << c.name;
  }
}

TEST_F(LineAppenderTest, AHalfLineThatCannotBeCutIsEnded) {
  // An append-only file (chattr +a) refuses to shrink.
  Put(path_, "a\nhal");
  SysCalls calls;
  calls.ftruncate = [](int, off_t) {
    errno = EPERM;
    return -1;
  };
  ScopedSysCalls appendOnly(calls);
  LineAppender file;
  ASSERT_TRUE(file.Open(path_));
  ASSERT_TRUE(file.Append("next\n"));
  EXPECT_EQ(Slurp(path_), "a\nhal\nnext\n");
}

TEST_F(LineAppenderTest, FailuresSayWhy) {
  LineAppender file;
  const std::string missing = (dir_ / "no" / "rec.csv").string();
  EXPECT_FALSE(file.Open(missing));
  EXPECT_EQ(file.error().text(), "cannot open " + missing + ": No such file or directory");
  EXPECT_FALSE(file.Append("x\n"));
  // A device has no size to cut back to; it fails and says so.
  ASSERT_TRUE(file.Open("/dev/full"));
  EXPECT_FALSE(file.Append("x\n"));
  EXPECT_EQ(file.error().text(), "cannot write /dev/full: No space left on device");
  EXPECT_EQ(file.error().reason(), "No space left on device");
}

}  // namespace
}  // namespace pelk::files
