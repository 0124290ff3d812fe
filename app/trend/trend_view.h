// The view of the trend chart. It paints the backgrounds, the grid and the
// legend itself, from the palette, the axes' ticks and the legend's entries,
// into Qt's cached background: a sample then repaints its lines over a copied
// picture instead of filling the plot and stroking every grid line again, and
// a new series (a gap in the line) changes no legend and no chart layout. The
// cache is redrawn when the axes, the plot area, the palette or the legend
// change.
#pragma once

#include <QChartView>
#include <QColor>
#include <QString>
#include <vector>

QT_BEGIN_NAMESPACE
class QValueAxis;
QT_END_NAMESPACE

namespace pelk::trend_window {

struct LegendEntry {
  QColor color;
  Qt::PenStyle style = Qt::SolidLine;
  QString text;
};

class TrendView : public QChartView {
 public:
  TrendView(QChart* chart, QValueAxis* x, QValueAxis* y, QWidget* parent = nullptr);

  void SetLegend(std::vector<LegendEntry> entries);
  const std::vector<LegendEntry>& Legend() const { return legend_; }

 protected:
  void drawBackground(QPainter* painter, const QRectF& rect) override;
  void changeEvent(QEvent* event) override;

 private:
  void Invalidate();
  void FitMargins();
  void DrawGrid(QPainter& painter, const QRectF& plot) const;
  void DrawLegend(QPainter& painter) const;

  QValueAxis* x_;
  QValueAxis* y_;
  std::vector<LegendEntry> legend_;
};

}  // namespace pelk::trend_window
