/*
 * Keeps a looper window's own state next to a Qt window that is made, used and deleted in closures
 * run on the display thread. Calls from the program change the members here first and then hand
 * the result to fNative; changes made by the window system come back through _NativeFrameChanged
 * and _NativeMinimizedChanged, and moves and resizes are then handled as messages in
 * DispatchMessage. The frame and the size limits are shared between the threads under fFrameMutex,
 * which is released before a closure is handed over. Once _DestroyNative has run, fNative is null,
 * so later closures test it before use.
 */
#include "Window.h"

#include <xcb/xcb.h>

#include <QGuiApplication>
#include <QKeySequence>
#include <QMenuBar>
#include <QShortcut>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include <Message.h>
#include <Messenger.h>

#include "DisplayThread.h"
#include "InterfacePrivate.h"
#include "MenuBar.h"
#include "NativeWindow.h"
#include "View.h"
#include "X11Atom.h"

namespace {
// How long a request to bring a window forward may stay unanswered before the next alert asks
// again: a window manager may refuse it, or answer only after a while under load.
constexpr auto kActivationPatience = std::chrono::seconds(1);
// The largest width or height a window's frame can have.
constexpr float kLargestSize = 32767;

// The first 32-bit value of a window's property; false when it has none.
bool Cardinal(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t property,
              uint32_t* value)
{
    // The length 1 counts 32-bit units, so at most four bytes come back. Errors are not collected:
    // a failed request shows up as a null reply.
    xcb_get_property_reply_t* reply = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, property, XCB_ATOM_CARDINAL, 0, 1),
        nullptr);
    // A property that is absent or of another type gives a reply without value bytes, so the
    // length has to be tested before copying.
    const bool found = reply != nullptr && xcb_get_property_value_length(reply) >= 4;
    if (found)
        memcpy(value, xcb_get_property_value(reply), 4);
    // The caller owns an xcb reply; free also accepts the null of a failed request.
    free(reply);
    return found;
}

// Wayland gives a program no minimised state it can count on (sway has none): a minimised
// window is not shown at all there, and is shown anew to bring it forward.
bool MinimizeHides()
{
    return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

// Asks the window manager to move the window to the workspace the user is on, as a pager asks
// (_NET_WM_DESKTOP to the root window), whether the window is on screen or minimised. Nothing
// to ask of a window manager without workspaces, or for a window on all of them.
void MoveToCurrentDesktop(xcb_window_t window)
{
    // Qt gives this interface on X11 alone; elsewhere the connection stays null and nothing is
    // sent.
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    xcb_connection_t* connection = x11 != nullptr ? x11->connection() : nullptr;
    if (connection == nullptr)
        return;
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const xcb_atom_t desktop = BPrivate::X11Atom(connection, "_NET_WM_DESKTOP");
    uint32_t current = 0;
    uint32_t own = 0;
    // With the user on desktop 2, a window on 0 goes on to the request, while one on 2 or on
    // 0xFFFFFFFF, which stands for all desktops, returns here.
    if (desktop == XCB_NONE ||
        !Cardinal(connection, root, BPrivate::X11Atom(connection, "_NET_CURRENT_DESKTOP"),
                  &current) ||
        !Cardinal(connection, window, desktop, &own) || own == current || own == 0xFFFFFFFF)
        return;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = desktop;
    message.data.data32[0] = current;
    // The source indication of the window manager protocol: 1 is an ordinary application.
    message.data.data32[1] = 1;
    // The event goes to the root window with the substructure masks because the window manager
    // listens there; the window itself would not act on it.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    // xcb buffers requests, so without the flush the move could wait until something else is sent.
    xcb_flush(connection);
}
} // namespace

BWindow::BWindow(BRect frame, const char* title, window_type type, uint32 flags, uint32 workspace)
    : BLooper(title), fTitle(title != nullptr ? title : ""), fType(type), fFlags(flags),
      fWorkspaces(workspace), fNative(nullptr), fMenuBar(nullptr), fFrame(frame),
      fSizeLimits(0, 0, kLargestSize, kLargestSize), fHidden(true), fMinimized(false),
      fShownOnce(false), fActivationAskedState(0)
{
    // Balanced by _RemoveOpenWindowOrAlert in _DestroyNative, which runs once for the Qt window
    // made below.
    BPrivate::_AddOpenWindowOrAlert();
    const BMessenger messenger(this);
    BPrivate::RunOnDisplay([this, messenger, frame] {
        fNative = new BPrivate::NativeWindow(this, messenger);
        fNative->setWindowTitle(QString::fromUtf8(fTitle.c_str()));
        if (fType == B_MODAL_WINDOW)
            fNative->setWindowModality(Qt::ApplicationModal);
        // The edges are inclusive: a frame from 10 to 109 has a Width of 99 and covers 100 pixels,
        // hence the added 1.
        fNative->setGeometry(static_cast<int>(frame.left), static_cast<int>(frame.top),
                             static_cast<int>(frame.Width()) + 1,
                             static_cast<int>(frame.Height()) + 1);
    });
}

