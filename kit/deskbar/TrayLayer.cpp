/*
 * Shows one tray item on a Wayland compositor with a layer shell, over a connection of its own
 * beside Qt's. The icon sits on a transparent strip along the bottom edge, and its menu and
 * tooltip are pop-ups of that strip, all drawn with QPainter into shared memory buffers. After
 * _Connect() has set the strip up, a socket notifier runs _Dispatch(), and the listeners turn the
 * compositor's events into state changes, redraws and calls to the press and choice handlers. Each
 * surface is committed empty first and gets a picture only once its configure event has come. The
 * last press is remembered, since a menu can only be opened with its serial.
 */
#include "TrayLayer.h"

#include <sys/mman.h>
#include <unistd.h>

#include <QApplication>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QPainter>
#include <QPalette>
#include <QScreen>
#include <QSocketNotifier>
#include <QTimer>

#include <algorithm>
#include <cmath>
#include <cstring>

#include <InterfaceDefs.h>

#include "TrayCorner.h"
#include "wlr-layer-shell-unstable-v1-client-protocol.h"
#include "xdg-shell-client-protocol.h"

#include <linux/input-event-codes.h>
#include <wayland-client.h>

namespace BPrivate {

namespace {

// In surface pixels, as TrayWindow shows it.
constexpr int kSide = kCornerItemSide;
// The menu's look, in surface pixels.
constexpr int kMenuBorder = 1;
// Each row keeps this much room left of its label, whether it is marked or not, so that the labels
// line up.
constexpr int kMenuMarkColumn = 24;
constexpr int kMenuRightPadding = 20;
// Added to the font's height for each row: a font 15 pixels high makes rows of 25.
constexpr int kMenuEntryPadding = 10;
constexpr int kMenuSeparatorHeight = 9;
constexpr int kMenuMinimumWidth = 120;
// How long the pointer rests on the item before its tooltip shows; the tooltip's look.
constexpr int kToolTipMilliseconds = 700;
constexpr int kToolTipPadding = 4;
constexpr int kToolTipGap = 4;

// The toolkit's bit for a kernel button code. Other buttons give 0, so they change nothing in the
// set of held buttons and are never reported by themselves.
uint32 ButtonBit(uint32 button)
{
    switch (button) {
    case BTN_LEFT:
        return B_PRIMARY_MOUSE_BUTTON;
    case BTN_RIGHT:
        return B_SECONDARY_MOUSE_BUTTON;
    case BTN_MIDDLE:
        return B_TERTIARY_MOUSE_BUTTON;
    default:
        return 0;
    }
}

// The font's measures in the pictures the item draws, which are images: the screen's may
// differ.
QFontMetrics PictureMetrics(const QFont& font)
{
    // One pixel is enough, as only the device's resolution matters to the metrics. Size, hit test
    // and drawing of the menu all measure through here; if one of them measured otherwise, clicks
    // would land on the wrong rows.
    static const QImage device(1, 1, QImage::Format_ARGB32_Premultiplied);
    return QFontMetrics(font, &device);
}

} // namespace

// The compositor's events, handed to the item they were registered with.
struct TrayLayerListeners
{
    // The data pointer is the layer given at registration. Events are dispatched only while the
    // layer lives, as its destructor closes the connection.
    static TrayLayer* Of(void* data) { return static_cast<TrayLayer*>(data); }

    // Called once for each global that the compositor announces. The first of each kind is bound
    // and later ones, such as a second seat, are passed over. The version asked for is capped at
    // what this code handles and at what the compositor offers: an offer of 7 for the seat is
    // bound as 5, an offer of 3 as 3.
    static void Global(void* data, wl_registry* registry, uint32 name, const char* interface,
                       uint32 version)
    {
        TrayLayer* layer = Of(data);
        if (strcmp(interface, wl_compositor_interface.name) == 0 && layer->fCompositor == nullptr)
            layer->fCompositor = static_cast<wl_compositor*>(wl_registry_bind(
                registry, name, &wl_compositor_interface, std::min<uint32>(version, 4)));
        else if (strcmp(interface, wl_shm_interface.name) == 0 && layer->fShm == nullptr)
            layer->fShm =
                static_cast<wl_shm*>(wl_registry_bind(registry, name, &wl_shm_interface, 1));
        else if (strcmp(interface, wl_seat_interface.name) == 0 && layer->fSeat == nullptr) {
            layer->fSeat = static_cast<wl_seat*>(
                wl_registry_bind(registry, name, &wl_seat_interface, std::min<uint32>(version, 5)));
            // Registered right at the binding, because the capabilities come in answer to it and
            // would be lost without a listener.
            wl_seat_add_listener(layer->fSeat, &kSeat, layer);
        } else if (strcmp(interface, zwlr_layer_shell_v1_interface.name) == 0 &&
                   layer->fLayerShell == nullptr)
            layer->fLayerShell = static_cast<zwlr_layer_shell_v1*>(
                wl_registry_bind(registry, name, &zwlr_layer_shell_v1_interface, 1));
        else if (strcmp(interface, xdg_wm_base_interface.name) == 0 &&
                 layer->fWindowManager == nullptr) {
            layer->fWindowManager = static_cast<xdg_wm_base*>(
                wl_registry_bind(registry, name, &xdg_wm_base_interface, 1));
            xdg_wm_base_add_listener(layer->fWindowManager, &kWindowManager, layer);
        }
    }

    static void GlobalRemove(void*, wl_registry*, uint32) {}

    static void Ping(void*, xdg_wm_base* windowManager, uint32 serial)
    {
        // A compositor may take a client that leaves pings unanswered for hung.
        xdg_wm_base_pong(windowManager, serial);
    }

