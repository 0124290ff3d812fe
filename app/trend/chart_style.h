// SPDX-License-Identifier: GPL-3.0-or-later
// How the trend chart takes the desktop's colours: backgrounds, texts and grid
// from the palette, and for each run a colour that reads on that background.
#pragma once

#include <QColor>
#include <QPalette>

#include "trend/sample.h"

QT_BEGIN_NAMESPACE
class QChart;
QT_END_NAMESPACE

namespace pelk::trend_window {

// Styles the chart's texts and axes after palette. The backgrounds, the grid
// and the legend are the view's (TrendView); the series colours the plots' own.
void ApplyPalette(QChart& chart, const QPalette& palette);

// The colour t of the way from a to b.
QColor Blend(const QColor& a, const QColor& b, double t);

// The colour of a run's lines: hues that follow each other, lighter on a dark background.
QColor RunColor(trend::RunId run, const QPalette& palette);

// Whether the palette draws dark backgrounds.
bool IsDark(const QPalette& palette);

}  // namespace pelk::trend_window
