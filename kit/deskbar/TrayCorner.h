#ifndef TRAY_CORNER_H
#define TRAY_CORNER_H

#include <QPoint>
#include <QRect>

namespace BPrivate {

// Kit-internal: where a tray item shows itself without a tray, as a small window on X11 or on
// the layer shell of a Wayland compositor: the bottom right corner of the screen's area, the
// n-th item from the right, each in a square twice the tray view's 16 x 16.
constexpr int kCornerItemSide = 32;
constexpr int kCornerMargin = 8;

// The top left of the item in the given slot within the area.
inline QPoint CornerItemOrigin(const QRect& area, int slot)
{
    return QPoint(area.right() + 1 - kCornerMargin - slot * (kCornerItemSide + kCornerMargin) -
                      kCornerItemSide,
                  area.bottom() + 1 - kCornerMargin - kCornerItemSide);
}

} // namespace BPrivate

#endif // TRAY_CORNER_H
