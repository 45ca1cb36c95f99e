#ifndef NATIVE_WINDOW_H
#define NATIVE_WINDOW_H

#include <QMainWindow>

#include <vector>

#include <Messenger.h>
#include <Rect.h>

class BWindow;

namespace BPrivate {

// Posted by the Qt window to its BWindow when its size changed, so that the views' frames
// follow on the window's own thread.
constexpr uint32 kMsgWindowResized = '_WRS';
// Posted when it moved without changing its size.
constexpr uint32 kMsgWindowMoved = '_WMV';
enum : uint32
{
    kFrameMoved = 1,
    kFrameResized = 2,
};

// Where a window's view sits in its content area as the window's size changes. The frames are
// in the window's coordinates; the result keeps the distances to the edges that the resizing
// mode ties the view to.
BRect FollowFrame(BRect frame, BRect bounds, BRect newBounds, uint32 resizingMode);

// The Qt side of a BWindow; lives on the display thread. The close box does not close it: it
// posts a quit request to the window, whose QuitRequested decides.
class NativeWindow : public QMainWindow
{
public:
    NativeWindow(BWindow* owner, BMessenger messenger);
    ~NativeWindow() override;

    // Places a view's widget in the content area. menuBarHeight is the height the program gave
    // its menu bar; the content area begins below Qt's own menu bar instead.
    void AddContent(QWidget* widget, BRect frame, BRect windowBounds, uint32 resizingMode,
                    float menuBarHeight);
    // A placed widget's new frame, kept as AddContent keeps it.
    void SetContentFrame(QWidget* widget, BRect frame, BRect windowBounds, float menuBarHeight);
    // Hands every view's widget back to its view, unparented and hidden.
    void ReleaseContent();
    // Whether the messenger aims at this window's BWindow.
    bool IsWindowOf(const BMessenger& messenger) const;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    class ContentArea;

    void _ReportFrame();

    BWindow* fOwner;
    BMessenger fMessenger;
    ContentArea* fContent;
};

} // namespace BPrivate

#endif // NATIVE_WINDOW_H
