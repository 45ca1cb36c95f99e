/*
 * Keeps a tray item's picture: made at the view's size, filled before each drawing, and handed on
 * only when it changed.
 */
#include "TrayItem.h"

#include <utility>

#include <View.h>

namespace BPrivate {

TrayItem::TrayItem(int32 id, std::string name) : id(id), name(std::move(name)) {}

void TrayItem::MakeImage()
{
    // Bounds count from edge to edge: 0 to 15 has a Width() of 15 but 16 pixels.
    image = QImage(static_cast<int>(view->Bounds().Width()) + 1,
                   static_cast<int>(view->Bounds().Height()) + 1, QImage::Format_ARGB32);
}

void TrayItem::StartDrawing()
{
    const rgb_color color = view->ViewColor();
    image.fill(qRgba(color.red, color.green, color.blue, color.alpha));
    drewOwnIcon = false;
}

bool TrayItem::TakeChangedImage()
{
    if (image == shown)
        return false;
    shown = image.copy();
    return true;
}

} // namespace BPrivate
