/*
 * Holds a view's geometry, look and place in the tree, and passes on whatever needs the screen.
 * Drawing, mouse and tool tip calls go to fHost; while that is null they do nothing or give a
 * fallback. Show and Hide act on the Qt widget from _NativeWidget, if a subclass supplies one.
 * Moving or resizing a view placed directly in a window goes through that window, which stores the
 * result with _SetFrame. The fields are read and written here without a lock.
 */
#include "View.h"

#include <QWidget>

#include <Message.h>

#include "DisplayThread.h"
#include "Window.h"

namespace {
constexpr rgb_color kDefaultViewColor = {216, 216, 216, 255};
}

BView::BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags)
    : BHandler(name), fFrame(frame), fResizingMode(resizingMode), fFlags(flags),
      fViewColor(kDefaultViewColor), fDrawingMode(B_OP_COPY), fHidden(false), fHost(nullptr),
      fWindow(nullptr), fParent(nullptr)
{
}

// The defaults are set first, so a null archive, or one without a name, resizing mode or flags,
// leaves them in place.
BView::BView(BMessage* archive)
    : BHandler(nullptr), fFrame(), fResizingMode(B_FOLLOW_NONE), fFlags(0),
      fViewColor(kDefaultViewColor), fDrawingMode(B_OP_COPY), fHidden(false), fHost(nullptr),
      fWindow(nullptr), fParent(nullptr)
{
    if (archive == nullptr)
        return;
    BMessage frame;
    if (archive->FindMessage("_frame", &frame) == B_OK) {
        int32 value = 0;
        frame.FindInt32("left", &value);
        fFrame.left = value;
        frame.FindInt32("top", &value);
        fFrame.top = value;
        frame.FindInt32("right", &value);
        fFrame.right = value;
        frame.FindInt32("bottom", &value);
        fFrame.bottom = value;
    }
    const char* name = nullptr;
    if (archive->FindString("_name", &name) == B_OK)
        SetName(name);
    int32 value = 0;
    if (archive->FindInt32("_resize_mode", &value) == B_OK)
        fResizingMode = static_cast<uint32>(value);
    if (archive->FindInt32("_flags", &value) == B_OK)
        fFlags = static_cast<uint32>(value);
}

BView::~BView() = default;

status_t BView::Archive(BMessage* archive, bool) const
{
    if (archive == nullptr)
        return B_BAD_VALUE;
    BMessage frame;
    // The casts drop fractions: a left edge of 10.7 is stored as 10 and comes back as 10.
    frame.AddInt32("left", static_cast<int32>(fFrame.left));
    frame.AddInt32("top", static_cast<int32>(fFrame.top));
    frame.AddInt32("right", static_cast<int32>(fFrame.right));
    frame.AddInt32("bottom", static_cast<int32>(fFrame.bottom));
    archive->AddMessage("_frame", &frame);
    if (Name() != nullptr)
        archive->AddString("_name", Name());
    archive->AddInt32("_resize_mode", static_cast<int32>(fResizingMode));
    archive->AddInt32("_flags", static_cast<int32>(fFlags));
    return B_OK;
}

void BView::AttachedToWindow() {}

void BView::Draw(BRect) {}

void BView::MouseDown(BPoint) {}

void BView::Pulse() {}

BRect BView::Frame() const
{
    return fFrame;
}

BRect BView::Bounds() const
{
    // A frame from 10 to 109 gives bounds from 0 to 99: the same size, with the origin at zero.
    return BRect(0, 0, fFrame.Width(), fFrame.Height());
}

void BView::MoveTo(BPoint where)
{
    BRect frame = fFrame;
    frame.OffsetTo(where.x, where.y);
    // For a view directly in a window, _SetViewFrame also renews the placement that later window
    // resizes start from. A nested or unplaced view just stores the frame.
    if (fWindow != nullptr && fParent == nullptr)
        fWindow->_SetViewFrame(this, frame);
    else
        fFrame = frame;
}

void BView::ResizeTo(float width, float height)
{
    BRect frame = fFrame;
    // The width is the distance between the edges: left 10 and width 99 give right 109.
    frame.right = frame.left + width;
    frame.bottom = frame.top + height;
    if (fWindow != nullptr && fParent == nullptr)
        fWindow->_SetViewFrame(this, frame);
    else
        fFrame = frame;
}