    // Follows the seat as its devices come and go; the same capabilities told twice change
    // nothing, since each device is fetched only while there is none.
    static void SeatCapabilities(void* data, wl_seat* seat, uint32 capabilities)
    {
        TrayLayer* layer = Of(data);
        const bool pointer = (capabilities & WL_SEAT_CAPABILITY_POINTER) != 0;
        if (pointer && layer->fPointer == nullptr) {
            layer->fPointer = wl_seat_get_pointer(seat);
            wl_pointer_add_listener(layer->fPointer, &kPointer, layer);
        } else if (!pointer && layer->fPointer != nullptr) {
            wl_pointer_destroy(layer->fPointer);
            layer->fPointer = nullptr;
            // No leave or release events follow from a pointer that is gone, so what it was over
            // and the buttons it held are forgotten here. A bit left in fButtons would make later
            // single clicks look like several buttons.
            layer->fPointerSurface = nullptr;
            layer->fButtons = 0;
        }
        const bool keyboard = (capabilities & WL_SEAT_CAPABILITY_KEYBOARD) != 0;
        if (keyboard && layer->fKeyboard == nullptr) {
            layer->fKeyboard = wl_seat_get_keyboard(seat);
            wl_keyboard_add_listener(layer->fKeyboard, &kKeyboard, layer);
        } else if (!keyboard && layer->fKeyboard != nullptr) {
            wl_keyboard_destroy(layer->fKeyboard);
            layer->fKeyboard = nullptr;
        }
    }

    static void SeatName(void*, wl_seat*, const char*) {}

    static void Enter(void* data, wl_pointer*, uint32, wl_surface* surface, wl_fixed_t x,
                      wl_fixed_t y)
    {
        TrayLayer* layer = Of(data);
        // Set before the position is converted: _OnSurface() looks at the surface to decide
        // whether the point is measured from the icon or from a pop-up.
        layer->fPointerSurface = surface;
        layer->fPointerWhere = layer->_OnSurface(x, y);
        layer->_PointerMotion();
    }

    static void Leave(void* data, wl_pointer*, uint32, wl_surface*)
    {
        TrayLayer* layer = Of(data);
        // With no surface under the pointer, _PointerMotion() ends the tooltip and takes the
        // highlight off an open menu.
        layer->fPointerSurface = nullptr;
        layer->_PointerMotion();
    }

    static void Motion(void* data, wl_pointer*, uint32, wl_fixed_t x, wl_fixed_t y)
    {
        TrayLayer* layer = Of(data);
        layer->fPointerWhere = layer->_OnSurface(x, y);
        layer->_PointerMotion();
    }

    static void Button(void* data, wl_pointer*, uint32 serial, uint32, uint32 button, uint32 state)
    {
        Of(data)->_PointerButton(serial, button, state == WL_POINTER_BUTTON_STATE_PRESSED);
    }

    // The scroll events are of no use to the item, but the listener table needs a function for
    // every event that may be sent at the bound version.
    static void Axis(void*, wl_pointer*, uint32, uint32, wl_fixed_t) {}
    static void Frame(void*, wl_pointer*) {}
    static void AxisSource(void*, wl_pointer*, uint32) {}
    static void AxisStop(void*, wl_pointer*, uint32, uint32) {}
    static void AxisDiscrete(void*, wl_pointer*, uint32, int32_t) {}
    static void AxisValue120(void*, wl_pointer*, uint32, int32_t) {}

    // The keys are known by the kernel's numbers: the layout is of no matter for those used.
    static void Keymap(void*, wl_keyboard*, uint32, int32_t descriptor, uint32)
    {
        // The descriptor belongs to the receiver once the event is delivered; left open, one would
        // leak with each keymap.
        close(descriptor);
    }
    static void KeyboardEnter(void*, wl_keyboard*, uint32, wl_surface*, wl_array*) {}
    static void KeyboardLeave(void*, wl_keyboard*, uint32, wl_surface*) {}
    static void Key(void* data, wl_keyboard*, uint32, uint32, uint32 key, uint32 state)
    {
        if (state == WL_KEYBOARD_KEY_STATE_PRESSED)
            Of(data)->_Key(key);
    }
    static void Modifiers(void*, wl_keyboard*, uint32, uint32, uint32, uint32, uint32) {}
    static void RepeatInfo(void*, wl_keyboard*, int32_t, int32_t) {}

    // The strip asked for width 0, so the compositor's answer says how wide it is. The width never
    // falls below what the icon needs from the right end, even if the answer is 0. The
    // acknowledgement has to come before the commit that _DrawIcon() makes.
    static void LayerConfigure(void* data, zwlr_layer_surface_v1* surface, uint32 serial,
                               uint32 width, uint32)
    {
        TrayLayer* layer = Of(data);
        zwlr_layer_surface_v1_ack_configure(surface, serial);
        layer->fConfigured = true;
        layer->fWidth = std::max(static_cast<int>(width), layer->_IconLeftFromRight());
        layer->_DrawIcon();
    }

    // The compositor took the item away (its output went): nothing shows it any more.
    static void LayerClosed(void* data, zwlr_layer_surface_v1*)
    {
        TrayLayer* layer = Of(data);
        // The pop-ups go before the layer surface that is their parent, and a waiting menu handler
        // hears -1. Afterwards fConfigured and the null layer surface keep _DrawIcon(), ShowMenu()
        // and _ShowToolTip() from doing anything.
        layer->_CloseMenu(-1);
        layer->fToolTipWait->stop();
        layer->_CloseToolTip();
        zwlr_layer_surface_v1_destroy(layer->fLayerSurface);
        layer->fLayerSurface = nullptr;
        layer->fConfigured = false;
    }

    static void MenuSurfaceConfigure(void* data, xdg_surface* surface, uint32 serial)
    {
        TrayLayer* layer = Of(data);
        xdg_surface_ack_configure(surface, serial);
        // From here on a buffer may be attached; before the first configure that would be a
        // protocol error, which ends the connection.
        layer->fMenuConfigured = true;
        layer->_DrawMenu();
    }

    static void MenuConfigure(void*, xdg_popup*, int32_t, int32_t, int32_t, int32_t) {}

    // The compositor dismissed the menu, as after a click elsewhere; that counts as choosing
    // nothing.
    static void MenuDone(void* data, xdg_popup*) { Of(data)->_CloseMenu(-1); }

    static void MenuRepositioned(void*, xdg_popup*, uint32) {}

