#ifndef TRAY_LAYER_H
#define TRAY_LAYER_H

#include <QImage>
#include <QPoint>
#include <QString>

#include <functional>
#include <memory>
#include <set>
#include <vector>

#include <PopUpMenu.h>
#include <SupportDefs.h>

class QSocketNotifier;
class QTimer;
struct wl_buffer;
struct wl_compositor;
struct wl_display;
struct wl_keyboard;
struct wl_pointer;
struct wl_registry;
struct wl_seat;
struct wl_shm;
struct wl_surface;
struct xdg_popup;
struct xdg_surface;
struct xdg_wm_base;
struct zwlr_layer_shell_v1;
struct zwlr_layer_surface_v1;

namespace BPrivate {

// Kit-internal, display thread only: a tray item on the top layer of a Wayland compositor that
// offers the layer shell (sway, river, Hyprland, KWin), for such desktops without a tray. There
// the item sits in the output's bottom right corner, above the windows and on every workspace,
// where an ordinary window would be put wherever the compositor likes, and on one workspace.
// Qt cannot give one of its windows that role, so the item draws itself, over a connection to
// the compositor of its own; its pop-up menu is drawn the same way, as a pop-up of the item.
class TrayLayer
{
public:
    // As TrayWindow reports presses: the buttons held and the point in the image's pixels; a
    // press of the primary button alone when it comes up.
    typedef std::function<void(uint32 buttons, QPoint where)> PressHandler;
    // The index of the menu entry chosen, -1 for none.
    typedef std::function<void(int32 index)> ChoiceHandler;

    // nullptr where no compositor answers on WAYLAND_DISPLAY or it has no layer shell. Slot n
    // is the n-th item from the right.
    static std::unique_ptr<TrayLayer> Create(int slot, PressHandler handler);

    TrayLayer(const TrayLayer&) = delete;
    TrayLayer& operator=(const TrayLayer&) = delete;
    ~TrayLayer();

    void SetImage(const QImage& image);
    // Screen pixels per image pixel.
    double Scale() const;
    // The item's top left on the screen: the compositor tells a client nothing of where its
    // surfaces are, but it keeps this one in the corner asked for.
    QPoint Origin() const;
    // Opens the menu where the item was last pressed; a menu already open closes first, as
    // dismissed. The handler is called once, when the menu closes.
    void ShowMenu(const std::vector<MenuEntry>& entries, ChoiceHandler handler);
    // Shown above the item while the pointer rests on it.
    void SetToolTip(const QString& text);

private:
    TrayLayer(PressHandler handler, int slot);

    bool _Connect();
    void _Dispatch();
    void _Flush();
    int _IconLeftFromRight() const;
    int _IconLeft() const;
    // x and y as wl_fixed_t.
    QPointF _OnSurface(int32 x, int32 y) const;
    void _DrawIcon();
    void _DrawMenu();
    void _CloseMenu(int32 index);
    void _ShowToolTip();
    void _DrawToolTip();
    void _CloseToolTip();
    QImage _ToolTipPicture() const;
    // A buffer holding the picture, which is in the surface's pixels times fBufferScale.
    wl_buffer* _Buffer(const QImage& picture);
    QImage _MenuPicture() const;
    QSize _MenuSize() const;
    int32 _EntryAt(double y) const;
    void _PointerButton(uint32 serial, uint32 button, bool pressed);
    void _PointerMotion();
    // A key pressed while the menu is open: Escape closes it, the arrows move through its
    // entries, Enter and Space choose.
    void _Key(uint32 key);

    PressHandler fHandler;
    int fSlot;
    wl_display* fDisplay;
    QSocketNotifier* fNotifier;
    wl_registry* fRegistry;
    wl_compositor* fCompositor;
    wl_shm* fShm;
    wl_seat* fSeat;
    wl_pointer* fPointer;
    wl_keyboard* fKeyboard;
    zwlr_layer_shell_v1* fLayerShell;
    xdg_wm_base* fWindowManager;
    wl_surface* fSurface;
    zwlr_layer_surface_v1* fLayerSurface;
    bool fConfigured;
    // The strip's width along the output's bottom, as the compositor gave it.
    int fWidth;
    int fBufferScale;
    // Buffers made and not yet given back by the compositor.
    std::set<wl_buffer*> fBuffers;
    QImage fImage;

    // The pointer: the surface it is over, where on it, the buttons held.
    wl_surface* fPointerSurface;
    QPointF fPointerWhere;
    uint32 fButtons;
    // A press of the primary button alone, reported when it comes up.
    bool fPressPending;
    QPoint fPressWhere;
    // The serial of the last press on the item, which a menu's grab needs.
    uint32 fPressSerial;
    bool fPressed;
    QPointF fPressSurfaceWhere;

    // The menu while it is open.
    wl_surface* fMenuSurface;
    xdg_surface* fMenuXdgSurface;
    xdg_popup* fMenuPopup;
    std::vector<MenuEntry> fMenuEntries;
    ChoiceHandler fMenuHandler;
    int32 fMenuHighlight;
    bool fMenuConfigured;

    // The tooltip: its text, the wait for the pointer to rest, and the pop-up while shown.
    QString fToolTip;
    QTimer* fToolTipWait;
    wl_surface* fToolTipSurface;
    xdg_surface* fToolTipXdgSurface;
    xdg_popup* fToolTipPopup;
    bool fToolTipConfigured;

    friend struct TrayLayerListeners;
};

} // namespace BPrivate

#endif // TRAY_LAYER_H
