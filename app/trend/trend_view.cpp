// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/trend_view.h"

#include <QChart>
#include <QEvent>
#include <QFontMetricsF>
#include <QPainter>
#include <QValueAxis>
#include <utility>

#include "app/trend/chart_style.h"

namespace pelk::trend_window {
namespace {

// Legend geometry. kGap separates a swatch from its text. Three gaps separate entries. One gap
// sits above and below the legend line.
constexpr double kSwatch = 24;  // the length of a legend entry's line
constexpr double kGap = 6;

}  // namespace

TrendView::TrendView(QChart* chart, QValueAxis* x, QValueAxis* y, QWidget* parent)
    : QChartView(chart, parent), x_(x), y_(y) {
  // With CacheBackground, Qt keeps the picture drawBackground made and reuses it until
  // resetCachedContent, which Invalidate calls.
  setCacheMode(QGraphicsView::CacheBackground);
  // The grid, ticks and faded lines depend on the plot area, the axis ranges and the tick counts,
  // so a change to any of them rebuilds the cache.
  connect(chart, &QChart::plotAreaChanged, this, &TrendView::Invalidate);
  for (QValueAxis* axis : {x, y}) {
    connect(axis, &QValueAxis::rangeChanged, this, &TrendView::Invalidate);
    connect(axis, &QValueAxis::tickCountChanged, this, &TrendView::Invalidate);
  }
  // The bottom margin is sized before the chart's first layout, so the legend strip exists from
  // the start.
  FitMargins();
}

void TrendView::SetLegend(std::vector<LegendEntry> entries) {
  // Arrange sets the legend on every start and end of a run. The equality check keeps an unchanged
  // legend from discarding the cache.
  if (entries == legend_) return;
  legend_ = std::move(entries);
  Invalidate();
}

void TrendView::SetFaded(std::vector<FadedRun> runs) {
  if (runs == faded_) return;
  faded_ = std::move(runs);
  Invalidate();
}

// Live lines are painted in the foreground, so the cache is kept and only the viewport repaints.
// drawn_ starts again from each run's current lines, and Grew measures from there.
void TrendView::SetLive(std::vector<LiveRun> runs) {
  if (runs == live_) return;
  live_ = std::move(runs);
  drawn_.clear();
  for (const LiveRun& r : live_) drawn_.push_back(LinesOf(*r.run));
  viewport()->update();
}

void TrendView::Grew(const trend::Run& run) {
  for (std::size_t i = 0; i < live_.size(); ++i) {
    if (live_[i].run != &run) continue;
    // The changed area is measured against the previous drawn_ entry, so it has to be taken before
    // that entry is replaced. A run that is not live is ignored.
    const QRectF area = ChangedArea(run, drawn_[i], Mapping());
    drawn_[i] = LinesOf(run);
    if (!area.isEmpty()) viewport()->update(mapFromScene(area).boundingRect());
    return;
  }
}

PlotMapping TrendView::Mapping() const {
  // The plot rectangle is in scene coordinates, together with both axis ranges. The background and
  // the foreground map through the same values.
  return {chart()->mapRectToScene(chart()->plotArea()), x_->min(), x_->max(), y_->min(), y_->max()};
}

void TrendView::Invalidate() {
  resetCachedContent();
  viewport()->update();
}

// Room below the axis for one line of legend.
void TrendView::FitMargins() {
  // The bottom margin is one text line plus a gap above and below. A 16-pixel font gives 16 + 12 =
  // 28 pixels, where DrawLegend draws.
  const int line = QFontMetrics(font()).height();
  chart()->setMargins(QMargins(4, 4, 8, line + 2 * static_cast<int>(kGap)));
}

void TrendView::changeEvent(QEvent* event) {
  // A font change refits the margins before Invalidate, so the legend is redrawn in a strip of the
  // new height.
  if (event->type() == QEvent::FontChange) FitMargins();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) Invalidate();
  QChartView::changeEvent(event);
}