// The Qt window goes first, since it has to release the views' widgets while the views still
// exist. After Quit has already destroyed it, the call does nothing.
BWindow::~BWindow()
{
    _DestroyNative();
    for (BView* view : fChildren)
        delete view;
}

void BWindow::Quit()
{
    _DestroyNative();
    BLooper::Quit();
}

// Moves and resizes are taken here when they are meant for the window itself; other messages go to
// the looper. The frame is read at dispatch, so when several resizes are queued each one reports
// the newest size.
void BWindow::DispatchMessage(BMessage* message, BHandler* handler)
{
    if (handler == nullptr || handler == this) {
        if (message->what == BPrivate::kMsgWindowResized) {
            // The views get their frames before the hook runs, so an override of FrameResized
            // finds them already laid out.
            _UpdateViewFrames();
            const BRect frame = Frame();
            FrameResized(frame.Width(), frame.Height());
            return;
        }
        if (message->what == BPrivate::kMsgWindowMoved) {
            FrameMoved(Frame().LeftTop());
            return;
        }
    }
    BLooper::DispatchMessage(message, handler);
}

void BWindow::AddShortcut(uint32 key, uint32 modifiers, BMessage* message)
{
    if (message == nullptr)
        return;
    // Ownership passes before the key is looked at, so the message is kept and later freed even
    // when the key is one that makes no shortcut.
    fShortcuts.emplace_back(message);
    int qtKey = 0;
    // Letters map by their distance from A and their case is ignored: 'c' and 'C' both give Key_A
    // + 2, which is Key_C. Shift counts only when it is in the modifiers.
    if (key == B_ESCAPE)
        qtKey = Qt::Key_Escape;
    else if (key >= 'a' && key <= 'z')
        qtKey = Qt::Key_A + static_cast<int>(key - 'a');
    else if (key >= 'A' && key <= 'Z')
        qtKey = Qt::Key_A + static_cast<int>(key - 'A');
    else
        return;
    int qtModifiers = 0;
    if ((modifiers & B_COMMAND_KEY) != 0)
        qtModifiers |= Qt::ControlModifier;
    if ((modifiers & B_SHIFT_KEY) != 0)
        qtModifiers |= Qt::ShiftModifier;
    const BMessenger messenger(this);
    // The handler below outlives this call, so it holds its own copy instead of the caller's
    // pointer.
    const BMessage copy(*message);
    BPrivate::RunOnDisplay([this, qtKey, qtModifiers, messenger, copy] {
        if (fNative == nullptr)
            return;
        // Being a child of the Qt window, the shortcut is deleted together with it.
        auto* shortcut = new QShortcut(QKeySequence(qtKey | qtModifiers), fNative);
        shortcut->setContext(Qt::WindowShortcut);
        QObject::connect(shortcut, &QShortcut::activated, [messenger, copy] {
            // The captured message is const, so each activation sends a fresh copy of it.
            BMessage posted(copy);
            messenger.SendMessage(&posted);
        });
    });
}

void BWindow::FrameMoved(BPoint) {}

void BWindow::FrameResized(float, float) {}

void BWindow::MoveTo(BPoint origin)
{
    BRect frame;
    {
        // The frame is stored before the Qt window moves, so when the same frame is reported back,
        // _NativeFrameChanged finds no difference.
        std::lock_guard<std::mutex> lock(fFrameMutex);
        fFrame.OffsetTo(origin.x, origin.y);
        frame = fFrame;
    }
    BPrivate::RunOnDisplay([this, frame] {
        // The frame is the content's, as setGeometry takes it; move() would place the border.
        if (fNative != nullptr) {
            fNative->setGeometry(static_cast<int>(frame.left), static_cast<int>(frame.top),
                                 fNative->width(), fNative->height());
        }
    });
}