    static void ToolTipSurfaceConfigure(void* data, xdg_surface* surface, uint32 serial)
    {
        TrayLayer* layer = Of(data);
        xdg_surface_ack_configure(surface, serial);
        layer->fToolTipConfigured = true;
        layer->_DrawToolTip();
    }

    static void ToolTipDone(void* data, xdg_popup*) { Of(data)->_CloseToolTip(); }

    // The compositor has finished reading the buffer. It leaves fBuffers before it is destroyed,
    // so that the destructor does not destroy it a second time.
    static void BufferRelease(void* data, wl_buffer* buffer)
    {
        Of(data)->fBuffers.erase(buffer);
        wl_buffer_destroy(buffer);
    }

    // libwayland keeps the address of a listener table and does not copy it, hence static storage.
    // The functions stand in the order of the protocol's events, by which they are called.
    static constexpr wl_registry_listener kRegistry = {Global, GlobalRemove};
    static constexpr xdg_wm_base_listener kWindowManager = {Ping};
    static constexpr wl_seat_listener kSeat = {SeatCapabilities, SeatName};
    static constexpr wl_pointer_listener kPointer = {
        Enter, Leave,      Motion,   Button,       Axis,
        Frame, AxisSource, AxisStop, AxisDiscrete, AxisValue120};
    static constexpr wl_keyboard_listener kKeyboard = {Keymap, KeyboardEnter, KeyboardLeave,
                                                       Key,    Modifiers,     RepeatInfo};
    static constexpr zwlr_layer_surface_v1_listener kLayerSurface = {LayerConfigure, LayerClosed};
    static constexpr xdg_surface_listener kMenuSurface = {MenuSurfaceConfigure};
    static constexpr xdg_popup_listener kMenu = {MenuConfigure, MenuDone, MenuRepositioned};
    static constexpr xdg_surface_listener kToolTipSurface = {ToolTipSurfaceConfigure};
    // Shares the menu's configure and repositioned functions, which do nothing: the size was fixed
    // by the positioner, and the drawing waits for the xdg_surface event.
    static constexpr xdg_popup_listener kToolTip = {MenuConfigure, ToolTipDone, MenuRepositioned};
    static constexpr wl_buffer_listener kBuffer = {BufferRelease};
};

// Gives nullptr when the program does not run on Wayland, the connection fails or the compositor
// has no layer shell; TrayIcon then shows a TrayWindow instead. A connection made only in part is
// taken down by the destructor as the layer goes out of scope.
std::unique_ptr<TrayLayer> TrayLayer::Create(int slot, PressHandler handler)
{
    std::unique_ptr<TrayLayer> layer(new TrayLayer(std::move(handler), slot));
    if (!layer->_Connect())
        return nullptr;
    return layer;
}

// Only sets up the tooltip's timer; nothing is connected until _Connect(). All pointers start out
// null because the destructor tells by them what there is to destroy.
TrayLayer::TrayLayer(PressHandler handler, int slot)
    : fHandler(std::move(handler)), fSlot(slot), fDisplay(nullptr), fNotifier(nullptr),
      fRegistry(nullptr), fCompositor(nullptr), fShm(nullptr), fSeat(nullptr), fPointer(nullptr),
      fKeyboard(nullptr), fLayerShell(nullptr), fWindowManager(nullptr), fSurface(nullptr),
      fLayerSurface(nullptr), fConfigured(false), fWidth(0), fBufferScale(1),
      fPointerSurface(nullptr), fButtons(0), fPressPending(false), fPressSerial(0), fPressed(false),
      fMenuSurface(nullptr), fMenuXdgSurface(nullptr), fMenuPopup(nullptr), fMenuHighlight(-1),
      fMenuConfigured(false), fToolTipWait(nullptr), fToolTipSurface(nullptr),
      fToolTipXdgSurface(nullptr), fToolTipPopup(nullptr), fToolTipConfigured(false)
{
    fToolTipWait = new QTimer();
    fToolTipWait->setSingleShot(true);
    fToolTipWait->setInterval(kToolTipMilliseconds);
    QObject::connect(fToolTipWait, &QTimer::timeout, [this] { _ShowToolTip(); });
}

TrayLayer::~TrayLayer()
{
    delete fToolTipWait;
    fToolTipWait = nullptr;
    if (fDisplay == nullptr)
        return;
    // Dropped first, so that closing the menu below does not call back into an owner that is
    // itself being taken down.
    fMenuHandler = nullptr;
    _CloseMenu(-1);
    _CloseToolTip();
    // Goes while the descriptor is still open, as it watches the display's socket. What follows is
    // taken down from the role objects to the surfaces, then the globals and at last the
    // connection.
    delete fNotifier;
    if (fLayerSurface != nullptr)
        zwlr_layer_surface_v1_destroy(fLayerSurface);
    if (fSurface != nullptr)
        wl_surface_destroy(fSurface);
    // The buffers that the compositor still held.
    for (wl_buffer* buffer : fBuffers)
        wl_buffer_destroy(buffer);
    if (fPointer != nullptr)
        wl_pointer_destroy(fPointer);
    if (fKeyboard != nullptr)
        wl_keyboard_destroy(fKeyboard);
    if (fSeat != nullptr)
        wl_seat_destroy(fSeat);
    if (fWindowManager != nullptr)
        xdg_wm_base_destroy(fWindowManager);
    if (fLayerShell != nullptr)
        zwlr_layer_shell_v1_destroy(fLayerShell);
    if (fShm != nullptr)
        wl_shm_destroy(fShm);
    if (fCompositor != nullptr)
        wl_compositor_destroy(fCompositor);
    if (fRegistry != nullptr)
        wl_registry_destroy(fRegistry);
    // Sends the destroy requests that are still queued; disconnecting alone would drop them.
    wl_display_flush(fDisplay);
    wl_display_disconnect(fDisplay);
}

// Opens the connection, binds the globals and sets up the strip. It may fail at any point and
// leave what it made so far in the members for the destructor.
bool TrayLayer::_Connect()
{
    if (!QGuiApplication::platformName().startsWith(QLatin1String("wayland")))
        return false;
    fDisplay = wl_display_connect(nullptr);
    if (fDisplay == nullptr)
        return false;
    fRegistry = wl_display_get_registry(fDisplay);
    wl_registry_add_listener(fRegistry, &TrayLayerListeners::kRegistry, this);
    // The first round trip has every global announced, so what is still null afterwards does not
    // exist. The seat and xdg_wm_base are not required: without them the icon is still shown, but
    // menus cannot open.
    if (wl_display_roundtrip(fDisplay) < 0 || fCompositor == nullptr || fShm == nullptr ||
        fLayerShell == nullptr)
        return false;
    // The seat's capabilities come in answer to the binding.
    wl_display_roundtrip(fDisplay);

    // Buffer scales are whole numbers, so a ratio of 1.5 is drawn at 2 and the compositor scales
    // it down. That keeps the picture sharper than drawing it at 1 and scaling it up.
    if (QScreen* screen = QGuiApplication::primaryScreen())
        fBufferScale = std::max(1, static_cast<int>(std::ceil(screen->devicePixelRatio())));
    fSurface = wl_compositor_create_surface(fCompositor);
    // Setting the scale needs version 3 of the surface, which it takes from the compositor object.
    // On an older one the pictures must be drawn at scale 1 too, or they would appear larger than
    // meant.
    if (wl_proxy_get_version(reinterpret_cast<wl_proxy*>(fSurface)) >= 3)
        wl_surface_set_buffer_scale(fSurface, fBufferScale);
    else
        fBufferScale = 1;
    fLayerSurface = zwlr_layer_shell_v1_get_layer_surface(
        fLayerShell, fSurface, nullptr, ZWLR_LAYER_SHELL_V1_LAYER_TOP, "corvane-tray-item");
    zwlr_layer_surface_v1_add_listener(fLayerSurface, &TrayLayerListeners::kLayerSurface, this);
    // A strip along the bottom of the output, the icon at its right end: the windows end above
    // it, as above a panel, so that no window's scroll bar or corner lies under the icon. A
    // compositor keeps room only for a surface along a whole edge, not for one in a corner.
    // The first item takes the room, the others sit in it; beside a bar, not under it; no keys.
    zwlr_layer_surface_v1_set_size(fLayerSurface, 0, kSide);
    zwlr_layer_surface_v1_set_anchor(fLayerSurface, ZWLR_LAYER_SURFACE_V1_ANCHOR_BOTTOM |
                                                        ZWLR_LAYER_SURFACE_V1_ANCHOR_LEFT |
                                                        ZWLR_LAYER_SURFACE_V1_ANCHOR_RIGHT);
    zwlr_layer_surface_v1_set_margin(fLayerSurface, 0, 0, kCornerMargin, 0);
    zwlr_layer_surface_v1_set_exclusive_zone(fLayerSurface, fSlot == 0 ? kSide + kCornerMargin : 0);
    zwlr_layer_surface_v1_set_keyboard_interactivity(fLayerSurface, 0);
    // Commits without a buffer, which asks the compositor to configure the strip. The answer
    // arrives within the round trip below, where LayerConfigure() draws the first picture.
    wl_surface_commit(fSurface);
    if (wl_display_roundtrip(fDisplay) < 0)
        return false;

    // Made last: the round trips above read the socket themselves, and from now on Qt's event loop
    // does.
    fNotifier = new QSocketNotifier(wl_display_get_fd(fDisplay), QSocketNotifier::Read);
    QObject::connect(fNotifier, &QSocketNotifier::activated, [this] { _Dispatch(); });
    return true;
}

// Reads what the socket holds without waiting for more, then handles it.
void TrayLayer::_Dispatch()
{
    // Reading can be prepared only while the queue is empty, so events already queued are handled
    // until it is. Handlers for presses and choices run from these dispatches and must not destroy
    // the layer, which is still used after they return.
    while (wl_display_prepare_read(fDisplay) != 0)
        wl_display_dispatch_pending(fDisplay);
    if (wl_display_read_events(fDisplay) < 0 || wl_display_dispatch_pending(fDisplay) < 0) {
        // The compositor is gone; Qt's own connection tells the program.
        fNotifier->setEnabled(false);
        // The notifier is off by now; a dead socket stays readable and would call here without
        // end.
        return;
    }
    // Sends what the event handlers requested, such as acknowledgements and pongs, which would
    // otherwise lie in the buffer until the next request that flushes.
    _Flush();
}

void TrayLayer::_Flush()
{
    wl_display_flush(fDisplay);
}

void TrayLayer::SetImage(const QImage& image)
{
    // Compares the pixels, so the same picture costs no new buffer. An image set before the strip
    // is configured is only kept, and LayerConfigure() draws it later.
    if (image == fImage)
        return;
    fImage = image;
    _DrawIcon();
}

// Surface pixels for each image pixel, by the width alone. Without an image it is 1, which also
// keeps the division in _PointerButton() from meeting a zero.
double TrayLayer::Scale() const
{
    if (fImage.isNull())
        return 1.0;
    return static_cast<double>(kSide) / fImage.width();
}

// Wayland does not tell a client where its surfaces lie, so the place is worked out from the
// primary screen and the slot rather than asked for.
QPoint TrayLayer::Origin() const
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return QPoint();
    const QRect area = screen->geometry();
    return CornerItemOrigin(area, fSlot);
}

