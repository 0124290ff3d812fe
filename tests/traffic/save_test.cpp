// SPDX-License-Identifier: GPL-3.0-or-later
// Saving the record over a file that holds an older save: a disk that fills
// up part-way through leaves the older save as it was.
#include "traffic/save.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "tests/files/failing_calls.h"
#include "tests/support/test_folder.h"
#include "tests/traffic/traffic_helpers.h"
#include "traffic/record.h"

namespace pelk::traffic {
namespace {

using testing::Awaited;
using testing::LocalZone;

using pelk::testing::Slurp;

TEST(SaveFailureTest, AFullDiskPartWayKeepsTheOlderSave) {
  LocalZone zone("UTC0");
  const auto dir = std::filesystem::path(::testing::TempDir()) /
                   ("pelk-traffic-save-fail-" + std::to_string(::getpid()));
  std::filesystem::remove_all(dir);
  std::filesystem::create_directories(dir);
  const auto path = dir / "traffic.csv";
  const auto read = protocol::HexToBytes("52 02 00 80 00 00 d4");
  const auto reply = protocol::HexToBytes("00 52 02 00 80 00 fa ce");

  Record record(5000);
  for (int i = 0; i < 3; ++i) record.AddExchange(Awaited(read, reply, false, i, i + 30));
  ASSERT_EQ(SaveRecord(record, path, FileFormat::kCsv), "");
  const std::string older = Slurp(path);
  ASSERT_FALSE(older.empty());

  // Far more than one piece of the save; the second piece meets the full disk.
  for (int i = 0; i < 3000; ++i) record.AddExchange(Awaited(read, {}, false, i, i));
  for (bool cutShort : {false, true}) {
    files::ScopedSysCalls full(files::testing::WritesFailAfter(1, ENOSPC, cutShort));
    EXPECT_EQ(SaveRecord(record, path, FileFormat::kCsv),
              "cannot write " + path.string() + ": No space left on device");
    EXPECT_EQ(Slurp(path), older) << cutShort;
  }
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), {}), 1);
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace pelk::traffic