void BWindow::ResizeTo(float width, float height)
{
    BRect frame;
    {
        std::lock_guard<std::mutex> lock(fFrameMutex);
        // With widths limited to 100 to 400, a request for 500 becomes 400 and the right edge is
        // set to left + 400; the left top stays where it is.
        width = std::clamp(width, fSizeLimits.left, fSizeLimits.right);
        height = std::clamp(height, fSizeLimits.top, fSizeLimits.bottom);
        fFrame.right = fFrame.left + width;
        fFrame.bottom = fFrame.top + height;
        frame = fFrame;
    }
    BPrivate::RunOnDisplay([this, frame] {
        if (fNative != nullptr)
            fNative->resize(static_cast<int>(frame.Width()) + 1,
                            static_cast<int>(frame.Height()) + 1);
    });
    // The views are laid out directly here, on the calling thread, without waiting for a resize
    // message.
    _UpdateViewFrames();
}

void BWindow::SetSizeLimits(float minWidth, float maxWidth, float minHeight, float maxHeight)
{
    BRect frame;
    BRect limits;
    {
        std::lock_guard<std::mutex> lock(fFrameMutex);
        // The minimum is settled first and then serves as the lower bound for the maximum, so the
        // pair is always in order: a minimum of 200 with a maximum of 100 gives 200 for both. The
        // limits are packed into a rectangle, with left and top as the minimums and right and
        // bottom as the maximums.
        minWidth = std::clamp(minWidth, 0.0f, kLargestSize);
        minHeight = std::clamp(minHeight, 0.0f, kLargestSize);
        fSizeLimits = BRect(minWidth, minHeight, std::clamp(maxWidth, minWidth, kLargestSize),
                            std::clamp(maxHeight, minHeight, kLargestSize));
        limits = fSizeLimits;
        frame = fFrame;
    }
    BPrivate::RunOnDisplay([this, limits] {
        if (fNative == nullptr)
            return;
        // Qt counts pixels where the frame counts the distance between its edges.
        auto pixels = [](float size) { return static_cast<int>(std::ceil(size)) + 1; };
        // Fractions round up before the extra pixel is added: a limit of 99.5 becomes 101 pixels.
        fNative->setMinimumSize(pixels(limits.left), pixels(limits.top));
        fNative->setMaximumSize(pixels(limits.right), pixels(limits.bottom));
    });
    // ResizeTo takes fFrameMutex itself, and the mutex is not recursive, so this has to come after
    // the block above. A frame already inside the limits keeps its size.
    ResizeTo(frame.Width(), frame.Height());
}

void BWindow::GetSizeLimits(float* minWidth, float* maxWidth, float* minHeight,
                            float* maxHeight) const
{
    std::lock_guard<std::mutex> lock(fFrameMutex);
    if (minWidth != nullptr)
        *minWidth = fSizeLimits.left;
    if (maxWidth != nullptr)
        *maxWidth = fSizeLimits.right;
    if (minHeight != nullptr)
        *minHeight = fSizeLimits.top;
    if (maxHeight != nullptr)
        *maxHeight = fSizeLimits.bottom;
}

void BWindow::Show()
{
    fHidden = false;
    BPrivate::RunOnDisplay([this] {
        if (fNative == nullptr)
            return;
        // A minimised window is shown in that state where the platform has one; on Wayland it
        // stays off screen until it is restored or activated.
        if (!fMinimized)
            fNative->show();
        else if (!MinimizeHides())
            fNative->showMinimized();
    });
    // Later calls skip this, and a looper that the program has already started is not started
    // twice.
    if (!fShownOnce) {
        fShownOnce = true;
        if (!IsRunning())
            Run();
    }
}

void BWindow::Hide()
{
    fHidden = true;
    BPrivate::RunOnDisplay([this] {
        if (fNative != nullptr)
            fNative->hide();
    });
}

bool BWindow::IsHidden() const
{
    return fHidden;
}

void BWindow::Minimize(bool minimize)
{
    fMinimized = minimize;
    BPrivate::RunOnDisplay([this, minimize] {
        if (fNative == nullptr)
            return;
        const Qt::WindowStates state = fNative->windowState();
        // On Wayland a window that is not hidden yet not visible is one that was minimised by
        // hiding it, so it must pass this test to reach the show() below.
        if (fHidden || (!fNative->isVisible() && !MinimizeHides())) {
            // Recorded for the next Show.
            fNative->setWindowState(minimize ? state | Qt::WindowMinimized
                                             : state & ~Qt::WindowMinimized);
            return;
        }
        if (minimize && MinimizeHides()) {
            fNative->hide();
        } else if (minimize) {
            fNative->showMinimized();
        } else {
            // Clearing the one bit leaves other states, such as maximised, as they were.
            fNative->setWindowState(state & ~Qt::WindowMinimized);
            fNative->show();
        }
    });
}

