// SPDX-License-Identifier: GPL-3.0-or-later
// The view of the trend chart. It paints the backgrounds, the axis lines and
// ticks, the grid, the legend and the faint older runs itself into Qt's
// cached background, from the palette, the axes, the legend's entries and the
// runs, and the live runs' lines over it (see run_lines.h): a sample repaints
// the few pixels around its new points over a copied picture, instead of
// filling the plot and stroking every grid line, tick and line again. Qt
// Charts draws the axis labels and titles. The cache is redrawn when the
// axes, the plot area, the palette, the font, the legend or the older runs
// change.
#pragma once

#include <QChartView>
#include <QColor>
#include <QString>
#include <vector>

#include "app/trend/run_lines.h"
#include "trend/run.h"

QT_BEGIN_NAMESPACE
class QValueAxis;
QT_END_NAMESPACE

namespace pelk::trend_window {

struct LegendEntry {
  QColor color;
  Qt::PenStyle style = Qt::SolidLine;
  QString text;
  friend bool operator==(const LegendEntry&, const LegendEntry&) = default;
};

// A run that has ended and is no longer the newest, drawn faint.
struct FadedRun {
  const trend::Run* run = nullptr;
  QColor color;
  friend bool operator==(const FadedRun&, const FadedRun&) = default;
};

// A run drawn in full: the newest, and any still running.
struct LiveRun {
  const trend::Run* run = nullptr;
  RunPens pens;
  friend bool operator==(const LiveRun& a, const LiveRun& b) {
    return a.run == b.run && a.pens.value == b.pens.value && a.pens.extreme == b.pens.extreme;
  }
};

class TrendView : public QChartView {
 public:
  TrendView(QChart* chart, QValueAxis* x, QValueAxis* y, QWidget* parent = nullptr);

  // Each redraws the background, and only when what it is given changes.
  void SetLegend(std::vector<LegendEntry> entries);
  const std::vector<LegendEntry>& Legend() const { return legend_; }
  // The runs must outlive their place here: set a new list before one goes.
  void SetFaded(std::vector<FadedRun> runs);
  const std::vector<FadedRun>& Faded() const { return faded_; }
  // The same for the live runs, which are drawn over the background.
  void SetLive(std::vector<LiveRun> runs);
  const std::vector<LiveRun>& Live() const { return live_; }
  // Repaints what a live run's new samples changed.
  void Grew(const trend::Run& run);

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void drawForeground(QPainter* painter, const QRectF& rect) override;
  void changeEvent(QEvent* event) override;

 private:
  void Invalidate();
  void FitMargins();
  void DrawGrid(QPainter& painter, const QRectF& plot) const;
  void DrawLegend(QPainter& painter) const;
  PlotMapping Mapping() const;

  QValueAxis* x_;
  QValueAxis* y_;
  std::vector<LegendEntry> legend_;
  std::vector<FadedRun> faded_;
  std::vector<LiveRun> live_;
  std::vector<DrawnLines> drawn_;  // per live run: how far its lines are drawn
};

}  // namespace pelk::trend_window
