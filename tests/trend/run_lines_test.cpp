// SPDX-License-Identifier: GPL-3.0-or-later
// How the trend view draws a run's lines: which points a repaint draws, how a
// dense stretch is drawn, and what area a new sample repaints.
#include "app/trend/run_lines.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "tests/trend/run_feed.h"
#include "trend/run.h"

namespace pelk::trend_window {
namespace {

using trend::Point;
using trend::testing::Header;
using trend::testing::RunFeed;

// 100 pixels a second over ten seconds, values 0..10 over 100 pixels.
PlotMapping Map() {
  return {QRectF(50, 20, 1000, 100), 0, 10, 0, 10};
}

std::vector<Point> Line(int n, double seconds, double (*value)(int)) {
  std::vector<Point> points;
  for (int i = 0; i < n; ++i) points.push_back({seconds * i / n, value(i)});
  return points;
}

TEST(LinePictureTest, DrawsThePointsInTheSpanAndOneEitherSide) {
  const std::vector<Point> points = Line(11, 11, [](int i) { return i % 3 * 1.0; });
  const PlotMapping map = Map();
  struct Row {
    double from, to;
    std::vector<int> drawn;
  } rows[] = {
      {3.5, 6.5, {3, 4, 5, 6, 7}},
      {-5, 0.5, {0, 1}},
      {9.5, 20, {9, 10}},
      {4, 4, {3, 4, 5}},  // a point on the edge, and its two lines
      {20, 30, {10}},     // after the line: its last point, no line
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(::testing::Message() << row.from << " .. " << row.to);
    QPolygonF expected;
    for (int i : row.drawn) expected.append(map.At(points[static_cast<std::size_t>(i)]));
    EXPECT_EQ(LinePicture(points, map, row.from, row.to), expected);
  }
  EXPECT_TRUE(LinePicture({}, map, 0, 10).isEmpty());
}

TEST(LinePictureTest, ADenseStretchKeepsEachColumnsExtremesInFewPoints) {
  // 20 000 points across the plot's 1000 columns, a wave with a spike.
  const std::vector<Point> points = Line(20000, 10, [](int i) {
    return i == 12345 ? 9.5 : 5 + 3 * std::sin(i * 0.01) + (i % 7) * 0.05;
  });
  const PlotMapping map = Map();
  const QPolygonF picture = LinePicture(points, map, 0, 10);
  EXPECT_LE(picture.size(), 4 * 1001);
  // Per column, the lowest and highest pixel rows are those of every point.
  const auto extremes = [](const QPolygonF& line) {
    std::map<int, std::pair<double, double>> byColumn;
    for (const QPointF& p : line) {
      auto [it, fresh] = byColumn.try_emplace(static_cast<int>(std::floor(p.x())), p.y(), p.y());
      it->second.first = std::min(it->second.first, p.y());
      it->second.second = std::max(it->second.second, p.y());
    }
    return byColumn;
  };
  QPolygonF every;
  for (const Point& p : points) every.append(map.At(p));
  EXPECT_EQ(extremes(picture), extremes(every));
  EXPECT_EQ(picture.front(), every.front());
  EXPECT_EQ(picture.back(), every.back());
  // The picture runs forward in time, as the line does.
  for (qsizetype i = 1; i < picture.size(); ++i) EXPECT_LE(picture[i - 1].x(), picture[i].x());
}

class ChangedAreaTest : public ::testing::Test {
 protected:
  ChangedAreaTest() : run(1, Header()) {}
  void Add(const trend::Sample& s) { ASSERT_TRUE(run.Add(s)); }
  QRectF Next(const trend::Sample& s) {
    const DrawnLines drawn = LinesOf(run);
    Add(s);
    return ChangedArea(run, drawn, map);
  }

  // Two samples a second, 20 seconds over the plot's 1000 pixels: 25 pixels a sample.
  PlotMapping map{QRectF(0, 0, 1000, 200), 0, 20, 0, 20};
  RunFeed feed;
  trend::Run run;
};

TEST_F(ChangedAreaTest, ASampleRepaintsAroundItsPointAndTheOneBefore) {
  for (int i = 0; i < 10; ++i) Add(feed.Ok(static_cast<std::int16_t>(5 + i % 3)));
  const QPointF before = map.At(run.Segments().back().back());
  const QRectF area = Next(feed.Ok(6));
  const QPointF now = map.At(run.Segments().back().back());
  EXPECT_TRUE(area.contains(before));
  EXPECT_TRUE(area.contains(now));
  // The extremes held (5 and 7 were seen): their lines' ends moved on the
  // 25 pixels of one sample, so nothing much left of the one before is repainted.
  EXPECT_GE(area.left(), before.x() - 5);
  EXPECT_LE(area.right(), now.x() + 5);
}

TEST_F(ChangedAreaTest, CoversNewSegmentsDotsAndSteps) {
  for (int i = 0; i < 6; ++i) Add(feed.Ok(5));
  Add(feed.Failed());
  // A lone sample after the gap is a dot, and the next one makes it a line.
  const QRectF dot = Next(feed.Ok(8));  // a new highest, too: its line steps up
  const QPointF at = map.At(run.Segments().back().front());
  EXPECT_TRUE(dot.contains(at));
  EXPECT_TRUE(dot.contains(map.At({at.x() / 50, 5})));  // the foot of the highest's step
  const QRectF line = Next(feed.Ok(8));
  EXPECT_TRUE(line.contains(at));
  EXPECT_TRUE(line.contains(map.At(run.Segments().back().back())));
  EXPECT_TRUE(ChangedArea(run, LinesOf(run), map).isEmpty());
}

}  // namespace
}  // namespace pelk::trend_window
