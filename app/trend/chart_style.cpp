// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/chart_style.h"

#include <QAbstractAxis>
#include <QChart>
#include <iterator>

namespace pelk::trend_window {

QColor Blend(const QColor& a, const QColor& b, double t) {
  return QColor::fromRgbF(static_cast<float>(a.redF() + (b.redF() - a.redF()) * t),
                          static_cast<float>(a.greenF() + (b.greenF() - a.greenF()) * t),
                          static_cast<float>(a.blueF() + (b.blueF() - a.blueF()) * t));
}

bool IsDark(const QPalette& palette) {
  return palette.color(QPalette::Base).lightness() < 128;
}

void ApplyPalette(QChart& chart, const QPalette& palette) {
  const QColor text = palette.color(QPalette::WindowText);
  chart.setBackgroundVisible(false);
  chart.setDropShadowEnabled(false);
  chart.setPlotAreaBackgroundVisible(false);
  chart.setTitleBrush(text);
  for (QAbstractAxis* axis : chart.axes()) {
    axis->setLabelsColor(text);
    axis->setTitleBrush(text);
    // The view draws the axis lines, the ticks and the grid into its cached
    // background: as chart items they are stroked again whenever the chart
    // repaints more than the lines, at several times the cost of a sample.
    axis->setLineVisible(false);
    axis->setGridLineVisible(false);
    axis->setMinorGridLineVisible(false);
    axis->setShadesVisible(false);
  }
}

QColor RunColor(trend::RunId run, const QPalette& palette) {
  static constexpr int kHues[] = {210, 25, 130, 285, 350, 175};
  const int hue = kHues[(run - 1) % std::size(kHues)];  // runs count from 1
  return IsDark(palette) ? QColor::fromHsv(hue, 150, 250) : QColor::fromHsv(hue, 230, 185);
}

}  // namespace pelk::trend_window
