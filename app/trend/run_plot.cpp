// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/trend/run_plot.h"

#include <QChart>
#include <QDateTime>
#include <QLineSeries>
#include <QPen>
#include <QScatterSeries>
#include <chrono>

namespace pelk::trend_window {
namespace {

// Brings series up to points, where only the last point plotted can have
// moved since (a held extreme's line end) and new ones follow it.
void Follow(QXYSeries& series, const std::vector<trend::Point>& points) {
  const auto plotted = static_cast<std::size_t>(series.count());
  if (plotted > 0 && plotted <= points.size()) {
    const trend::Point& p = points[plotted - 1];
    const QPointF last(p.seconds, p.value);
    if (series.at(static_cast<qsizetype>(plotted) - 1) != last) {
      series.replace(static_cast<qsizetype>(plotted) - 1, last);
    }
  }
  for (std::size_t i = plotted; i < points.size(); ++i) {
    series.append(points[i].seconds, points[i].value);
  }
}

}  // namespace

RunPlot::RunPlot(QChart& chart, QAbstractAxis& x, QAbstractAxis& y, const trend::Run& run)
    : chart_(chart), x_(x), y_(y), id_(run.Id()) {
  const auto ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(run.Header().start.time_since_epoch());
  name_ = run.Header().name.empty()
              ? QStringLiteral("Run %1, %2")
                    .arg(run.Id())
                    .arg(QDateTime::fromMSecsSinceEpoch(ms.count()).toString("HH:mm:ss"))
              : QString::fromStdString(run.Header().name);
  lone_ = new QScatterSeries;
  lone_->setMarkerShape(QScatterSeries::MarkerShapeCircle);
  lone_->setMarkerSize(4);
  lone_->setPen(Qt::NoPen);
  Add(lone_, "lone");
  highest_ = new QLineSeries;
  Add(highest_, "highest");
  lowest_ = new QLineSeries;
  Add(lowest_, "lowest");
  AddValueSeries();
}

RunPlot::~RunPlot() {
  for (QXYSeries* s : All()) {
    chart_.removeSeries(s);
    delete s;
  }
}

std::vector<QXYSeries*> RunPlot::All() const {
  std::vector<QXYSeries*> all(segments_.begin(), segments_.end());
  all.insert(all.end(), spare_.begin(), spare_.end());
  all.insert(all.end(), {lone_, highest_, lowest_});
  return all;
}

void RunPlot::Add(QXYSeries* series, const char* line) {
  series->setName(name_);
  series->setProperty(kRunProperty, QVariant::fromValue<qulonglong>(id_));
  series->setProperty(kLineProperty, QString::fromLatin1(line));
  chart_.addSeries(series);
  series->attachAxis(&x_);
  series->attachAxis(&y_);
  // From here the chart hears nothing of the series: its points, pens and
  // colours change without a new layout of the chart.
  series->setVisible(false);
  series->blockSignals(true);
}

void RunPlot::AddValueSeries() {
  for (int i = 0; i < kSeriesBatch; ++i) {
    auto* s = new QLineSeries;
    StyleValue(*s);
    Add(s, "value");
    spare_.push_back(s);
  }
}

void RunPlot::Sync(const trend::Run& run) {
  const auto& segments = run.Segments();
  // Only the last plotted segment and any new ones can have grown.
  for (std::size_t i = segments_.empty() ? 0 : segments_.size() - 1; i < segments.size(); ++i) {
    if (i == segments_.size()) {
      if (spare_.empty()) AddValueSeries();
      segments_.push_back(spare_.back());
      spare_.pop_back();
      loneShown_.push_back(false);
    }
    Follow(*segments_[i], segments[i]);
    // A lone sample between failures has no line to draw: it shows as a dot
    // until the next sample makes a line of it. Only the newest dot can go.
    const bool lone = segments[i].size() == 1;
    if (lone && !loneShown_[i]) {
      lone_->append(segments[i][0].seconds, segments[i][0].value);
    } else if (!lone && loneShown_[i]) {
      lone_->remove(lone_->count() - 1);
    }
    loneShown_[i] = lone;
  }
  Follow(*highest_, run.HighestLine());
  Follow(*lowest_, run.LowestLine());
}

QColor RunPlot::ExtremeColor() const {
  QColor c = color_;
  c.setAlpha(200);
  return c;
}

void RunPlot::StyleValue(QLineSeries& series) const {
  series.setPen(QPen(ValueColor(), 1.0));
}

void RunPlot::SetColor(const QColor& color) {
  if (color == color_) return;
  color_ = color;
  for (const auto* list : {&segments_, &spare_}) {
    for (QLineSeries* s : *list) StyleValue(*s);
  }
  lone_->setColor(ValueColor());
  lone_->setBorderColor(Qt::transparent);
  for (QLineSeries* s : {highest_, lowest_}) s->setPen(QPen(ExtremeColor(), 1.0, Qt::DashLine));
}

}  // namespace pelk::trend_window