// Copies a picture into shared memory that the compositor can read. Every call makes a new buffer,
// since an earlier one may still be being read; it lives in fBuffers until BufferRelease().
// Returns nullptr when the memory cannot be had, and the callers then leave what is on screen as
// it is.
wl_buffer* TrayLayer::_Buffer(const QImage& picture)
{
    // Four bytes a pixel without padding: a picture 48 pixels wide has rows of 192 bytes. An image
    // in the 32 bit format converted to below has rows of the same length, so whole rows can be
    // copied.
    const int stride = picture.width() * 4;
    const size_t size = static_cast<size_t>(stride) * picture.height();
    const int memory = memfd_create("corvane-tray-item", MFD_CLOEXEC);
    if (memory < 0)
        return nullptr;
    if (ftruncate(memory, static_cast<off_t>(size)) != 0) {
        close(memory);
        return nullptr;
    }
    void* pixels = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, memory, 0);
    if (pixels == MAP_FAILED) {
        close(memory);
        return nullptr;
    }
    // Premultiplied ARGB in the machine's byte order is what WL_SHM_FORMAT_ARGB8888 means.
    const QImage converted = picture.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    for (int row = 0; row < converted.height(); row++)
        memcpy(static_cast<char*>(pixels) + static_cast<size_t>(row) * stride,
               converted.constScanLine(row), static_cast<size_t>(stride));
    munmap(pixels, size);
    wl_shm_pool* pool = wl_shm_create_pool(fShm, memory, static_cast<int32_t>(size));
    wl_buffer* buffer = wl_shm_pool_create_buffer(pool, 0, picture.width(), picture.height(),
                                                  stride, WL_SHM_FORMAT_ARGB8888);
    // The buffer keeps the pool's memory alive, so neither the pool nor the descriptor is needed
    // after this. libwayland has made its own duplicate of the descriptor for sending.
    wl_shm_pool_destroy(pool);
    close(memory);
    wl_buffer_add_listener(buffer, &TrayLayerListeners::kBuffer, this);
    fBuffers.insert(buffer);
    return buffer;
}

