// SPDX-License-Identifier: GPL-3.0-or-later
// How the trend view draws a run's lines, live or faint: the value line per
// stretch of successful samples (a lone sample between failures as a dot),
// and the highest and lowest so far as dashed step lines.
//
// Drawing takes only the part of the lines that crosses a span of time, found
// by halving the time-ordered points: a sample repaints the few pixels around
// its new point, and that costs the same after ten points as after a
// hundred thousand. A stretch with more points than its pixel columns is
// drawn as each column's first, lowest, highest and last point, which covers
// the pixels that every point would.
#pragma once

#include <QColor>
#include <QPointF>
#include <QPolygonF>
#include <QRectF>
#include <cstddef>
#include <span>

#include "trend/run.h"

QT_BEGIN_NAMESPACE
class QPainter;
QT_END_NAMESPACE

namespace pelk::trend_window {

// From a run's (seconds, value) to the view's scene, for a plot area and the
// ranges of its axes.
struct PlotMapping {
  QRectF plot;
  double xMin = 0, xMax = 1, yMin = 0, yMax = 1;

  bool Valid() const { return !plot.isEmpty() && xMax > xMin && yMax > yMin; }
  QPointF At(const trend::Point& p) const;
  double SecondsAt(double sceneX) const;
};

// How far a line's picture reaches beyond its points, in pixels: half the
// pen, the antialiasing's pixel, a lone sample's dot.
inline constexpr double kLineReach = 4;

struct RunPens {
  QColor value;
  QColor extreme;
};

// Draws the parts of run's lines between the seconds from and to (and the
// pieces that lead into and out of that span), clipped to the plot.
void DrawRunLines(QPainter& painter, const PlotMapping& map, const trend::Run& run,
                  const RunPens& pens, double from, double to);

// The polyline that draws points (in time order) between from and to: the
// points there and one on either side, or per pixel column its first, lowest,
// highest and last point where the points outnumber the columns.
QPolygonF LinePicture(std::span<const trend::Point> points, const PlotMapping& map, double from,
                      double to);

// How far a run's lines had been drawn, to tell what a sample changed.
struct DrawnLines {
  std::size_t segments = 0;     // value segments
  std::size_t lastSegment = 0;  // points of the last of them
  std::size_t highest = 0;      // points of each extreme's line, and its end
  std::size_t lowest = 0;
  trend::Point highestEnd;
  trend::Point lowestEnd;
};
DrawnLines LinesOf(const trend::Run& run);

// The scene area whose picture differs between the lines as drawn and the
// run as it is now: the new points, and the last ones drawn, which a new
// point joins or moves (an extreme that holds moves its line's end). Empty
// when nothing changed.
QRectF ChangedArea(const trend::Run& run, const DrawnLines& drawn, const PlotMapping& map);

}  // namespace pelk::trend_window
