/*
 * Shows a BWindow as a Qt main window, laying out its views' widgets and turning Qt's window
 * events into calls and messages for the owner. A resize has two effects: the content area places
 * its widgets again, and _ReportFrame gives the owner the new frame and posts a message for the
 * window's own thread. Each placement keeps the frame and window bounds it was given, and every
 * layout starts from those, so rounding does not add up over many resizes.
 */
#include "NativeWindow.h"

#include <QCloseEvent>
#include <QPointer>
#include <QResizeEvent>

#include <AppDefs.h>
#include <InterfaceDefs.h>
#include <Message.h>

#include "Window.h"

namespace BPrivate {

// Adds the growth of the bounds to the edges tied to the right or bottom; other edges stay. With
// bounds (0, 0, 99, 99), new bounds (0, 0, 149, 99) and a frame of (10, 10, 29, 29), dx is 50:
// following the right edge gives (60, 10, 79, 29), following left and right gives (10, 10, 79,
// 29).
BRect FollowFrame(BRect frame, BRect bounds, BRect newBounds, uint32 resizingMode)
{
    const bool allSides = resizingMode == B_FOLLOW_ALL_SIDES;
    // The two masks split the mode by axis, so the horizontal and vertical ties are decided
    // independently.
    const uint32 horizontal = resizingMode & 0x0f0f;
    const uint32 vertical = resizingMode & 0xf0f0;
    const float dx = newBounds.right - bounds.right;
    const float dy = newBounds.bottom - bounds.bottom;
    BRect result = frame;
    if (allSides || horizontal == (B_FOLLOW_LEFT_RIGHT & 0x0f0f)) {
        result.right += dx;
    } else if (horizontal == B_FOLLOW_RIGHT) {
        result.left += dx;
        result.right += dx;
    }
    if (allSides || vertical == (B_FOLLOW_TOP_BOTTOM & 0xf0f0)) {
        result.bottom += dy;
    } else if (vertical == B_FOLLOW_BOTTOM) {
        result.top += dy;
        result.bottom += dy;
    }
    return result;
}

// Lays the views' widgets out by their resizing modes whenever its size changes.
class NativeWindow::ContentArea : public QWidget
{
public:
    explicit ContentArea(QWidget* parent) : QWidget(parent) {}

    void Add(QWidget* widget, BRect frame, BRect windowBounds, uint32 resizingMode,
             float menuBarHeight)
    {
        // Frame and bounds are converted together before they are stored, so _Place needs no menu
        // bar height.
        _BelowMenuBar(&frame, &windowBounds, menuBarHeight);
        widget->setParent(this);
        fPlacements.push_back({widget, frame, windowBounds, resizingMode});
        // Placed at once, because the area may already have its size and no resize event need
        // follow.
        _Place(fPlacements.back());
        // Qt hides a widget when its parent changes, so it must be shown again.
        widget->show();
    }

    void SetFrame(QWidget* widget, BRect frame, BRect windowBounds, float menuBarHeight)
    {
        _BelowMenuBar(&frame, &windowBounds, menuBarHeight);
        // The resizing mode given to Add stays in force; a widget that was not added matches
        // nothing and is ignored.
        for (Placement& placement : fPlacements) {
            if (placement.widget == widget) {
                placement.frame = frame;
                placement.windowBounds = windowBounds;
                _Place(placement);
            }
        }
    }

    void Release()
    {
        for (Placement& placement : fPlacements) {
            if (placement.widget != nullptr) {
                placement.widget->hide();
                // Qt deletes children with their parent, so a widget left parented here would be
                // lost to its view.
                placement.widget->setParent(nullptr);
            }
        }
        fPlacements.clear();
    }

protected:
    void resizeEvent(QResizeEvent* event) override
    {
        QWidget::resizeEvent(event);
        for (Placement& placement : fPlacements)
            _Place(placement);
    }

private:
    // The program's coordinates put the menu bar inside the content; here the content begins
    // below it, so the frames are kept as if the window had no menu bar.
    static void _BelowMenuBar(BRect* frame, BRect* windowBounds, float menuBarHeight)
    {
        // With a menu bar of 20, a view from 20 to 119 in a window whose bottom is 199 is kept as
        // 0 to 99 with a bottom of 179.
        frame->top -= menuBarHeight;
        frame->bottom -= menuBarHeight;
        windowBounds->bottom -= menuBarHeight;
        // A view that would start above the content slides down with its height kept: 5 to 24
        // under a bar of 20 becomes -15 to 4, then 0 to 19. The bottom is corrected first, while
        // top still holds the offset.
        if (frame->top < 0) {
            frame->bottom -= frame->top;
            frame->top = 0;
        }
    }