void BView::Show()
{
    fHidden = false;
    BPrivate::RunOnDisplay([this] {
        QWidget* widget = _NativeWidget();
        // Without a parent, show() would open the widget as a window of its own. fHidden is
        // cleared either way.
        if (widget != nullptr && widget->parentWidget() != nullptr)
            widget->show();
    });
}

void BView::Hide()
{
    fHidden = true;
    BPrivate::RunOnDisplay([this] {
        if (QWidget* widget = _NativeWidget(); widget != nullptr)
            widget->hide();
    });
}

bool BView::IsHidden() const
{
    return fHidden;
}

uint32 BView::ResizingMode() const
{
    return fResizingMode;
}

uint32 BView::Flags() const
{
    return fFlags;
}

void BView::SetViewColor(rgb_color color)
{
    fViewColor = color;
}

void BView::SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha)
{
    fViewColor = rgb_color{red, green, blue, alpha};
}

rgb_color BView::ViewColor() const
{
    return fViewColor;
}

void BView::SetDrawingMode(drawing_mode mode)
{
    fDrawingMode = mode;
}

drawing_mode BView::DrawingMode() const
{
    return fDrawingMode;
}

void BView::SetToolTip(const char* text)
{
    // Nothing is kept in the view: without a host the text is dropped.
    if (fHost != nullptr)
        fHost->SetToolTip(this, text != nullptr ? text : "");
}

void BView::Invalidate()
{
    if (fHost != nullptr)
        fHost->Invalidate(this);
}

void BView::DrawBitmap(const BBitmap* bitmap)
{
    DrawBitmap(bitmap, BPoint(0, 0));
}

void BView::DrawBitmap(const BBitmap* bitmap, BPoint where)
{
    if (fHost != nullptr && bitmap != nullptr)
        fHost->DrawBitmap(this, bitmap, where);
}

void BView::GetMouse(BPoint* location, uint32* buttons, bool)
{
    if (fHost != nullptr) {
        fHost->GetMouse(this, location, buttons);
        return;
    }
    // Without a host the caller's variables are still set, to a default point and no buttons.
    if (location != nullptr)
        *location = BPoint();
    if (buttons != nullptr)
        *buttons = 0;
}

BPoint BView::ConvertToScreen(BPoint point) const
{
    if (fHost != nullptr)
        return fHost->ConvertToScreen(this, point);
    // Without a host just this view's own origin is added: (5, 5) in a view at (100, 20) gives
    // (105, 25).
    return BPoint(point.x + fFrame.left, point.y + fFrame.top);
}

void BView::ConvertToScreen(BPoint* point) const
{
    if (point != nullptr)
        *point = ConvertToScreen(*point);
}

BWindow* BView::Window() const
{
    return fWindow;
}

BView* BView::Parent() const
{
    return fParent;
}

void BView::AddChild(BView* child)
{
    if (child == nullptr)
        return;
    child->fParent = this;
    fChildren.push_back(child);
    // fWindow may still be null here; the child then gets its window when _SetWindow later passes
    // down the tree.
    child->_SetWindow(fWindow, Looper());
}

int32 BView::CountChildren() const
{
    return static_cast<int32>(fChildren.size());
}

BView* BView::ChildAt(int32 index) const
{
    if (index < 0 || index >= CountChildren())
        return nullptr;
    return fChildren[index];
}

void BView::_SetHost(BPrivate::ViewHost* host)
{
    fHost = host;
}

BPrivate::ViewHost* BView::_Host() const
{
    return fHost;
}

void BView::_SetWindow(BWindow* window, BLooper* looper)
{
    fWindow = window;
    _SetLooper(looper);
    // The walk covers the whole subtree, so a grandchild gets the same window and looper as the
    // view at the top.
    for (BView* child : fChildren)
        child->_SetWindow(window, looper);
}

void BView::_SetFrame(BRect frame)
{
    fFrame = frame;
}

QWidget* BView::_NativeWidget() const
{
    return nullptr;
}
