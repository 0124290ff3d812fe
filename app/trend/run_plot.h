// SPDX-License-Identifier: GPL-3.0-or-later
// The series of one live run in the trend chart: the value line as one
// series per stretch between failed samples (a gap is where one series ends
// and the next begins), a lone sample between failures as a dot, and the
// highest and lowest so far as lines. Sync brings the series up to the run:
// it appends the points gained since the last call and moves a held
// extreme's line end.
//
// They hold the run's lines for whoever reads the chart, on the chart's axes,
// and draw nothing: the view draws the lines (see TrendView and run_lines.h).
// The series are hidden and tell the chart nothing as they grow, because
// Qt Charts lays out and strokes a whole series again for each point it
// gains, which makes a sample dearer the longer its run.
#pragma once

#include <QColor>
#include <QString>
#include <vector>

#include "trend/run.h"

QT_BEGIN_NAMESPACE
class QAbstractAxis;
class QChart;
class QLineSeries;
class QScatterSeries;
class QXYSeries;
QT_END_NAMESPACE

namespace pelk::trend_window {

class RunPlot {
 public:
  // Names a series carries as properties, for those who look at the chart.
  static constexpr const char* kRunProperty = "pelkRun";  // the run's id
  // "value", "lone" (the dots), "highest" or "lowest"
  static constexpr const char* kLineProperty = "pelkLine";

  RunPlot(QChart& chart, QAbstractAxis& x, QAbstractAxis& y, const trend::Run& run);
  ~RunPlot();  // takes its series out of the chart
  RunPlot(const RunPlot&) = delete;
  RunPlot& operator=(const RunPlot&) = delete;

  trend::RunId Id() const { return id_; }
  const QString& Name() const { return name_; }
  void Sync(const trend::Run& run);
  void SetColor(const QColor& color);
  QColor ValueColor() const { return color_; }
  QColor ExtremeColor() const;

  const std::vector<QLineSeries*>& ValueSeries() const { return segments_; }
  QScatterSeries* LoneSeries() const { return lone_; }
  QLineSeries* HighestSeries() const { return highest_; }
  QLineSeries* LowestSeries() const { return lowest_; }

 private:
  static constexpr int kSeriesBatch = 8;  // value series made at a time, ahead of the gaps

  void Add(QXYSeries* series, const char* line);
  void AddValueSeries();
  void StyleValue(QLineSeries& series) const;
  std::vector<QXYSeries*> All() const;

  QChart& chart_;
  QAbstractAxis& x_;
  QAbstractAxis& y_;
  trend::RunId id_;
  QString name_;
  QColor color_;
  std::vector<QLineSeries*> segments_;
  std::vector<QLineSeries*> spare_;  // in the chart, empty, for the next gaps
  std::vector<bool> loneShown_;      // per segment: its one point is a dot on lone_
  QScatterSeries* lone_;
  QLineSeries* highest_;
  QLineSeries* lowest_;
};

}  // namespace pelk::trend_window
