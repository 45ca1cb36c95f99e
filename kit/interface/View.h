#ifndef VIEW_H
#define VIEW_H

#include <vector>

#include <GraphicsDefs.h>
#include <Handler.h>
#include <InterfaceDefs.h>
#include <Rect.h>

class BBitmap;
class BMessage;
class BWindow;
class QWidget;

class BView;

namespace BPrivate {
// Whoever shows a view on screen (a window, the tray host) stands behind it through this.
class ViewHost
{
public:
    virtual ~ViewHost() = default;
    virtual void Invalidate(BView* view) = 0;
    virtual void DrawBitmap(BView* view, const BBitmap* bitmap, BPoint where) = 0;
    virtual void GetMouse(BView* view, BPoint* location, uint32* buttons) = 0;
    virtual BPoint ConvertToScreen(const BView* view, BPoint point) = 0;
    virtual void SetToolTip(BView*, const char*) {}
};
} // namespace BPrivate

// A rectangle of a window or of the tray, with its look and its hooks. The view itself holds
// no Qt object; whoever shows it (see BPrivate::ViewHost) does.
class BView : public BHandler
{
public:
    BView(BRect frame, const char* name, uint32 resizingMode, uint32 flags);
    // Rebuilds a view from the fields that Archive wrote.
    explicit BView(BMessage* archive);
    virtual ~BView();

    // Writes "_frame", "_name", "_resize_mode" and "_flags", in this order.
    virtual status_t Archive(BMessage* archive, bool deep = true) const;
    virtual void AttachedToWindow();
    virtual void Draw(BRect updateRect);
    virtual void MouseDown(BPoint where);
    virtual void Pulse();

    BRect Frame() const;
    BRect Bounds() const;
    // A view placed in a window moves and resizes there; its resizing mode holds from then on.
    void MoveTo(BPoint where);
    void ResizeTo(float width, float height);
    // A view placed in a window is shown or hidden there; views start shown.
    virtual void Show();
    virtual void Hide();
    bool IsHidden() const;
    uint32 ResizingMode() const;
    uint32 Flags() const;

    void SetViewColor(rgb_color color);
    void SetViewColor(uint8 red, uint8 green, uint8 blue, uint8 alpha = 255);
    rgb_color ViewColor() const;
    void SetDrawingMode(drawing_mode mode);
    drawing_mode DrawingMode() const;

    // The text shown when the pointer rests on the view; null or "" for none.
    void SetToolTip(const char* text);
    // Asks whoever shows the view to draw it again.
    void Invalidate();
    void DrawBitmap(const BBitmap* bitmap);
    void DrawBitmap(const BBitmap* bitmap, BPoint where);
    void GetMouse(BPoint* location, uint32* buttons, bool checkMessageQueue = true);
    BPoint ConvertToScreen(BPoint point) const;
    void ConvertToScreen(BPoint* point) const;

    BWindow* Window() const;
    BView* Parent() const;
    // The child joins this view's window (and every later window this view joins).
    void AddChild(BView* child);
    int32 CountChildren() const;
    BView* ChildAt(int32 index) const;

    // Kit-internal.
    void _SetHost(BPrivate::ViewHost* host);
    BPrivate::ViewHost* _Host() const;
    // A window passes itself twice: as the window and as the looper its views belong to; the
    // children follow.
    void _SetWindow(BWindow* window, BLooper* looper);
    void _SetFrame(BRect frame);
    // The Qt widget that shows this view inside a window, for views that have one.
    virtual QWidget* _NativeWidget() const;

private:
    BRect fFrame;
    uint32 fResizingMode;
    uint32 fFlags;
    rgb_color fViewColor;
    drawing_mode fDrawingMode;
    bool fHidden;
    BPrivate::ViewHost* fHost;
    BWindow* fWindow;
    BView* fParent;
    std::vector<BView*> fChildren;
};

#endif // VIEW_H