void TrendView::drawBackground(QPainter* painter, const QRectF& rect) {
  painter->fillRect(rect, palette().color(QPalette::Window));
  const QRectF plot = chart()->mapRectToScene(chart()->plotArea());
  // save() and restore() keep this function's render hints, pens and fonts out of the painting
  // that follows.
  painter->save();
  // An empty plot area (for example before the first layout) gets only the window colour and the
  // legend.
  if (!plot.isEmpty()) {
    DrawGrid(*painter, plot);
    const PlotMapping map = Mapping();
    painter->setRenderHint(QPainter::Antialiasing, true);
    for (const FadedRun& f : faded_) {
      QColor value = f.color;
      // Faded runs keep their colour with alpha 90 of 255, and their extremes 60, so older lines
      // sit behind the live ones.
      value.setAlpha(90);
      QColor extreme = f.color;
      extreme.setAlpha(60);
      // Faded lines are drawn across the whole x range, because the cached picture must hold all
      // of them.
      DrawRunLines(*painter, map, *f.run, {value, extreme}, map.xMin, map.xMax);
    }
  }
  DrawLegend(*painter);
  painter->restore();
}

void TrendView::DrawGrid(QPainter& painter, const QRectF& plot) const {
  const QColor base = palette().color(QPalette::Base);
  const QColor text = palette().color(QPalette::WindowText);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(plot, base);
  // The axes keep their ticks evenly spaced from end to end.
  const QPen grid(Blend(base, text, 0.18), 0);
  const QPen axis(Blend(base, text, 0.5), 0);
  constexpr double kTick = 4;
  // The tick count includes both ends. Seven x ticks give six columns, and lines at i = 0..6. On a
  // 600-pixel plot, i = 1 falls at left + 100.
  const int columns = x_->tickCount() - 1;
  for (int i = 0; i <= columns; ++i) {
    const double px = plot.left() + plot.width() * i / columns;
    painter.setPen(grid);
    painter.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
    painter.setPen(axis);
    painter.drawLine(QPointF(px, plot.bottom()), QPointF(px, plot.bottom() + kTick));
  }
  const int rows = y_->tickCount() - 1;
  for (int i = 0; i <= rows; ++i) {
    // Rows count down from the top edge. The y ticks stick out to the left, the x ticks below the
    // bottom.
    const double py = plot.top() + plot.height() * i / rows;
    painter.setPen(grid);
    painter.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
    painter.setPen(axis);
    painter.drawLine(QPointF(plot.left() - kTick, py), QPointF(plot.left(), py));
  }
  painter.setPen(axis);
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(plot);
}

// The live lines, over the background and the chart's items: of each, what
// passes through the area being repainted.
void TrendView::drawForeground(QPainter* painter, const QRectF& rect) {
  if (live_.empty()) return;
  const PlotMapping map = Mapping();
  // Nothing is drawn when the mapping is not valid or the repainted rectangle misses the plot.
  if (!map.Valid() || !rect.intersects(map.plot)) return;
  // The repainted span is widened by kLineReach on both sides and turned into seconds. Strokes
  // from points just outside the rectangle that reach into it are then painted too.
  const double from = map.SecondsAt(rect.left() - kLineReach);
  const double to = map.SecondsAt(rect.right() + kLineReach);
  painter->save();
  painter->setRenderHint(QPainter::Antialiasing, true);
  for (const LiveRun& r : live_) DrawRunLines(*painter, map, *r.run, r.pens, from, to);
  painter->restore();
}

// One line, centred at the bottom of the chart.
void TrendView::DrawLegend(QPainter& painter) const {
  if (legend_.empty()) return;
  const QFontMetricsF metrics(font());
  double width = 0;
  // Total width: each entry's swatch, gap and text, plus three gaps between entries. Texts 50 and
  // 70 wide give 80 + 100 + 18 = 198.
  for (const LegendEntry& e : legend_) width += kSwatch + kGap + metrics.horizontalAdvance(e.text);
  width += 3 * kGap * static_cast<double>(legend_.size() - 1);
  const QRectF scene = sceneRect();
  // The legend is centred in the scene, one gap above the bottom, inside the margin FitMargins
  // reserved.
  double x = scene.center().x() - width / 2;
  const double y = scene.bottom() - kGap - metrics.height();
  painter.setRenderHint(QPainter::Antialiasing, true);
  painter.setFont(font());
  for (const LegendEntry& e : legend_) {
    const double mid = y + metrics.height() / 2;
    painter.setPen(QPen(e.color, 2, e.style));
    painter.drawLine(QPointF(x, mid), QPointF(x + kSwatch, mid));
    x += kSwatch + kGap;
    painter.setPen(palette().color(QPalette::WindowText));
    const double w = metrics.horizontalAdvance(e.text);
    // The extra pixel of width keeps rounding from clipping the last glyph.
    painter.drawText(QRectF(x, y, w + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     e.text);
    x += w + 3 * kGap;
  }
}

}  // namespace pelk::trend_window