// Where the icon lies on the strip: as far from its right end as a corner item of its slot.
int TrayLayer::_IconLeftFromRight() const
{
    // The distance from the strip's right end to the icon's left edge: one margin and one side for
    // slot 0, two of each for slot 1. Each item has a strip of its own, and this offset keeps
    // their icons side by side.
    return kCornerMargin + fSlot * (kSide + kCornerMargin) + kSide;
}

int TrayLayer::_IconLeft() const
{
    return std::max(0, fWidth - _IconLeftFromRight());
}

// A point on the strip, in the icon's own pixels; the menu and tooltip are on surfaces of
// their own.
QPointF TrayLayer::_OnSurface(int32 x, int32 y) const
{
    // Wayland's fixed point numbers hold 256ths of a pixel: 2560 is 10.0. Only points on the strip
    // are moved; with the icon's left edge at 900, a pointer at 905 becomes 5.
    const QPointF where(wl_fixed_to_double(x), wl_fixed_to_double(y));
    return fPointerSurface == fSurface ? where - QPointF(_IconLeft(), 0) : where;
}

void TrayLayer::_DrawIcon()
{
    // Waits for the configure event, which gives the width and without which no buffer may be
    // attached.
    if (!fConfigured || fLayerSurface == nullptr)
        return;
    QImage picture(fWidth * fBufferScale, kSide * fBufferScale,
                   QImage::Format_ARGB32_Premultiplied);
    picture.fill(Qt::transparent);
    QPainter painter(&picture);
    // Image pixels become plain blocks when enlarged, not blurred ones.
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    const QRect icon(_IconLeft() * fBufferScale, 0, kSide * fBufferScale, kSide * fBufferScale);
    if (fImage.isNull())
        painter.fillRect(icon, QGuiApplication::palette().window());
    else
        painter.drawImage(icon, fImage);
    painter.end();
    wl_buffer* buffer = _Buffer(picture);
    if (buffer == nullptr)
        return;
    // The pointer finds the icon alone; the rest of the strip is the desktop's.
    wl_region* region = wl_compositor_create_region(fCompositor);
    // The region and the damage are given in surface pixels, while the picture is drawn in buffer
    // pixels, fBufferScale times as many. The region is part of the surface's pending state and
    // takes effect with the same commit as the picture.
    wl_region_add(region, _IconLeft(), 0, kSide, kSide);
    wl_surface_set_input_region(fSurface, region);
    wl_region_destroy(region);
    wl_surface_attach(fSurface, buffer, 0, 0);
    wl_surface_damage(fSurface, 0, 0, fWidth, kSide);
    wl_surface_commit(fSurface);
    _Flush();
}

// Runs after every enter, leave and motion, with fPointerSurface and fPointerWhere already brought
// up to date. It looks after the tooltip first and then the highlight of an open menu.
void TrayLayer::_PointerMotion()
{
    if (fPointerSurface == nullptr || fPointerSurface != fSurface) {
        fToolTipWait->stop();
        _CloseToolTip();
    } else if (fToolTipSurface == nullptr && !fToolTipWait->isActive()) {
        // Movement on the icon does not start the wait anew: it runs from the first motion there
        // that finds neither a tooltip nor a wait going.
        fToolTipWait->start();
    }
    if (fMenuSurface == nullptr)
        return;
    const int32 highlight =
        fPointerSurface == fMenuSurface ? _EntryAt(fPointerWhere.y()) : static_cast<int32>(-1);
    // The menu is redrawn whole for a change of highlight, so motion within the same row stops
    // here.
    if (highlight == fMenuHighlight)
        return;
    fMenuHighlight = highlight;
    _DrawMenu();
}