bool BWindow::IsMinimized() const
{
    return fMinimized;
}

void BWindow::Activate(bool active)
{
    // Headless there is no window to bring forward; the offscreen platform would say so on
    // standard error at every call.
    if (!active || fHidden || BPrivate::IsHeadless())
        return;
    BPrivate::_NotifyEvent("activate");
    fMinimized = false;
    // Alerts come in bursts: a window that is already active and in front asks the window
    // manager for nothing, and one whose request has not been answered yet does not ask again.
    BPrivate::RunOnDisplay([this] {
        if (fNative == nullptr)
            return;
        if (fNative->isVisible() && !fNative->isMinimized() && fNative->isActiveWindow())
            return;
        const auto now = std::chrono::steady_clock::now();
        // A request counts as unanswered while the window is visible and its state is what it was
        // right after asking. After a request at 0 s, an alert at 0.4 s is skipped and one at 1.2
        // s asks again; a changed state lets the next one through at once.
        if (now - fActivationAsked < kActivationPatience && fNative->isVisible() &&
            static_cast<int>(fNative->windowState()) == fActivationAskedState)
            return;
        BPrivate::_CountActivationRequest();
        if (MinimizeHides()) {
            // A window shown anew is put where the user is and given the focus; with a token
            // that the tray handed over, the compositor knows it comes from the user's click.
            const std::string token = BPrivate::_TakeActivationToken();
            if (!token.empty())
                qputenv("XDG_ACTIVATION_TOKEN", QByteArray::fromStdString(token));
            // show() does nothing for a window that is already visible, so it has to be hidden
            // first to be shown anew.
            fNative->hide();
            fNative->setWindowState(fNative->windowState() & ~Qt::WindowMinimized);
            fNative->show();
            fNative->activateWindow();
        } else {
            fNative->setWindowState((fNative->windowState() & ~Qt::WindowMinimized) |
                                    Qt::WindowActive);
            fNative->show();
            fNative->raise();
            fNative->activateWindow();
        }
        fActivationAsked = now;
        // Read after the calls above, because they change the state themselves; an earlier value
        // would look like an answer at the next alert.
        fActivationAskedState = static_cast<int>(fNative->windowState());
    });
}

void BWindow::SetWorkspaces(uint32 workspaces)
{
    fWorkspaces = workspaces;
    if (workspaces != B_CURRENT_WORKSPACE || fHidden)
        return;
    BPrivate::RunOnDisplay([this] {
        // A click on the tray asks anew, whatever the window manager made of an alert's request.
        fActivationAsked = {};
        if (fNative == nullptr || !fNative->isVisible())
            return;
        // winId is an X11 window id on this platform alone, so the check must come before the
        // cast.
        if (QGuiApplication::platformName() == QLatin1String("xcb"))
            MoveToCurrentDesktop(static_cast<uint32_t>(fNative->winId()));
    });
}

uint32 BWindow::Workspaces() const
{
    return fWorkspaces;
}

void BWindow::AddChild(BView* view)
{
    if (view == nullptr)
        return;
    fChildren.push_back(view);
    view->_SetWindow(this, this);
    // The first menu bar takes the window's menu bar place; a second one is added to the content
    // like an ordinary view.
    if (BMenuBar* bar = dynamic_cast<BMenuBar*>(view); bar != nullptr && fMenuBar == nullptr) {
        fMenuBar = bar;
        BPrivate::RunOnDisplay([this, bar] {
            if (fNative != nullptr)
                bar->_Realize(fNative->menuBar());
        });
    } else {
        const BRect frame = view->Frame();
        const BRect bounds = Bounds();
        const uint32 mode = view->ResizingMode();
        const float menuBarHeight = fMenuBar != nullptr ? fMenuBar->Frame().bottom : 0;
        BPrivate::RunOnDisplay([this, view, frame, bounds, mode, menuBarHeight] {
            if (fNative != nullptr) {
                fNative->AddContent(view->_NativeWidget(), frame, bounds, mode, menuBarHeight);
            }
        });
    }
    // The frame is stored with the window bounds it was valid for. _UpdateViewFrames computes from
    // this pair at each resize, so errors do not add up over many resizes.
    fPlacements.push_back({view, view->Frame(), Bounds()});
    std::vector<BView*> attached{view};
    // Walks the tree level by level while the list grows, by index because push_back may move the
    // elements. Children are listed after their parent's hook returns, so views added in that hook
    // are visited too.
    for (size_t index = 0; index < attached.size(); index++) {
        attached[index]->AttachedToWindow();
        for (int32 child = 0; child < attached[index]->CountChildren(); child++)
            attached.push_back(attached[index]->ChildAt(child));
    }
}

