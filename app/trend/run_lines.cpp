// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/run_lines.h"

#include <QPainter>
#include <QPen>
#include <algorithm>
#include <cmath>
#include <vector>

namespace pelk::trend_window {
namespace {

constexpr double kDotRadius = 2;
static_assert(kLineReach >= kDotRadius + 1.5);

bool BySeconds(const trend::Point& p, double seconds) {
  return p.seconds < seconds;
}

// The points of a time-ordered line that draw between from and to: those in
// the span and the one on either side, whose lines cross into it.
std::span<const trend::Point> Crossing(std::span<const trend::Point> points, double from,
                                       double to) {
  auto first = std::lower_bound(points.begin(), points.end(), from, BySeconds);
  if (first != points.begin()) --first;
  auto last = std::upper_bound(first, points.end(), to,
                               [](double s, const trend::Point& p) { return s < p.seconds; });
  if (last != points.end()) ++last;
  return {first, last};
}

// A step line, each piece drawn alone: its dashes then start at its own
// corner however much of the line a repaint draws.
void DrawStepLine(QPainter& painter, const PlotMapping& map, std::span<const trend::Point> line,
                  double from, double to, const QColor& color) {
  const std::span<const trend::Point> part = Crossing(line, from, to);
  painter.setPen(QPen(color, 1.0, Qt::DashLine));
  for (std::size_t i = 1; i < part.size(); ++i) {
    painter.drawLine(map.At(part[i - 1]), map.At(part[i]));
  }
}

void Include(QRectF& area, const QPointF& p) {
  const QRectF dot(p.x() - kLineReach, p.y() - kLineReach, 2 * kLineReach, 2 * kLineReach);
  area = area.isNull() ? dot : area.united(dot);
}

// The points of line from index on, into area.
void IncludeFrom(QRectF& area, const PlotMapping& map, const std::vector<trend::Point>& line,
                 std::size_t from) {
  for (std::size_t i = from; i < line.size(); ++i) Include(area, map.At(line[i]));
}

}  // namespace

QPointF PlotMapping::At(const trend::Point& p) const {
  return {plot.left() + (p.seconds - xMin) * plot.width() / (xMax - xMin),
          plot.bottom() - (p.value - yMin) * plot.height() / (yMax - yMin)};
}

double PlotMapping::SecondsAt(double sceneX) const {
  return xMin + (sceneX - plot.left()) * (xMax - xMin) / plot.width();
}

QPolygonF LinePicture(std::span<const trend::Point> points, const PlotMapping& map, double from,
                      double to) {
  const std::span<const trend::Point> part = Crossing(points, from, to);
  QPolygonF line;
  if (part.empty()) return line;
  const double columns = std::abs(map.At(part.back()).x() - map.At(part.front()).x()) + 1;
  if (static_cast<double>(part.size()) <= 4 * columns) {
    line.reserve(static_cast<qsizetype>(part.size()));
    for (const trend::Point& p : part) line.append(map.At(p));
    return line;
  }
  // Per pixel column, its first, lowest, highest and last point, the lowest
  // and the highest in the order they came: the line between them passes
  // every pixel that the column's points would light.
  line.reserve(static_cast<qsizetype>(4 * columns + 4));
  std::size_t i = 0;
  while (i < part.size()) {
    const QPointF first = map.At(part[i]);
    const double column = std::floor(first.x());
    QPointF low = first, high = first, last = first;
    std::size_t lowAt = i, highAt = i;
    std::size_t j = i + 1;
    for (; j < part.size(); ++j) {
      const QPointF p = map.At(part[j]);
      if (std::floor(p.x()) != column) break;
      // Scene y grows downwards: the lowest value has the largest y.
      if (p.y() > low.y()) low = p, lowAt = j;
      if (p.y() < high.y()) high = p, highAt = j;
      last = p;
    }
    line.append(first);
    const bool lowFirst = lowAt <= highAt;
    for (const QPointF& p : {lowFirst ? low : high, lowFirst ? high : low, last}) {
      if (p != line.back()) line.append(p);
    }
    i = j;
  }
  return line;
}

void DrawRunLines(QPainter& painter, const PlotMapping& map, const trend::Run& run,
                  const RunPens& pens, double from, double to) {
  if (!map.Valid()) return;
  painter.save();
  painter.setClipRect(map.plot, Qt::IntersectClip);
  DrawStepLine(painter, map, run.HighestLine(), from, to, pens.extreme);
  DrawStepLine(painter, map, run.LowestLine(), from, to, pens.extreme);
  // Segments follow each other in time: those ending before from are passed by.
  const auto& segments = run.Segments();
  auto s = std::lower_bound(
      segments.begin(), segments.end(), from,
      [](const std::vector<trend::Point>& seg, double t) { return seg.back().seconds < t; });
  const QPen line(pens.value, 1.0);
  for (; s != segments.end() && s->front().seconds <= to; ++s) {
    if (s->size() == 1) {
      painter.setPen(Qt::NoPen);
      painter.setBrush(pens.value);
      painter.drawEllipse(map.At(s->front()), kDotRadius, kDotRadius);
      continue;
    }
    painter.setPen(line);
    painter.setBrush(Qt::NoBrush);
    painter.drawPolyline(LinePicture(*s, map, from, to));
  }
  painter.restore();
}

DrawnLines LinesOf(const trend::Run& run) {
  DrawnLines d;
  d.segments = run.Segments().size();
  d.lastSegment = d.segments > 0 ? run.Segments().back().size() : 0;
  d.highest = run.HighestLine().size();
  d.lowest = run.LowestLine().size();
  if (d.highest > 0) d.highestEnd = run.HighestLine().back();
  if (d.lowest > 0) d.lowestEnd = run.LowestLine().back();
  return d;
}

QRectF ChangedArea(const trend::Run& run, const DrawnLines& drawn, const PlotMapping& map) {
  QRectF area;
  if (!map.Valid()) return area;
  const auto& segments = run.Segments();
  if (drawn.segments > 0 && drawn.segments <= segments.size()) {
    // The last segment drawn gains points after its last one (a dot that
    // becomes a line goes too).
    const auto& last = segments[drawn.segments - 1];
    if (last.size() != drawn.lastSegment) {
      IncludeFrom(area, map, last, drawn.lastSegment > 0 ? drawn.lastSegment - 1 : 0);
    }
  }
  for (std::size_t i = std::min(drawn.segments, segments.size()); i < segments.size(); ++i) {
    IncludeFrom(area, map, segments[i], 0);
  }
  // An extreme that holds moves its line's last point on along the line;
  // one that changes adds a corner or two after it.
  const auto extreme = [&](const std::vector<trend::Point>& line, std::size_t was,
                           const trend::Point& end) {
    if (line.empty() || (line.size() == was && line.back() == end)) return;
    if (was > 0 && was <= line.size()) {
      Include(area, map.At(end));
      IncludeFrom(area, map, line, was - 1);
    } else {
      IncludeFrom(area, map, line, 0);
    }
  };
  extreme(run.HighestLine(), drawn.highest, drawn.highestEnd);
  extreme(run.LowestLine(), drawn.lowest, drawn.lowestEnd);
  return area;
}

}  // namespace pelk::trend_window