// A primary press alone is held back until all buttons are up over the icon; any other press is
// reported at once with all buttons held. Primary and then secondary pressed together thus give
// one call with both bits, and the releases after it give none, as fPressPending is off.
void TrayLayer::_PointerButton(uint32 serial, uint32 button, bool pressed)
{
    const uint32 bit = ButtonBit(button);
    if (pressed)
        fButtons |= bit;
    else
        fButtons &= ~bit;
    // Over a separator or the border _EntryAt() gives -1, which closes the menu without a choice.
    if (fPointerSurface != nullptr && fPointerSurface == fMenuSurface) {
        // A menu entry is chosen as the button comes up over it.
        if (!pressed && fButtons == 0)
            _CloseMenu(_EntryAt(fPointerWhere.y()));
        return;
    }
    // Released away from the icon, a primary press that waited is given up and not reported.
    if (fPointerSurface != fSurface || fSurface == nullptr) {
        if (!pressed && fButtons == 0)
            fPressPending = false;
        return;
    }
    const double scale = Scale();
    // From surface pixels to image pixels: at a scale of 2 a pointer at 9.5 is over pixel 4.
    const QPoint where(static_cast<int>(fPointerWhere.x() / scale),
                       static_cast<int>(fPointerWhere.y() / scale));
    if (!pressed) {
        if (fButtons != 0 || !fPressPending)
            return;
        fPressPending = false;
        if (fHandler)
            fHandler(B_PRIMARY_MOUSE_BUTTON, where);
        return;
    }
    _CloseMenu(-1);
    fToolTipWait->stop();
    _CloseToolTip();
    // Kept for a menu that is opened later, when the view has answered with its entries: the
    // pop-up's grab must name the serial of a press, and the menu opens at this point.
    fPressSerial = serial;
    fPressed = true;
    fPressSurfaceWhere = fPointerWhere;
    if (fButtons == B_PRIMARY_MOUSE_BUTTON) {
        fPressPending = true;
        fPressWhere = where;
        return;
    }
    fPressPending = false;
    // Nothing is held when a button unknown to ButtonBit() was pressed alone; it has closed the
    // menu, but is not reported.
    if (fButtons != 0 && fHandler)
        fHandler(fButtons, where);
}

// Works the menu from the keyboard; the keys reach the item only while the menu is open, as
// ShowMenu() asks for them and _CloseMenu() gives them back.
void TrayLayer::_Key(uint32 key)
{
    if (fMenuSurface == nullptr)
        return;
    const int32 count = static_cast<int32>(fMenuEntries.size());
    switch (key) {
    case KEY_ESC:
        _CloseMenu(-1);
        return;
    case KEY_ENTER:
    case KEY_KPENTER:
    case KEY_SPACE:
        if (fMenuHighlight >= 0)
            _CloseMenu(fMenuHighlight);
        return;
    case KEY_UP:
    case KEY_DOWN: {
        // The next entry that is no separator, round the ends.
        const int32 step = key == KEY_DOWN ? 1 : count - 1;
        // Up is a step of count - 1, so the remainder never meets a negative number: with 4
        // entries, up from 0 gives (0 + 3) % 4 = 3. With nothing highlighted, down starts from the
        // last entry and so tries 0 first, and up starts from 0 and tries the last.
        int32 index = fMenuHighlight >= 0 ? fMenuHighlight : (key == KEY_DOWN ? count - 1 : 0);
        // Bounded by the count, so that a menu of separators alone ends the search without a
        // highlight.
        for (int32 tries = 0; tries < count; tries++) {
            index = (index + step) % count;
            if (!fMenuEntries[index].separator) {
                fMenuHighlight = index;
                _DrawMenu();
                return;
            }
        }
        return;
    }
    default:
        return;
    }
}

// The menu's size in surface pixels, frame included. With a font 15 pixels high, two entries and a
// separator between them make 2 + 25 + 9 + 25 = 61; a label 100 pixels wide makes 24 + 100 + 20 +
// 2 = 146, and short labels leave the width at 120.
QSize TrayLayer::_MenuSize() const
{
    const QFontMetrics metrics = PictureMetrics(QApplication::font("QMenu"));
    int width = kMenuMinimumWidth;
    int height = 2 * kMenuBorder;
    for (const MenuEntry& entry : fMenuEntries) {
        if (entry.separator) {
            height += kMenuSeparatorHeight;
            continue;
        }
        height += metrics.height() + kMenuEntryPadding;
        width = std::max(width, kMenuMarkColumn +
                                    metrics.horizontalAdvance(QString::fromStdString(entry.label)) +
                                    kMenuRightPadding + 2 * kMenuBorder);
    }
    return QSize(width, height);
}

// The entry at a height in the menu, or -1 for a separator, the border or a point outside. It
// walks the same row heights as _MenuSize() and _MenuPicture(), and a change to one must be made
// in all three. With rows of 25, an entry, a separator and an entry cover 1 to 26, 26 to 35 and 35
// to 60: 30 gives -1 and 40 gives 2, as separators count in the index.
int32 TrayLayer::_EntryAt(double y) const
{
    const QFontMetrics metrics = PictureMetrics(QApplication::font("QMenu"));
    double top = kMenuBorder;
    for (size_t index = 0; index < fMenuEntries.size(); index++) {
        const int height = fMenuEntries[index].separator ? kMenuSeparatorHeight
                                                         : metrics.height() + kMenuEntryPadding;
        if (y >= top && y < top + height)
            return fMenuEntries[index].separator ? -1 : static_cast<int32>(index);
        top += height;
    }
    return -1;
}

