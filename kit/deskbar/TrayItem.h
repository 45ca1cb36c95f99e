#ifndef TRAY_ITEM_H
#define TRAY_ITEM_H

#include <QImage>

#include <string>

#include <GraphicsDefs.h>
#include <Point.h>
#include <SupportDefs.h>

class BView;

namespace BPrivate {

// One item of the tray: the live view that the host built from an add-on's archive, and the
// picture of it that the display shows.
struct TrayItem
{
    TrayItem(int32 id, std::string name);

    // Host thread: the picture, the size of the view's bounds.
    void MakeImage();
    // Host thread: the view's colour over the whole picture, before the view draws.
    void StartDrawing();
    // Host thread: whether the picture differs from the one the display shows; if it does, it
    // becomes the shown one.
    bool TakeChangedImage();

    const int32 id;
    const std::string name;
    // Host thread only, but for the flags, which the host's lock guards.
    BView* view = nullptr;
    // The colour of the add-on's plain view: the item's look at rest. An item back in it,
    // with no datagram waiting, needs no pulse at the rate.
    rgb_color restingColor = {};
    bool pulsed = false;
    bool constructing = true;
    bool removing = false;
    bool drawPending = false;
    QImage image;
    // Set while drawing when the view drew the program's own small icon over its colour:
    // the tray then draws that icon from its vector source at the tray's own size.
    bool drewOwnIcon = false;
    // What the display shows: a drawing that comes out the same is not handed over again.
    QImage shown;
    std::string toolTip;
    bool clicked = false;
    uint32 buttons = 0;
    BPoint mouse;
};

} // namespace BPrivate

#endif // TRAY_ITEM_H
