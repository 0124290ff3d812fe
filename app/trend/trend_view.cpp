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

constexpr double kSwatch = 24;  // the length of a legend entry's line
constexpr double kGap = 6;

}  // namespace

TrendView::TrendView(QChart* chart, QValueAxis* x, QValueAxis* y, QWidget* parent)
    : QChartView(chart, parent), x_(x), y_(y) {
  setCacheMode(QGraphicsView::CacheBackground);
  connect(chart, &QChart::plotAreaChanged, this, &TrendView::Invalidate);
  for (QValueAxis* axis : {x, y}) {
    connect(axis, &QValueAxis::rangeChanged, this, &TrendView::Invalidate);
    connect(axis, &QValueAxis::tickCountChanged, this, &TrendView::Invalidate);
  }
  FitMargins();
}

void TrendView::SetLegend(std::vector<LegendEntry> entries) {
  legend_ = std::move(entries);
  Invalidate();
}

void TrendView::Invalidate() {
  resetCachedContent();
  viewport()->update();
}

// Room below the axis for one line of legend.
void TrendView::FitMargins() {
  const int line = QFontMetrics(font()).height();
  chart()->setMargins(QMargins(4, 4, 8, line + 2 * static_cast<int>(kGap)));
}

void TrendView::changeEvent(QEvent* event) {
  if (event->type() == QEvent::FontChange) FitMargins();
  if (event->type() == QEvent::PaletteChange || event->type() == QEvent::FontChange) Invalidate();
  QChartView::changeEvent(event);
}

void TrendView::drawBackground(QPainter* painter, const QRectF& rect) {
  painter->fillRect(rect, palette().color(QPalette::Window));
  const QRectF plot = chart()->mapRectToScene(chart()->plotArea());
  painter->save();
  if (!plot.isEmpty()) DrawGrid(*painter, plot);
  DrawLegend(*painter);
  painter->restore();
}

void TrendView::DrawGrid(QPainter& painter, const QRectF& plot) const {
  const QColor base = palette().color(QPalette::Base);
  const QColor text = palette().color(QPalette::WindowText);
  painter.setRenderHint(QPainter::Antialiasing, false);
  painter.fillRect(plot, base);
  // The axes keep their ticks evenly spaced from end to end.
  painter.setPen(QPen(Blend(base, text, 0.18), 0));
  const int columns = x_->tickCount() - 1;
  for (int i = 1; i < columns; ++i) {
    const double px = plot.left() + plot.width() * i / columns;
    painter.drawLine(QPointF(px, plot.top()), QPointF(px, plot.bottom()));
  }
  const int rows = y_->tickCount() - 1;
  for (int i = 1; i < rows; ++i) {
    const double py = plot.top() + plot.height() * i / rows;
    painter.drawLine(QPointF(plot.left(), py), QPointF(plot.right(), py));
  }
  painter.setPen(QPen(Blend(base, text, 0.4), 0));
  painter.setBrush(Qt::NoBrush);
  painter.drawRect(plot);
}

// One line, centred at the bottom of the chart.
void TrendView::DrawLegend(QPainter& painter) const {
  if (legend_.empty()) return;
  const QFontMetricsF metrics(font());
  double width = 0;
  for (const LegendEntry& e : legend_) width += kSwatch + kGap + metrics.horizontalAdvance(e.text);
  width += 3 * kGap * static_cast<double>(legend_.size() - 1);
  const QRectF scene = sceneRect();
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
    painter.drawText(QRectF(x, y, w + 1, metrics.height()), Qt::AlignLeft | Qt::AlignVCenter,
                     e.text);
    x += w + 3 * kGap;
  }
}

}  // namespace pelk::trend_window