QImage TrayLayer::_MenuPicture() const
{
    const QSize size = _MenuSize();
    QImage picture(size * fBufferScale, QImage::Format_ARGB32_Premultiplied);
    // Lets the painting below use surface pixels, while the image has fBufferScale times as many
    // each way.
    picture.setDevicePixelRatio(fBufferScale);
    const QPalette palette = QApplication::palette("QMenu");
    const QFont font = QApplication::font("QMenu");
    const QFontMetrics metrics = PictureMetrics(font);
    QPainter painter(&picture);
    painter.setFont(font);
    // The whole area is filled with the frame's colour and then all but the border with the
    // background, which leaves a frame one pixel wide.
    painter.fillRect(QRect(QPoint(0, 0), size), palette.color(QPalette::Mid));
    painter.fillRect(
        QRect(QPoint(0, 0), size).adjusted(kMenuBorder, kMenuBorder, -kMenuBorder, -kMenuBorder),
        palette.color(QPalette::Base));
    int top = kMenuBorder;
    const int inner = size.width() - 2 * kMenuBorder;
    for (size_t index = 0; index < fMenuEntries.size(); index++) {
        const MenuEntry& entry = fMenuEntries[index];
        if (entry.separator) {
            // A line one pixel high in the middle of the separator's 9, kept 4 pixels from the
            // frame at both ends.
            painter.fillRect(kMenuBorder + 4, top + kMenuSeparatorHeight / 2, inner - 8, 1,
                             palette.color(QPalette::Mid));
            top += kMenuSeparatorHeight;
            continue;
        }
        const QRect row(kMenuBorder, top, inner, metrics.height() + kMenuEntryPadding);
        const bool highlighted = static_cast<int32>(index) == fMenuHighlight;
        if (highlighted)
            painter.fillRect(row, palette.color(QPalette::Highlight));
        painter.setPen(palette.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
        if (entry.marked) {
            painter.setRenderHint(QPainter::Antialiasing, true);
            painter.setBrush(painter.pen().color());
            // A dot of radius 3 in the middle of the mark column, in the colour of the text so
            // that it also shows on a highlighted row.
            painter.drawEllipse(QPointF(row.left() + kMenuMarkColumn / 2.0, row.center().y()), 3,
                                3);
            painter.setBrush(Qt::NoBrush);
        }
        painter.drawText(row.adjusted(kMenuMarkColumn, 0, -kMenuRightPadding, 0),
                         Qt::AlignLeft | Qt::AlignVCenter, QString::fromStdString(entry.label));
        top += row.height();
    }
    painter.end();
    return picture;
}

// Opens the menu at the last press. The handler is called with the chosen index or with -1, also
// at once when no menu can be shown, so the caller is not left waiting. Without a seat or an
// earlier press there is no serial for the grab.
void TrayLayer::ShowMenu(const std::vector<MenuEntry>& entries, ChoiceHandler handler)
{
    // An earlier menu's handler hears -1 here, before its entries are replaced.
    _CloseMenu(-1);
    // A menu's grab is for the topmost pop-up of the item.
    fToolTipWait->stop();
    _CloseToolTip();
    if (!fConfigured || fWindowManager == nullptr || fSeat == nullptr || !fPressed ||
        entries.empty()) {
        if (handler)
            handler(-1);
        return;
    }
    fMenuEntries = entries;
    fMenuHandler = std::move(handler);
    fMenuHighlight = -1;
    fMenuConfigured = false;
    const QSize size = _MenuSize();

    // The item sits in the bottom right corner: the menu opens above the point pressed and to
    // its left, and the compositor moves it where that would leave the screen.
    xdg_positioner* positioner = xdg_wm_base_create_positioner(fWindowManager);
    xdg_positioner_set_size(positioner, size.width(), size.height());
    // The press is held within the icon, so that the anchor stays on the strip. A press at 3.7 and
    // 5.2 on the icon anchors the menu to the pixel at 3 and 5, counted from the icon's left edge.
    const int x = std::clamp(static_cast<int>(fPressSurfaceWhere.x()), 0, kSide - 1);
    const int y = std::clamp(static_cast<int>(fPressSurfaceWhere.y()), 0, kSide - 1);
    xdg_positioner_set_anchor_rect(positioner, _IconLeft() + x, y, 1, 1);
    xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_TOP_LEFT);
    xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_TOP_LEFT);
    xdg_positioner_set_constraint_adjustment(positioner,
                                             XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_X |
                                                 XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_Y |
                                                 XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X |
                                                 XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_Y);

    // The keys come to the item while its menu is open, as they come to any open menu; asked
    // for before the menu's grab, which keeps the keyboard where it is.
    zwlr_layer_surface_v1_set_keyboard_interactivity(fLayerSurface, 1);
    wl_surface_commit(fSurface);
    fMenuSurface = wl_compositor_create_surface(fCompositor);
    if (fBufferScale > 1)
        wl_surface_set_buffer_scale(fMenuSurface, fBufferScale);
    fMenuXdgSurface = xdg_wm_base_get_xdg_surface(fWindowManager, fMenuSurface);
    xdg_surface_add_listener(fMenuXdgSurface, &TrayLayerListeners::kMenuSurface, this);
    // Made without an xdg parent, since the strip is no xdg surface; the layer surface is named as
    // the parent just below, which has to happen before the pop-up's first commit.
    fMenuPopup = xdg_surface_get_popup(fMenuXdgSurface, nullptr, positioner);
    xdg_popup_add_listener(fMenuPopup, &TrayLayerListeners::kMenu, this);
    zwlr_layer_surface_v1_get_popup(fLayerSurface, fMenuPopup);
    // A click anywhere else closes it.
    xdg_popup_grab(fMenuPopup, fSeat, fPressSerial);
    xdg_positioner_destroy(positioner);
    // An empty commit that asks for the configure event; _DrawMenu() attaches the first picture
    // when it has come.
    wl_surface_commit(fMenuSurface);
    _Flush();
}

// Draws the menu anew after its configure event and after each change of highlight. Before that
// event it does nothing, and the highlight set by then appears with the first picture.
void TrayLayer::_DrawMenu()
{
    if (fMenuSurface == nullptr || !fMenuConfigured)
        return;
    wl_buffer* buffer = _Buffer(_MenuPicture());
    if (buffer == nullptr)
        return;
    const QSize size = _MenuSize();
    wl_surface_attach(fMenuSurface, buffer, 0, 0);
    wl_surface_damage(fMenuSurface, 0, 0, size.width(), size.height());
    wl_surface_commit(fMenuSurface);
    _Flush();
}

// Ends the menu and tells its handler the index, -1 for none. Without an open menu it does
// nothing, so it can be called at any time and a handler hears of its menu once.
void TrayLayer::_CloseMenu(int32 index)
{
    if (fMenuSurface == nullptr)
        return;
    // The protocol wants the role destroyed before what it was given to: pop-up, xdg surface,
    // surface.
    xdg_popup_destroy(fMenuPopup);
    xdg_surface_destroy(fMenuXdgSurface);
    wl_surface_destroy(fMenuSurface);
    // No pointer to the destroyed surface may remain: a later surface could get the same address
    // and be taken for the one under the pointer.
    if (fPointerSurface == fMenuSurface)
        fPointerSurface = nullptr;
    fMenuPopup = nullptr;
    fMenuXdgSurface = nullptr;
    fMenuSurface = nullptr;
    fMenuConfigured = false;
    if (fLayerSurface != nullptr) {
        zwlr_layer_surface_v1_set_keyboard_interactivity(fLayerSurface, 0);
        wl_surface_commit(fSurface);
    }
    _Flush();
    // The handler is called last and from a local copy, with the menu's state already cleared. It
    // may therefore open another menu from within the call without that menu's handler being
    // overwritten here.
    ChoiceHandler handler = std::move(fMenuHandler);
    fMenuHandler = nullptr;
    if (handler)
        handler(index);
}