int32 BWindow::CountChildren() const
{
    return static_cast<int32>(fChildren.size());
}

BView* BWindow::ChildAt(int32 index) const
{
    if (index < 0 || index >= CountChildren())
        return nullptr;
    return fChildren[index];
}

BMenuBar* BWindow::KeyMenuBar() const
{
    return fMenuBar;
}

// The frame moved to the origin: 10 to 109 across becomes 0 to 99.
BRect BWindow::Bounds() const
{
    const BRect frame = Frame();
    return BRect(0, 0, frame.Width(), frame.Height());
}

BRect BWindow::Frame() const
{
    // Returns a copy taken under the lock, so a caller must not hold fFrameMutex already.
    std::lock_guard<std::mutex> lock(fFrameMutex);
    return fFrame;
}

void BWindow::SetTitle(const char* title)
{
    fTitle = title != nullptr ? title : "";
    const QString shown = QString::fromUtf8(fTitle.c_str());
    // Capturing by reference works because RunOnDisplay returns after the closure has run.
    BPrivate::RunOnDisplay([&] {
        if (fNative != nullptr)
            fNative->setWindowTitle(shown);
    });
}

const char* BWindow::Title() const
{
    // The pointer leads into fTitle, so it is good until the next SetTitle or the end of the
    // window.
    return fTitle.c_str();
}

window_type BWindow::Type() const
{
    return fType;
}

QWidget* BWindow::_NativeWindow() const
{
    return fNative;
}

void BWindow::_SetViewFrame(BView* view, BRect frame)
{
    const BRect bounds = Bounds();
    view->_SetFrame(frame);
    // The new frame and the present bounds become the starting point for later resizes; otherwise
    // the next one would bring back the old place. A view without a placement of its own matches
    // nothing here.
    for (Placement& placement : fPlacements) {
        if (placement.view == view) {
            placement.frame = frame;
            placement.windowBounds = bounds;
        }
    }
    const float menuBarHeight = fMenuBar != nullptr ? fMenuBar->Frame().bottom : 0;
    BPrivate::RunOnDisplay([this, view, frame, bounds, menuBarHeight] {
        if (fNative != nullptr)
            fNative->SetContentFrame(view->_NativeWidget(), frame, bounds, menuBarHeight);
    });
}

// Can be called repeatedly, as Quit and the destructor both do: the second call finds fNative null
// and leaves the count of open windows alone.
void BWindow::_DestroyNative()
{
    bool destroyed = false;
    BPrivate::RunOnDisplay([this, &destroyed] {
        if (fNative == nullptr)
            return;
        // The menu bar lets go of its Qt counterpart while the Qt window that holds it still
        // exists.
        if (fMenuBar != nullptr)
            fMenuBar->_Unrealize();
        // The views own their widgets; the window gives them back before it goes.
        fNative->ReleaseContent();
        delete fNative;
        fNative = nullptr;
        destroyed = true;
    });
    if (destroyed)
        BPrivate::_RemoveOpenWindowOrAlert();
}

void BWindow::_UpdateViewFrames()
{
    const BRect bounds = Bounds();
    for (const Placement& placement : fPlacements) {
        // Starts from the recorded frame and bounds, not from the view's present frame, and leaves
        // the placement unchanged.
        placement.view->_SetFrame(BPrivate::FollowFrame(placement.frame, placement.windowBounds,
                                                        bounds, placement.view->ResizingMode()));
    }
}

uint32 BWindow::_NativeFrameChanged(BRect frame)
{
    std::lock_guard<std::mutex> lock(fFrameMutex);
    uint32 changed = 0;
    // Compared before fFrame is overwritten. Both bits can be set at once: dragging the left edge
    // from 10 to 0 with the right edge at 109 changes the width from 99 to 109 and also moves the
    // left top.
    if (frame.Width() != fFrame.Width() || frame.Height() != fFrame.Height())
        changed |= BPrivate::kFrameResized;
    if (frame.LeftTop() != fFrame.LeftTop())
        changed |= BPrivate::kFrameMoved;
    fFrame = frame;
    return changed;
}

void BWindow::_NativeMinimizedChanged(bool minimized)
{
    // Written on the display thread and read from others without a lock, which is why the flag is
    // atomic.
    fMinimized = minimized;
}
