/*
 * Keeps a snapshot of one screen's areas, read on the display thread at construction and on each
 * SetToNext, so later changes of the display do not show in the getters.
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
    // The number stays advanced on failure, so a further call looks one beyond it.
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

BRect BScreen::WorkArea() const
{
    return fWorkArea;
}

void BScreen::_Read()
{
    QRect geometry;
    QRect available;
    BPrivate::RunOnDisplay([this, &geometry, &available] {
        const QList<QScreen*> screens = QGuiApplication::screens();
        if (fID.id >= 0 && fID.id < screens.size()) {
            geometry = screens.at(fID.id)->geometry();
            available = screens.at(fID.id)->availableGeometry();
        }
    });
    // A default QRect is invalid, so a number out of range ends as not valid.
    fValid = geometry.isValid();
    auto rectangle = [](const QRect& area) {
        return BRect(area.left(), area.top(), area.right(), area.bottom());
    };
    fFrame = fValid ? rectangle(geometry) : BRect();
    fWorkArea = fValid && available.isValid() ? rectangle(available) : fFrame;
}
