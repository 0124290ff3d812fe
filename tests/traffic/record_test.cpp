// SPDX-License-Identifier: GPL-3.0-or-later
// The record: events and elapsed times, the cap with its dropped count and
// flat storage, listeners, and Clear.
#include "traffic/record.h"

#include <gtest/gtest.h>
#include <malloc.h>

#include <string>
#include <vector>

#include "tests/traffic/traffic_helpers.h"
#include "traffic/writers.h"

namespace pelk::traffic {
namespace {

using testing::Awaited;
using testing::Bytes;
using testing::Wall;

const Bytes kRead = protocol::HexToBytes("52 02 00 80 00 00 d4");
const Bytes kReply = protocol::HexToBytes("00 52 02 00 80 00 fa ce");

struct Seen {
  std::string outcome;
  std::optional<std::int64_t> elapsedMs;
  std::string meaning;
  std::string reply;
  bool operator==(const Seen&) const = default;
};

Seen Of(const Entry& e) {
  return {OutcomeText(e), e.elapsedMs, e.meaning, protocol::BytesToHex(e.reply())};
}

TEST(RecordTest, EventsAndElapsedTimeAroundAnOpenPort) {
  Record r;
  r.AddOpenFailed(Wall(0), 500, "/dev/ttyUSB9: No such file or directory");
  r.AddOpened(Wall(1000), 1000, "/dev/ttyUSB0 9600 O_81");
  r.AddExchange(Awaited(kRead, {}, false, 1100, 1100));
  r.AddLateBytes(Wall(2200), 2200, kReply);
  r.AddExchange(Awaited(kRead, kReply, false, 2234, 2266));
  r.AddHangUp(Wall(3000), 3000, "/dev/ttyUSB0");
  r.AddClosed(Wall(3001), 3001, "/dev/ttyUSB0");
  r.AddExchange(Awaited(kRead, {}, false, 4000, 4000));  // after the close: no port to count from

  const std::vector<Seen> expected = {
      {"open failed", std::nullopt, "/dev/ttyUSB9: No such file or directory", ""},
      {"port opened", 0, "/dev/ttyUSB0 9600 O_81", ""},
      {"no reply", 100, "R id 2 reg 128", ""},
      {"late bytes dropped", 1200, "8 bytes", "00 52 02 00 80 00 fa ce"},
      {"ok", 1234, "R id 2 reg 128 → 250", "00 52 02 00 80 00 fa ce"},
      {"hang-up", 2000, "/dev/ttyUSB0", ""},
      {"port closed", 2001, "/dev/ttyUSB0", ""},
      {"no reply", std::nullopt, "R id 2 reg 128", ""},
  };
  ASSERT_EQ(r.size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(i);
    const Entry* e = r.Find(r.firstSeq() + i);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(Of(*e), expected[i]);
    EXPECT_EQ(e->isEvent, expected[i].outcome != "ok" && expected[i].outcome != "no reply");
    if (e->isEvent) {
      EXPECT_TRUE(e->request().empty());
      EXPECT_FALSE(e->responseMs);
    }
  }
  EXPECT_EQ(r.Find(r.firstSeq() + 4)->responseMs, 32);
  EXPECT_FALSE(r.Find(r.firstSeq() + 2)->responseMs);
  EXPECT_EQ(r.Find(r.firstSeq() + 1)->wall, Wall(1000));
}

// Heap bytes in use, as the allocator counts them.
std::size_t HeapInUse() {
  const struct mallinfo2 m = mallinfo2();
  return m.uordblks + m.hblkhd;
}

TEST(RecordTest, KeepsTheLast100000AndStaysFlat) {
  const std::size_t before = HeapInUse();
  Record r;
  ASSERT_EQ(r.capacity(), 100000u);
  // Requests of two sizes and replies of several lengths, so reused slots
  // meet both longer and shorter bytes than they held.
  const Bytes read7 = protocol::HexToBytes("52 02 00 80 00 00 d4");
  const Bytes read3 = protocol::HexToBytes("02 03 00 80 00 01 85 d1");
  const Bytes reply3 = protocol::HexToBytes("02 03 02 00 fa 7c 07");
  const auto add = [&](std::uint64_t i) {
    if (i % 3 == 0) {
      r.AddExchange(Awaited(read3, reply3, true, static_cast<std::int64_t>(i)));
    } else if (i % 3 == 1) {
      r.AddExchange(Awaited(read7, kReply, false, static_cast<std::int64_t>(i)));
    } else {
      r.AddExchange(Awaited(read7, {}, false, static_cast<std::int64_t>(i)));
    }
  };
  for (std::uint64_t i = 0; i < 100000; ++i) add(i);
  EXPECT_EQ(r.size(), 100000u);
  EXPECT_EQ(r.dropped(), 0u);

  for (std::uint64_t i = 100000; i < 350000; ++i) add(i);
  EXPECT_EQ(r.size(), 100000u);
  EXPECT_EQ(r.slotCount(), 100000u);
  EXPECT_EQ(r.dropped(), 250000u);
  EXPECT_EQ(r.firstSeq(), 250000u);
  EXPECT_EQ(r.nextSeq(), 350000u);
  EXPECT_EQ(r.Find(249999), nullptr);
  EXPECT_EQ(r.Find(350000), nullptr);
  for (std::uint64_t seq : {250000ull, 300001ull, 349999ull}) {
    const Entry* e = r.Find(seq);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->seq, seq);
    EXPECT_EQ(e->wall, Wall(static_cast<std::int64_t>(seq)));
    EXPECT_EQ(e->outcome, seq % 3 == 2 ? Outcome::kNoReply : Outcome::kOk);
    EXPECT_EQ(e->request().size(), seq % 3 == 0 ? 8u : 7u);
  }

