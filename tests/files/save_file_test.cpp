// SPDX-License-Identifier: GPL-3.0-or-later
// Saving a whole file: the old file survives every failure part-way, no
// temporary file is left behind, modes and links are kept, and a device is
// written rather than replaced.
#include "files/save_file.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "tests/files/failing_calls.h"
#include "tests/support/test_folder.h"

namespace pelk::files {
namespace {

namespace fs = std::filesystem;

using pelk::testing::Put;
using pelk::testing::Slurp;

mode_t ModeOf(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

class SaveFileTest : public ::testing::Test {
 protected:
  pelk::testing::TestFolder folder_{"pelk-save"};
  const fs::path& dir_ = folder_.path();

  // Every name in the folder: a temporary file left over shows here.
  std::vector<std::string> Names() const {
    std::vector<std::string> names;
    for (const auto& e : fs::directory_iterator(dir_)) names.push_back(e.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }
};

TEST_F(SaveFileTest, ReplacesTheContentAndKeepsTheMode) {
  const fs::path path = dir_ / "run.csv";
  Put(path, "older and longer content that must go, and more of it\n");
  ASSERT_EQ(::chmod(path.c_str(), 0640), 0);
  EXPECT_FALSE(SaveFile(path, "new\n")) << SaveFile(path, "new\n").text();
  EXPECT_EQ(Slurp(path), "new\n");
  EXPECT_EQ(ModeOf(path), 0640u);
  EXPECT_EQ(Names(), std::vector<std::string>{"run.csv"});

  // A new file is made as any other: 0666 less the umask.
  const mode_t before = ::umask(027);
  const Error made = SaveFile(dir_ / "new.csv", "");
  ::umask(before);
  EXPECT_FALSE(made) << made.text();
  EXPECT_EQ(Slurp(dir_ / "new.csv"), "");
  EXPECT_EQ(ModeOf(dir_ / "new.csv"), 0640u);

  // In pieces, as a large record is saved.
  SavingFile file;
  ASSERT_TRUE(file.Open(path));
  for (const char* piece : {"a,", "b", "\r\n"}) ASSERT_TRUE(file.Write(piece));
  EXPECT_EQ(Slurp(path), "new\n");  // nothing shows before the commit
  ASSERT_TRUE(file.Commit()) << file.error().text();
  EXPECT_EQ(Slurp(path), "a,b\r\n");
}

// Each failure between the first write and the rename: the old file stays as
// it was, the temporary file goes, and the reason names the file.
TEST_F(SaveFileTest, AFailurePartWayLeavesTheOldFileUntouched) {
  struct Case {
    const char* name;
    SysCalls calls;
    std::string text;
  };
  SysCalls syncFails;
  syncFails.fsync = [](int) {
    errno = EIO;
    return -1;
  };
  SysCalls renameFails;
  renameFails.rename = [](const char*, const char*) {
    errno = EACCES;
    return -1;
  };
  const fs::path path = dir_ / "t.csv";
  const std::string old = "the old file\n";
  const Case cases[] = {
      {"second piece, no space", testing::WritesFailAfter(1, ENOSPC),
       "cannot write " + path.string() + ": No space left on device"},
      {"second piece cut short", testing::WritesFailAfter(1, ENOSPC, true),
       "cannot write " + path.string() + ": No space left on device"},
      {"quota", testing::WritesFailAfter(1, EDQUOT, true),
       "cannot write " + path.string() + ": Disk quota exceeded"},
      {"sync", syncFails, "cannot write " + path.string() + ": Input/output error"},
      {"close", testing::CloseFails(EIO), "cannot write " + path.string() + ": Input/output error"},
      {"rename", renameFails, "cannot replace " + path.string() + ": Permission denied"},
  };
  for (const Case& c : cases) {
    Put(path, old);
    Error error;
    {
      ScopedSysCalls fail(c.calls);
      SavingFile file;
      ASSERT_TRUE(file.Open(path)) << c.name;
      if (file.Write(std::string(5000, 'x')) && file.Write(std::string(5000, 'y'))) file.Commit();
      error = file.error();
      EXPECT_FALSE(file.Commit()) << c.name << ": a failed save stays failed";
    }
    EXPECT_EQ(error.text(), c.text) << c.name;
    EXPECT_EQ(error.path, path.string()) << c.name;
    EXPECT_EQ(Slurp(path), old) << c.name;
    EXPECT_EQ(Names(), std::vector<std::string>{"t.csv"}) << c.name;
  }
}

// The kernel's own short write: a file size limit met half-way through the
// content (SIGXFSZ ignored, so that the write fails with EFBIG instead).
TEST_F(SaveFileTest, AFileSizeLimitPartWayLeavesTheOldFileUntouched) {
  const fs::path path = dir_ / "big.csv";
  Put(path, "the old file\n");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    ::signal(SIGXFSZ, SIG_IGN);
    const rlimit limit{4096, 4096};
    if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) ::_exit(3);
    const Error error = SaveFile(path, std::string(10000, 'x'));
    ::_exit(error.code == EFBIG && error.action == "write" ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_EQ(Slurp(path), "the old file\n");
  EXPECT_EQ(Names(), std::vector<std::string>{"big.csv"});
}

TEST_F(SaveFileTest, ALinkStaysALinkToTheFileSaved) {
  fs::create_directories(dir_ / "data");
  Put(dir_ / "data" / "real.csv", "old\n");
  ASSERT_EQ(::chmod((dir_ / "data" / "real.csv").c_str(), 0600), 0);
  fs::create_symlink("data/real.csv", dir_ / "link.csv");  // relative, read from dir_
  fs::create_symlink("link.csv", dir_ / "chain.csv");
  fs::create_symlink("data/later.csv", dir_ / "dangling.csv");

  EXPECT_FALSE(SaveFile(dir_ / "chain.csv", "through two links\n"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "chain.csv"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "link.csv"));
  EXPECT_EQ(Slurp(dir_ / "data" / "real.csv"), "through two links\n");
  EXPECT_EQ(ModeOf(dir_ / "data" / "real.csv"), 0600u);

  EXPECT_FALSE(SaveFile(dir_ / "dangling.csv", "made\n"));
  EXPECT_TRUE(fs::is_symlink(dir_ / "dangling.csv"));
  EXPECT_EQ(Slurp(dir_ / "data" / "later.csv"), "made\n");
  // The temporary files were made beside the files saved, and are gone.
  EXPECT_EQ(Names(), (std::vector<std::string>{"chain.csv", "dangling.csv", "data", "link.csv"}));
  std::vector<std::string> inData;
  for (const auto& e : fs::directory_iterator(dir_ / "data")) inData.push_back(e.path().filename());
  std::sort(inData.begin(), inData.end());
  EXPECT_EQ(inData, (std::vector<std::string>{"later.csv", "real.csv"}));

  fs::create_symlink("loop", dir_ / "loop");
  EXPECT_EQ(SaveFile(dir_ / "loop", "x").text(),
            "cannot open " + (dir_ / "loop").string() + ": Too many levels of symbolic links");
}

TEST_F(SaveFileTest, WhatCannotBeReplacedIsWrittenOrRefused) {
  // A device is written into, never renamed over.
  EXPECT_EQ(SaveFile("/dev/full", "x").text(), "cannot write /dev/full: No space left on device");
  EXPECT_FALSE(SaveFile("/dev/null", "x"));
  EXPECT_TRUE(fs::is_character_file("/dev/null"));
  EXPECT_TRUE(fs::is_character_file("/dev/full"));

  const std::string missing = (dir_ / "missing" / "t.csv").string();
  EXPECT_EQ(SaveFile(missing, "x").text(),
            "cannot open " + missing + ": No such file or directory");
  fs::create_directories(dir_ / "folder");
  EXPECT_EQ(SaveFile(dir_ / "folder", "x").text(),
            "cannot open " + (dir_ / "folder").string() + ": Is a directory");
  EXPECT_EQ(SaveFile(dir_.string() + "/", "x").text(),
            "cannot open " + dir_.string() + "/: Is a directory");
  EXPECT_EQ(Names(), std::vector<std::string>{"folder"});
}

}  // namespace
}  // namespace pelk::files
