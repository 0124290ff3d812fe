// SPDX-License-Identifier: GPL-3.0-or-later
#include "app/traffic/traffic_delegate.h"

#include <QBrush>
#include <QFontMetrics>
#include <QPainter>

// The selection's highlight is painted, or else the model's BackgroundRole brush. The font and
// alignment come from the model, with the option's font and left, vertically centred text as
// fallbacks. No icon, check box or focus frame is drawn.
void TrafficDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                            const QModelIndex& index) const {
  const QStyle::State state = option.state;
  // A disabled view takes the Disabled colours, whatever its focus. Otherwise a window without
  // focus uses the Inactive group, so its selection looks as the style's other views do.
  const QPalette::ColorGroup group = !(state & QStyle::State_Enabled) ? QPalette::Disabled
                                     : (state & QStyle::State_Active) ? QPalette::Active
                                                                      : QPalette::Inactive;
  const bool selected = (state & QStyle::State_Selected) != 0;
  if (selected) {
    painter->fillRect(option.rect, option.palette.brush(group, QPalette::Highlight));
  } else if (const QVariant tint = index.data(Qt::BackgroundRole); tint.isValid()) {
    painter->fillRect(option.rect, tint.value<QBrush>());
  }
  const QVariant fontData = index.data(Qt::FontRole);
  const QFont font = fontData.isValid() ? fontData.value<QFont>() : option.font;
  const QVariant alignData = index.data(Qt::TextAlignmentRole);
  const int align = alignData.isValid() ? alignData.toInt() : int(Qt::AlignLeft | Qt::AlignVCenter);
  constexpr int kMargin = 4;
  // The text keeps 4 pixels from each side, and it is elided at the right to the width left.
  const QRect area = option.rect.adjusted(kMargin, 0, -kMargin, 0);
  const QString text = QFontMetrics(font).elidedText(index.data(Qt::DisplayRole).toString(),
                                                     Qt::ElideRight, area.width());
  painter->setFont(font);
  // Selected rows use HighlightedText, to stay readable on the Highlight fill painted above.
  painter->setPen(
      option.palette.color(group, selected ? QPalette::HighlightedText : QPalette::Text));
  painter->drawText(area, align | Qt::TextSingleLine, text);
}
