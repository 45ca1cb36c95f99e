#include "ThinScrollBar.h"

#include <QStyle>
#include <QStyleOptionSlider>

namespace BPrivate {

ThinScrollBar::ThinScrollBar(Qt::Orientation orientation)
    : QScrollBar(orientation), fComparePending(false), fPaints(0)
{
}

QSize ThinScrollBar::sizeHint() const
{
    QSize size = QScrollBar::sizeHint();
    if (orientation() == Qt::Vertical)
        size.setWidth(kThickness);
    else
        size.setHeight(kThickness);
    return size;
}

void ThinScrollBar::paintEvent(QPaintEvent* event)
{
    // What is on screen now, whatever asked for it (a resize, a new style, a change below).
    fPainted = _Look();
    fPaints++;
    QScrollBar::paintEvent(event);
}

void ThinScrollBar::sliderChange(SliderChange change)
{
    if (change == SliderOrientationChange) {
        QScrollBar::sliderChange(change);
        return;
    }
    if (fComparePending)
        return;
    fComparePending = true;
    QMetaObject::invokeMethod(this, &ThinScrollBar::_Compare, Qt::QueuedConnection);
}

// The knob's place and size, and whether an arrow has reached its end (styles draw an arrow that
// can no longer move the list as disabled): all that a change of the value or range can show.
ThinScrollBar::Look ThinScrollBar::_Look() const
{
    QStyleOptionSlider option;
    initStyleOption(&option);
    Look look;
    look.fKnob =
        style()->subControlRect(QStyle::CC_ScrollBar, &option, QStyle::SC_ScrollBarSlider, this);
    look.fAtStart = value() <= minimum();
    look.fAtEnd = value() >= maximum();
    return look;
}

void ThinScrollBar::_Compare()
{
    fComparePending = false;
    if (_Look() != fPainted)
        update();
}

} // namespace BPrivate