    struct Placement
    {
        // Turns null by itself when the widget is deleted elsewhere; _Place and Release then skip
        // the entry.
        QPointer<QWidget> widget;
        BRect frame;
        BRect windowBounds;
        uint32 resizingMode;
    };

    // The view keeps the distances to the edges that its resizing mode ties it to.
    void _Place(Placement& placement)
    {
        if (placement.widget == nullptr)
            return;
        // BRect edges are inclusive, so an area 200 pixels wide ends at 199, and a Width() of 199
        // needs the + 1 below to become a Qt width.
        const BRect area(0, 0, width() - 1, height() - 1);
        const BRect frame =
            FollowFrame(placement.frame, placement.windowBounds, area, placement.resizingMode);
        placement.widget->setGeometry(static_cast<int>(frame.left), static_cast<int>(frame.top),
                                      static_cast<int>(frame.Width()) + 1,
                                      static_cast<int>(frame.Height()) + 1);
    }

    std::vector<Placement> fPlacements;
};

NativeWindow::NativeWindow(BWindow* owner, BMessenger messenger)
    : fOwner(owner), fMessenger(messenger), fContent(new ContentArea(this))
{
    // The main window now owns the content area and deletes it together with any widgets still in
    // it, so ReleaseContent must run first if the views are to keep theirs.
    setCentralWidget(fContent);
}

NativeWindow::~NativeWindow() = default;

void NativeWindow::AddContent(QWidget* widget, BRect frame, BRect windowBounds, uint32 resizingMode,
                              float menuBarHeight)
{
    if (widget != nullptr)
        fContent->Add(widget, frame, windowBounds, resizingMode, menuBarHeight);
}

void NativeWindow::SetContentFrame(QWidget* widget, BRect frame, BRect windowBounds,
                                   float menuBarHeight)
{
    if (widget != nullptr)
        fContent->SetFrame(widget, frame, windowBounds, menuBarHeight);
}

bool NativeWindow::IsWindowOf(const BMessenger& messenger) const
{
    return fMessenger == messenger;
}

void NativeWindow::ReleaseContent()
{
    fContent->Release();
}

void NativeWindow::closeEvent(QCloseEvent* event)
{
    event->ignore();
    fMessenger.SendMessage(B_QUIT_REQUESTED);
}

void NativeWindow::moveEvent(QMoveEvent* event)
{
    QMainWindow::moveEvent(event);
    _ReportFrame();
}

void NativeWindow::resizeEvent(QResizeEvent* event)
{
    QMainWindow::resizeEvent(event);
    _ReportFrame();
}

void NativeWindow::changeEvent(QEvent* event)
{
    QMainWindow::changeEvent(event);
    // Qt has already changed the state, so isMinimized() gives the new one. The owner is called
    // directly on this thread, not through a message.
    if (event->type() == QEvent::WindowStateChange)
        fOwner->_NativeMinimizedChanged(isMinimized());
}

void NativeWindow::_ReportFrame()
{
    const QRect area = geometry();
    const BRect frame(area.left(), area.top(), area.left() + area.width() - 1,
                      area.top() + area.height() - 1);
    const uint32 changed = fOwner->_NativeFrameChanged(frame);
    // A change of both size and position is posted as a resize only; with neither bit set nothing
    // is posted.
    if ((changed & kFrameResized) != 0)
        fMessenger.SendMessage(kMsgWindowResized);
    else if ((changed & kFrameMoved) != 0)
        fMessenger.SendMessage(kMsgWindowMoved);
}

} // namespace BPrivate
