// SPDX-License-Identifier: GPL-3.0-or-later
// The live series of one run in the trend chart: the value line as one
// series per stretch between failed samples (a gap is where one series ends
// and the next begins), a lone sample between failures as a dot, and the
// highest and lowest so far as dashed lines. Sync brings the series up to the
// run: it appends the points gained since the last call and moves a held
// extreme's line end, so a sample costs a point or two, not a rebuilt chart.
// Value series are added to the chart several at a time, ahead of the gaps
// that need them: each addition makes Qt Charts lay the whole chart out again.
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
  static constexpr int kSeriesBatch = 8;

  void Add(QXYSeries* series, const char* line);
  void AddValueSeries();
  void StyleValue(QLineSeries& series) const;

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
