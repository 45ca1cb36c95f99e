/*
 * Takes a snapshot of one screen's geometry on construction and on each SetToNext; the getters
 * return what _Read stored, so later changes of the display do not show.
 */
#include "Screen.h"

#include <QGuiApplication>
#include <QScreen>

#include "DisplayThread.h"

BScreen::BScreen(screen_id id) : fID(id), fValid(false)
{
    _Read();
}

bool BScreen::IsValid() const
{
    return fValid;
}

status_t BScreen::SetToNext()
{
    fID.id++;
    _Read();
    return fValid ? B_OK : B_ERROR;
}

screen_id BScreen::ID() const
{
    return fID;
}

BRect BScreen::Frame() const
{
    return fFrame;
}

void BScreen::_Read()
{
    QRect geometry;
    BPrivate::RunOnDisplay([this, &geometry] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (fID.id >= 0 && fID.id < screens.size())
            geometry = screens.at(fID.id)->geometry();
    });
    fValid = geometry.isValid();
    // QRect's right() and bottom() are already inclusive: a screen 1920 wide at 0 gives 0 to 1919.
    fFrame = fValid ? BRect(geometry.left(), geometry.top(), geometry.right(), geometry.bottom())
                    : BRect();
}
