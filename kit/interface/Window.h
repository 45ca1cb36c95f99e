#ifndef WINDOW_H
#define WINDOW_H

#include <atomic>
#include <chrono>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include <InterfaceDefs.h>
#include <Looper.h>
#include <Rect.h>

class BMenuBar;
class BMessage;
class BView;
class QWidget;

namespace BPrivate {
class NativeWindow;
}

// A window on screen with a looper thread of its own. The Qt window lives on the display
// thread; every call here that touches it waits there, and what the user does to it (the close
// box, a menu item) reaches the window as a posted message.
class BWindow : public BLooper
{
public:
    // The frame is in screen coordinates with inclusive edges; it is the content area, menu bar
    // included. The window starts hidden.
    BWindow(BRect frame, const char* title, window_type type, uint32 flags,
            uint32 workspace = B_CURRENT_WORKSPACE);
    virtual ~BWindow();

    // BLooper
    void Quit() override;
    void DispatchMessage(BMessage* message, BHandler* handler) override;

    // Called on the window's thread after the user moved the window (the new left top of the
    // frame) or resized it (the new width and height of the frame).
    virtual void FrameMoved(BPoint origin);
    virtual void FrameResized(float width, float height);

    // The first Show starts the window's thread. A window minimised before it is shown comes up
    // minimised.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const;
    void Minimize(bool minimize);
    bool IsMinimized() const;
    // Brings the window forward, out of the minimised state, and gives it the focus.
    void Activate(bool active = true);
    // B_CURRENT_WORKSPACE moves the window to the virtual desktop the user is on.
    void SetWorkspaces(uint32 workspaces);
    uint32 Workspaces() const;

    // A BMenuBar becomes the window's menu bar; any other view is shown in the content area and
    // follows the window's size as its resizing mode says. The window owns its child views.
    void AddChild(BView* view);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;
    BMenuBar* KeyMenuBar() const;

    // While the window is active, the key (a letter, or B_ESCAPE) with the modifiers posts a
    // copy of the message to the window. The window owns the message.
    void AddShortcut(uint32 key, uint32 modifiers, BMessage* message);

    // Place and size the frame as the constructor's frame counts them; the views follow. The
    // hooks above are not called for these.
    void MoveTo(BPoint origin);
    void ResizeTo(float width, float height);
    // The smallest and largest width and height the frame may have, for the user's resizing
    // as for ResizeTo; a frame outside them is brought inside at once.
    void SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight);
    void GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight, float* maxHeight) const;

    BRect Bounds() const;
    BRect Frame() const;
    const char* Title() const;
    // From the window's own thread: the title bar shows `title` from now on.
    void SetTitle(const char* title);
    window_type Type() const;

    // Kit-internal: the Qt window, to be used on the display thread only.
    QWidget* _NativeWindow() const;
    // Kit-internal: a child view's new frame, in the window's coordinates.
    void _SetViewFrame(BView* view, BRect frame);

private:
    friend class BPrivate::NativeWindow;

    void _DestroyNative();
    void _UpdateViewFrames();
    // Display thread: the Qt window moved or was resized (what changed, as kFrameMoved and
    // kFrameResized bits) or changed its state.
    uint32 _NativeFrameChanged(BRect frame);
    void _NativeMinimizedChanged(bool minimized);

    std::string fTitle;
    window_type fType;
    uint32 fFlags;
    uint32 fWorkspaces;
    BPrivate::NativeWindow* fNative;
    BMenuBar* fMenuBar;
    std::vector<BView*> fChildren;
    std::vector<std::unique_ptr<BMessage>> fShortcuts;
    struct Placement
    {
        BView* view;
        BRect frame;
        BRect windowBounds;
    };
    std::vector<Placement> fPlacements;
    mutable std::mutex fFrameMutex;
    BRect fFrame;
    BRect fSizeLimits;
    std::atomic<bool> fHidden;
    std::atomic<bool> fMinimized;
    bool fShownOnce;
    // Display thread only: when the window system was last asked to bring the window forward,
    // and the window's state right after, until the request is answered or has waited too long.
    std::chrono::steady_clock::time_point fActivationAsked;
    int fActivationAskedState;
};

#endif // WINDOW_H