  // 100000 is not a multiple of 3: every round gives each slot another kind
  // of entry. Once each slot has held every kind, reuse takes no more memory
  // (allow for the allocator's own bookkeeping).
  const std::size_t settled = HeapInUse();
  for (std::uint64_t i = 350000; i < 450000; ++i) add(i);
  const std::size_t after = HeapInUse();
  EXPECT_LT(after > settled ? after - settled : 0, 64u << 10);
  EXPECT_LT(after - before, 40u << 20);
}

TEST(RecordTest, SmallCapacityDropsTheOldest) {
  Record r(3);
  for (int i = 0; i < 5; ++i) r.AddOpened(Wall(i), i, std::to_string(i));
  EXPECT_EQ(r.size(), 3u);
  EXPECT_EQ(r.dropped(), 2u);
  EXPECT_EQ(r.slotCount(), 3u);
  std::string kept;
  for (std::uint64_t s = r.firstSeq(); s < r.nextSeq(); ++s) kept += r.Find(s)->meaning;
  EXPECT_EQ(kept, "234");
}

class Listener : public RecordListener {
 public:
  void EntryAppended(const Entry& e) override {
    seqs.push_back(e.seq);
    if (onAppended) onAppended();
  }
  void RecordCleared() override { ++cleared; }
  std::vector<std::uint64_t> seqs;
  int cleared = 0;
  std::function<void()> onAppended;
};

TEST(RecordTest, ListenersHearEveryEntryAndMayLeaveMeanwhile) {
  Record r;
  Listener a, b, c;
  r.AddListener(&a);
  r.AddListener(&b);
  r.AddListener(&c);
  // a leaves and takes b with it while the first entry is being told.
  a.onAppended = [&] {
    r.RemoveListener(&a);
    r.RemoveListener(&b);
  };
  r.AddOpened(Wall(), 0, "COM1");
  r.AddExchange(Awaited(kRead, kReply, false));
  EXPECT_EQ(a.seqs, (std::vector<std::uint64_t>{0}));
  EXPECT_TRUE(b.seqs.empty());
  EXPECT_EQ(c.seqs, (std::vector<std::uint64_t>{0, 1}));

  r.Clear();
  EXPECT_EQ(c.cleared, 1);
  EXPECT_EQ(a.cleared, 0);
  EXPECT_EQ(r.size(), 0u);
  EXPECT_EQ(r.Find(1), nullptr);
  // Sequence numbers go on after Clear, so a view never confuses old and new rows.
  EXPECT_EQ(r.AddClosed(Wall(), 5, "COM1").seq, 2u);
  EXPECT_EQ(r.size(), 1u);
  EXPECT_EQ(c.seqs.back(), 2u);
}

TEST(RecordTest, ClearForgetsTheDroppedCount) {
  Record r(2);
  for (int i = 0; i < 4; ++i) r.AddClosed(Wall(), i, "COM1");
  EXPECT_EQ(r.dropped(), 2u);
  r.Clear();
  EXPECT_EQ(r.dropped(), 0u);
  for (int i = 0; i < 3; ++i) r.AddClosed(Wall(), i, "COM1");
  EXPECT_EQ(r.dropped(), 1u);
  EXPECT_EQ(r.firstSeq(), 5u);
  EXPECT_EQ(r.slotCount(), 2u);
}

}  // namespace
}  // namespace pelk::traffic
