// SPDX-License-Identifier: GPL-3.0-or-later
// The trend's runs without a window: samples, gaps, extremes, runs inside runs.
#include "trend/trend_model.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/trend/run_feed.h"

namespace pelk::trend {
namespace {

using testing::Header;
using testing::RunFeed;

// Point counts of the run's segments in order, so one vector states where the gaps fell.
std::vector<std::size_t> SegmentSizes(const trend::Run& run) {
  std::vector<std::size_t> sizes;
  for (const auto& s : run.Segments()) sizes.push_back(s.size());
  return sizes;
}

// The checks below make kRunSamples 200: the run is finished only once its 200th sample is added,
// and Counter counts every sample taken.
TEST(TrendModelTest, FullRunFinishesAtItsLastSample) {
  TrendModel model;
  const RunId id = model.StartRun(Header());
  RunFeed feed;
  const trend::Run& run = *model.Find(id);
  for (int i = 0; i < kRunSamples; ++i) {
    EXPECT_FALSE(run.Finished()) << "before sample " << i;
    // i % 7 gives values 0 to 6, all successful, so the run stays one unbroken segment.
    ASSERT_TRUE(model.AddSample(id, feed.Ok(static_cast<std::int16_t>(i % 7))));
    EXPECT_EQ(run.Counter(), i + 1);
  }
  EXPECT_TRUE(run.Finished());
  EXPECT_EQ(run.State(), RunState::kFinished);
  EXPECT_EQ(SegmentSizes(run), std::vector<std::size_t>{200});
  // Nothing more goes in, and the plot of the run stays.
  EXPECT_FALSE(model.AddSample(id, feed.Ok(1)));
  // Ending a run that has already finished changes nothing: its samples stay and it is still the
  // newest.
  model.EndRun(id, RunEnd::kFinished);
  EXPECT_EQ(run.Samples().size(), 200u);
  EXPECT_EQ(model.Newest(), &run);
}

// Each pattern is fed in order: failures split segments, leading and trailing failures add
// nothing, and an all-failed run has no segment at all.
TEST(TrendModelTest, FailedSamplesAreGapsNeitherZeroNorJoined) {
  // 'o' a successful sample of value 5, '.' a failed one; the segments that follow.
  struct Row {
    const char* pattern;
    std::vector<std::size_t> segments;
  } rows[] = {
      {"ooo", {3}},         {"oo.oo", {2, 2}}, {"..ooo", {3}},    {"ooo..", {3}},
      {"o.o.o", {1, 1, 1}}, {".....", {}},     {"o...o", {1, 1}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.pattern);
    TrendModel model;
    const RunId id = model.StartRun(Header());
    RunFeed feed;
    std::vector<double> failedAt;
    for (const char* p = row.pattern; *p != '\0'; ++p) {
      // Failed(5) gives a failed sample the same integer part as a good one, so only the time
      // check below tells whether a failure left a point.
      const Sample s = *p == 'o' ? feed.Ok(5) : feed.Failed(5);
      if (!s.ok) failedAt.push_back(s.elapsedSeconds);
      model.AddSample(id, s);
    }
    const trend::Run& run = *model.Find(id);
    EXPECT_EQ(SegmentSizes(run), row.segments);
    for (const auto& segment : run.Segments()) {
      for (const Point& p : segment) {
        EXPECT_EQ(p.value, 5.0);
        for (double t : failedAt) EXPECT_NE(p.seconds, t);
      }
    }
    // Counter counts failed samples as well.
    EXPECT_EQ(run.Counter(), static_cast<int>(std::string(row.pattern).size()));
  }
}

TEST(TrendModelTest, ExtremesStepFromTheFirstSuccessfulSample) {
  TrendModel model;
  const RunId id = model.StartRun(Header());
  const trend::Run& run = *model.Find(id);
  RunFeed feed;
  model.AddSample(id, feed.Failed());  // t 0.5: only the starting values so far
  // The feed's starting values of -1000 and 1000 are never reported as extremes.
  EXPECT_EQ(run.Highest(), std::nullopt);
  EXPECT_EQ(run.Lowest(), std::nullopt);
  EXPECT_TRUE(run.HighestLine().empty());
  EXPECT_FALSE(run.ExtremesKnownAt(0));

  model.AddSample(id, feed.Ok(5));     // t 1.0
  model.AddSample(id, feed.Ok(7));     // t 1.5
  model.AddSample(id, feed.Failed());  // t 2.0: extremes hold
  model.AddSample(id, feed.Ok(3));     // t 2.5
  model.AddSample(id, feed.Ok(6));     // t 3.0
  EXPECT_EQ(run.Highest(), 7.0f);
  EXPECT_EQ(run.Lowest(), 3.0f);
  EXPECT_TRUE(run.ExtremesKnownAt(1));
  // Corners only: a held extreme moves its line's end along.
  const std::vector<Point> highest = {{1.0, 5}, {1.5, 5}, {1.5, 7}, {3.0, 7}};
  const std::vector<Point> lowest = {{1.0, 5}, {2.5, 5}, {2.5, 3}, {3.0, 3}};
  EXPECT_EQ(run.HighestLine(), highest);
  EXPECT_EQ(run.LowestLine(), lowest);
}

TEST(TrendModelTest, RunStartedInsideARunIsTheNewestAndEachKeepsItsSamples) {
  TrendModel model;
  RunFeed outerFeed;
  const RunId outer = model.StartRun(Header());
  for (int i = 0; i < 3; ++i) model.AddSample(outer, outerFeed.Ok(1));

  // The inner run goes to its end inside a wait of the outer one.
  RunFeed innerFeed;
  const RunId inner = model.StartRun(Header());
  EXPECT_NE(inner, outer);
  EXPECT_EQ(model.Newest()->Id(), inner);
  for (int i = 0; i < kRunSamples; ++i) ASSERT_TRUE(model.AddSample(inner, innerFeed.Ok(2)));
  model.EndRun(inner, RunEnd::kFinished);
  // The outer feed's next sample comes 100.5 s after its last one, as if the inner run had taken
  // that long.
  outerFeed.Pause(std::chrono::seconds(100));

  EXPECT_TRUE(model.Find(outer)->Running());
  for (int i = 3; i < kRunSamples; ++i) ASSERT_TRUE(model.AddSample(outer, outerFeed.Ok(1)));
  model.EndRun(outer, RunEnd::kFinished);

  const trend::Run& o = *model.Find(outer);
  const trend::Run& n = *model.Find(inner);
  EXPECT_EQ(model.Newest(), &n);
  EXPECT_TRUE(o.Finished());
  EXPECT_TRUE(n.Finished());
  // The pause is no gap: no sample of the outer run failed.
  EXPECT_EQ(SegmentSizes(o), std::vector<std::size_t>{200});
  EXPECT_EQ(SegmentSizes(n), std::vector<std::size_t>{200});
  // Each run keeps only its own samples: none of the inner run's 2s land in the outer run.
  for (const Sample& s : o.Samples()) EXPECT_EQ(s.integerPart, 1);
  for (const Sample& s : n.Samples()) EXPECT_EQ(s.integerPart, 2);
}

TEST(TrendModelTest, CancelledRunKeepsItsPlotAndTakesNoMore) {
  TrendModel model;
  RunFeed feed;
  const RunId id = model.StartRun(Header());
  model.AddSample(id, feed.Ok(1));
  model.AddSample(id, feed.Ok(2));
  EXPECT_TRUE(model.EndRun(id, RunEnd::kCancelled));
  const trend::Run& run = *model.Find(id);
  EXPECT_EQ(run.State(), RunState::kCancelled);
  EXPECT_FALSE(run.Finished());
  EXPECT_EQ(run.Counter(), 2);
  EXPECT_FALSE(model.AddSample(id, feed.Ok(3)));
  EXPECT_EQ(SegmentSizes(run), std::vector<std::size_t>{2});

  // Ids the model never gave out are refused by EndRun and AddSample alike.
  EXPECT_FALSE(model.EndRun(id + 1, RunEnd::kFinished));
  EXPECT_FALSE(model.AddSample(id + 1, feed.Ok(3)));
  EXPECT_FALSE(model.AddSample(0, feed.Ok(3)));
}

// TrendModel(3) keeps three runs. Six runs are made; the oldest stays because it is still running,
// and of the five ended ones only the last two are kept, the oldest dropped first.
TEST(TrendModelTest, DropsOldestEndedRunsButNeverARunningOne) {
  TrendModel model(3);
  const RunId running = model.StartRun(Header());
  std::vector<RunId> ended;
  for (int i = 0; i < 5; ++i) {
    ended.push_back(model.StartRun(Header()));
    model.EndRun(ended.back(), RunEnd::kCancelled);
  }
  std::vector<RunId> kept;
  for (const trend::Run& r : model.Runs()) kept.push_back(r.Id());
  EXPECT_EQ(kept, (std::vector<RunId>{running, ended[3], ended[4]}));
  EXPECT_EQ(model.Newest()->Id(), ended[4]);
  // A dropped run can no longer be found.
  EXPECT_EQ(model.Find(ended[0]), nullptr);
}

}  // namespace
}  // namespace pelk::trend
