/*
 * Overrides the style's size hint across the bar with kThickness and keeps the hint along its
 * length.
 */
#include "ThinScrollBar.h"

namespace BPrivate {

ThinScrollBar::ThinScrollBar(Qt::Orientation orientation) : QScrollBar(orientation) {}

QSize ThinScrollBar::sizeHint() const
{
    QSize size = QScrollBar::sizeHint();
    if (orientation() == Qt::Vertical)
        size.setWidth(kThickness);
    else
        size.setHeight(kThickness);
    return size;
}

} // namespace BPrivate