void TrayLayer::SetToolTip(const QString& text)
{
    if (text == fToolTip)
        return;
    fToolTip = text;
    if (fToolTipSurface != nullptr) {
        // A pop-up keeps the size it was made with: a text of another size gets a new one.
        _CloseToolTip();
        // Shows nothing when the new text is empty, so emptying the text takes an open tooltip
        // away.
        _ShowToolTip();
    }
}

QImage TrayLayer::_ToolTipPicture() const
{
    const QFont font = QApplication::font("QTipLabel");
    const QFontMetrics metrics = PictureMetrics(font);
    // Four pixels of padding on each side and one more for the frame at the left and right: a text
    // 50 pixels wide in a font 15 high makes 60 x 23.
    const QSize size(metrics.horizontalAdvance(fToolTip) + 2 * kToolTipPadding + 2,
                     metrics.height() + 2 * kToolTipPadding);
    QImage picture(size * fBufferScale, QImage::Format_ARGB32_Premultiplied);
    picture.setDevicePixelRatio(fBufferScale);
    const QPalette palette = QApplication::palette("QTipLabel");
    QPainter painter(&picture);
    painter.setFont(font);
    painter.fillRect(QRect(QPoint(0, 0), size), palette.color(QPalette::ToolTipText));
    painter.fillRect(QRect(QPoint(0, 0), size).adjusted(1, 1, -1, -1),
                     palette.color(QPalette::ToolTipBase));
    painter.setPen(palette.color(QPalette::ToolTipText));
    painter.drawText(QRect(QPoint(0, 0), size), Qt::AlignCenter, fToolTip);
    painter.end();
    return picture;
}

// Called when the wait has run out or the text has changed. Much may have happened meanwhile, so
// it checks again that the pointer is on the icon, that no menu is open and that there is a text
// to show.
void TrayLayer::_ShowToolTip()
{
    if (fToolTipSurface != nullptr || fMenuSurface != nullptr || fToolTip.isEmpty() ||
        !fConfigured || fWindowManager == nullptr || fPointerSurface != fSurface)
        return;
    // The image counts device pixels and the positioner surface pixels: at scale 2 an image of 120
    // x 46 is a pop-up of 60 x 23.
    const QSize size = _ToolTipPicture().size() / fBufferScale;
    // Above the item, reaching to its left; the compositor keeps it on the screen.
    xdg_positioner* positioner = xdg_wm_base_create_positioner(fWindowManager);
    xdg_positioner_set_size(positioner, size.width(), size.height());
    xdg_positioner_set_anchor_rect(positioner, _IconLeft(), 0, kSide, kSide);
    // The tooltip's bottom right corner meets the icon's top right corner, and the negative offset
    // then lifts it clear by the gap.
    xdg_positioner_set_anchor(positioner, XDG_POSITIONER_ANCHOR_TOP_RIGHT);
    xdg_positioner_set_gravity(positioner, XDG_POSITIONER_GRAVITY_TOP_LEFT);
    xdg_positioner_set_offset(positioner, 0, -kToolTipGap);
    xdg_positioner_set_constraint_adjustment(positioner,
                                             XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_SLIDE_X |
                                                 XDG_POSITIONER_CONSTRAINT_ADJUSTMENT_FLIP_Y);

    fToolTipConfigured = false;
    fToolTipSurface = wl_compositor_create_surface(fCompositor);
    if (fBufferScale > 1)
        wl_surface_set_buffer_scale(fToolTipSurface, fBufferScale);
    // The pointer passes through it to what lies below.
    wl_region* nothing = wl_compositor_create_region(fCompositor);
    // An empty region takes no input. Were the tooltip to catch the pointer, the icon would get a
    // leave event, which closes the tooltip again.
    wl_surface_set_input_region(fToolTipSurface, nothing);
    wl_region_destroy(nothing);
    fToolTipXdgSurface = xdg_wm_base_get_xdg_surface(fWindowManager, fToolTipSurface);
    xdg_surface_add_listener(fToolTipXdgSurface, &TrayLayerListeners::kToolTipSurface, this);
    fToolTipPopup = xdg_surface_get_popup(fToolTipXdgSurface, nullptr, positioner);
    xdg_popup_add_listener(fToolTipPopup, &TrayLayerListeners::kToolTip, this);
    zwlr_layer_surface_v1_get_popup(fLayerSurface, fToolTipPopup);
    xdg_positioner_destroy(positioner);
    wl_surface_commit(fToolTipSurface);
    _Flush();
}

void TrayLayer::_DrawToolTip()
{
    if (fToolTipSurface == nullptr || !fToolTipConfigured)
        return;
    const QImage picture = _ToolTipPicture();
    wl_buffer* buffer = _Buffer(picture);
    if (buffer == nullptr)
        return;
    wl_surface_attach(fToolTipSurface, buffer, 0, 0);
    // Damage is counted in surface pixels, so the picture's size is divided by the scale again.
    wl_surface_damage(fToolTipSurface, 0, 0, picture.width() / fBufferScale,
                      picture.height() / fBufferScale);
    wl_surface_commit(fToolTipSurface);
    _Flush();
}

// Does nothing without a tooltip, so callers need not ask first. It leaves the timer alone: those
// who want no new tooltip stop fToolTipWait as well.
void TrayLayer::_CloseToolTip()
{
    if (fToolTipSurface == nullptr)
        return;
    xdg_popup_destroy(fToolTipPopup);
    xdg_surface_destroy(fToolTipXdgSurface);
    wl_surface_destroy(fToolTipSurface);
    fToolTipPopup = nullptr;
    fToolTipXdgSurface = nullptr;
    fToolTipSurface = nullptr;
    fToolTipConfigured = false;
    _Flush();
}

} // namespace BPrivate
