#include "TrayIcon.h"

#include <QCursor>
#include <QGuiApplication>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QSystemTrayIcon>
#include <QTimer>

#include <cstring>
#include <map>
#include <memory>

#include <BitmapImage.h>
#include <IconImage.h>
#include <InterfaceDefs.h>
#include <Message.h>
#include <Resources.h>
#include <ThreadRules.h>

#include "StatusNotifierItem.h"
#include "StatusNotifierWatch.h"
#include "TrayCorner.h"
#include "TrayLayer.h"
#include "TrayWatch.h"
#include "TrayWindow.h"

namespace BPrivate {

namespace {

// Sizes that trays ask for; each is scaled by whole pixels where it can be.
constexpr int kIconSizes[] = {16, 22, 24, 32, 48, 64, 128};
// How often shown items look whether the desktop's tray has gone or come back, on a display
// that does not tell.
constexpr int kTrayCheckMilliseconds = 2000;
// How long a press of the secondary button waits for a second button pressed with it.
constexpr int kChordMilliseconds = 100;

// Never destroyed: when the X server goes away Qt ends the process with exit() from the
// display thread, icons still shown, and their widgets cannot be taken down after Qt's own
// state has gone (a SEGV in QWindow's destructor, before the program could start again
// headless). An icon is taken out of the map when it is hidden, as at every quit.
std::map<int32, std::unique_ptr<TrayIcon>>& Icons()
{
    static auto* icons = new std::map<int32, std::unique_ptr<TrayIcon>>();
    return *icons;
}

TrayIcon* Find(int32 id)
{
    auto found = Icons().find(id);
    return found != Icons().end() ? found->second.get() : nullptr;
}

// Where the items are shown now; what the last look found.
TrayIcon::Place gPlace = TrayIcon::kInWindow;
// These three exist only while items are shown, and WatchTray() alone makes and deletes them. At
// most one of gTrayWatch and gTrayCheck is set, since the timer stands in for a watch that does
// not work.
TrayWatch* gTrayWatch = nullptr;
QTimer* gTrayCheck = nullptr;
StatusNotifierWatch* gDBusWatch = nullptr;

// A platform without a screen of its own never gets a tray.
bool TrayCanComeAndGo()
{
    return QGuiApplication::platformName() != QStringLiteral("offscreen") &&
           QGuiApplication::platformName() != QStringLiteral("minimal");
}

// A tray that speaks D-Bus comes first. Qt is asked about its own tray only when there is none:
// the first time Qt looks it settles, for all its tray icons from then on, on showing them
// over D-Bus if such a tray is there at that moment, and would show them beside ours.
TrayIcon::Place WherePlaced()
{
    if (gDBusWatch != nullptr && gDBusWatch->IsTrayAvailable())
        return TrayIcon::kInDBusTray;
    return QSystemTrayIcon::isSystemTrayAvailable() ? TrayIcon::kInTray : TrayIcon::kInWindow;
}

// The callback of every watcher. It may be called when nothing has changed: the comparison with
// gPlace keeps the items from being moved for nothing.
void LookAtTray()
{
    const TrayIcon::Place place = WherePlaced();
    if (place != gPlace)
        TrayIcon::MoveAll(place);
}

// The session bus says when a D-Bus tray comes or goes, the X server when the X11 tray's owner
// changes; only an X server that cannot tell is asked at intervals.
void WatchTray(bool watch)
{
    // Deleting a null pointer does nothing, so stopping is allowed when no watch was started or
    // only some of the three exist.
    if (!watch) {
        delete gTrayWatch;
        gTrayWatch = nullptr;
        delete gTrayCheck;
        gTrayCheck = nullptr;
        delete gDBusWatch;
        gDBusWatch = nullptr;
        return;
    }
    // A D-Bus watch that exists means that watching has begun already. Without a screen platform
    // nothing is made, and gDBusWatch stays null, which WherePlaced() and
    // TrayAvailabilityChanged() allow for.
    if (gDBusWatch != nullptr || !TrayCanComeAndGo())
        return;
    gDBusWatch = new StatusNotifierWatch(LookAtTray);
    if (QGuiApplication::platformName() != QStringLiteral("xcb"))
        return;
    gTrayWatch = new TrayWatch(LookAtTray);
    if (gTrayWatch->IsWatching())
        return;
    delete gTrayWatch;
    gTrayWatch = nullptr;
    gTrayCheck = new QTimer();
    QObject::connect(gTrayCheck, &QTimer::timeout, LookAtTray);
    gTrayCheck->start(kTrayCheckMilliseconds);
}

} // namespace

// An id that is shown already keeps its item as it is: the new name and host are dropped.
void TrayIcon::Show(int32 id, const QString& name, const BMessenger& host)
{
    if (!CheckDisplayThread("TrayIcon::Show"))
        return;
    if (Find(id) != nullptr)
        return;
    if (Icons().empty()) {
        // The watch comes first, because WherePlaced() asks gDBusWatch, which is null until then.
        // The place is looked up afresh for the first item, as nothing kept gPlace current while
        // no item was shown.
        WatchTray(true);
        gPlace = WherePlaced();
    }
    TrayIcon* icon = new TrayIcon(id, name, host);
    // The item is in the map before it is placed. _Place() counts the items that have a window or
    // a layer, and this one has neither yet, so it does not count itself.
    Icons()[id].reset(icon);
    icon->_Place(gPlace);
}

// The program's icon without its tile, drawn from the vector source of its resources, one
// image per size; empty when the program carries no vector source.
static const QImage& OwnFigure(int size)
{
    // Read once, at the first call. The bytes are copied because the loaded data belongs to the
    // BResources object, which ends with the lambda. strnlen() stops at a terminating null if
    // there is one, and at the resource's length otherwise.
    static const QByteArray source = [] {
        const BResources resources("/proc/self/exe");
        size_t length = 0;
        const char* text =
            static_cast<const char*>(resources.LoadResource('VICN', "BEOS:ICON", &length));
        return text != nullptr && length > 0
                   ? QByteArray(text, static_cast<qsizetype>(strnlen(text, length)))
                   : QByteArray();
    }();
    // An empty picture is kept too, so a program without a source does not try again for each
    // image. References into a std::map stay valid as others are added, which lets the caller hold
    // the result.
    static std::map<int, QImage> figures;
    auto found = figures.find(size);
    if (found == figures.end())
        found = figures.emplace(size, RenderIcon(source, size, kFigureOnly)).first;
    return found->second;
}

void TrayIcon::SetImage(int32 id, const QImage& image, rgb_color tint, bool ownIcon)
{
    if (!CheckDisplayThread("TrayIcon::SetImage"))
        return;
    TrayIcon* icon = Find(id);
    if (icon == nullptr)
        return;
    // The three values are kept even if the item is moved later: _Place() calls _ShowImage()
    // again, which reads them for the new display.
    icon->fImage = image;
    icon->fTint = tint;
    icon->fOwnIcon = ownIcon;
    icon->_ShowImage();
}

void TrayIcon::SetToolTip(int32 id, const QString& text)
{
    if (!CheckDisplayThread("TrayIcon::SetToolTip"))
        return;
    TrayIcon* icon = Find(id);
    if (icon == nullptr)
        return;
    icon->fToolTip = text;
    // An item has one display at a time, so the first pointer that is set is the one to tell. The
    // text itself is kept in fToolTip for the next display, empty or not.
    const QString shown = text.isEmpty() ? icon->fName : text;
    if (icon->fWindow != nullptr)
        icon->fWindow->setToolTip(shown);
    else if (icon->fLayer != nullptr)
        icon->fLayer->SetToolTip(shown);
    else if (icon->fStatusItem != nullptr)
        icon->fStatusItem->SetToolTip(shown);
    else if (icon->fTrayIcon != nullptr)
        icon->fTrayIcon->setToolTip(shown);
}

void TrayIcon::Hide(int32 id)
{
    if (!CheckDisplayThread("TrayIcon::Hide"))
        return;
    // Erasing an unknown id does nothing. With the last item gone the watchers go as well, and the
    // next Show() starts them anew.
    Icons().erase(id);
    if (Icons().empty())
        WatchTray(false);
}

bool TrayIcon::Placement(int32 id, QPoint* origin, double* scale)
{
    if (!CheckDisplayThread("TrayIcon::Placement"))
        return false;
    TrayIcon* icon = Find(id);
    if (icon == nullptr)
        return false;
    if (icon->fWindow != nullptr) {
        *origin = icon->fWindow->mapToGlobal(QPoint(0, 0));
        *scale = icon->fWindow->Scale();
        return true;
    }
    if (icon->fLayer != nullptr) {
        *origin = icon->fLayer->Origin();
        *scale = icon->fLayer->Scale();
        return true;
    }
    // _PressAt() posts such a press at image point (0, 0), so the origin has to be the pressed
    // point itself for the host to come out at the right place on screen.
    if (icon->fStatusItem != nullptr) {
        *origin = icon->fPressPoint;
        *scale = 1.0;
        return true;
    }
    // _Place() leaves one of the four displays set, so fTrayIcon is not null here. Where the tray
    // gives no geometry the pointer's position stands in. Otherwise a 32 pixel wide tray icon with
    // a 16 pixel wide image gives a scale of 2.0.
    const QRect geometry = icon->fTrayIcon->geometry();
    if (geometry.isEmpty() || icon->fImage.isNull()) {
        *origin = QCursor::pos();
        *scale = 1.0;
    } else {
        *origin = geometry.topLeft();
        *scale = static_cast<double>(geometry.width()) / icon->fImage.width();
    }
    return true;
}

TrayWindow* TrayIcon::WindowOf(int32 id)
{
    if (!CheckDisplayThread("TrayIcon::WindowOf"))
        return nullptr;
    TrayIcon* icon = Find(id);
    return icon != nullptr ? icon->fWindow : nullptr;
}

void TrayIcon::TrayAvailabilityChanged(bool available)
{
    if (!CheckDisplayThread("TrayIcon::TrayAvailabilityChanged"))
        return;
    // The caller knows only that there is a tray or not. Which kind it is comes from the D-Bus
    // watch, and without one the tray is taken for an X11 one.
    Place place = kInWindow;
    if (available)
        place = gDBusWatch != nullptr && gDBusWatch->IsTrayAvailable() ? kInDBusTray : kInTray;
    MoveAll(place);
}

void TrayIcon::MoveAll(Place place)
{
    if (!CheckDisplayThread("TrayIcon::MoveAll"))
        return;
    // Set before the items move, so that items shown later go to the same place. An item already
    // there is left alone by _Place().
    gPlace = place;
    for (const auto& [id, icon] : Icons())
        icon->_Place(place);
}

void TrayIcon::SetMenu(int32 id, const std::vector<MenuEntry>& entries)
{
    if (!CheckDisplayThread("TrayIcon::SetMenu"))
        return;
    TrayIcon* icon = Find(id);
    if (icon == nullptr)
        return;
    // Kept for _PlaceInDBusTray(), which gives a new status item these entries until the view has
    // answered again.
    icon->fMenuEntries = entries;
    if (icon->fStatusItem != nullptr)
        icon->fStatusItem->SetMenu(entries);
    if (icon->fLayer != nullptr && icon->fMenuWanted) {
        // Cleared first, so that one press opens one menu; entries that come unasked for only
        // update what is kept. The handler holds its own copy of the entries, so the label it
        // sends is the one the user saw, even if fMenuEntries has changed since. An index of -1
        // falls outside the range and sends nothing.
        icon->fMenuWanted = false;
        icon->fLayer->ShowMenu(entries, [icon, entries](int32 index) {
            if (index >= 0 && index < static_cast<int32>(entries.size()))
                icon->_AskMenu(index, entries[index].label);
        });
    }
}

bool TrayIcon::InDBusTray(int32 id, QString* serviceName)
{
    if (!CheckDisplayThread("TrayIcon::InDBusTray"))
        return false;
    TrayIcon* icon = Find(id);
    if (icon == nullptr || icon->fStatusItem == nullptr)
        return false;
    if (serviceName != nullptr)
        *serviceName = icon->fStatusItem->ServiceName();
    return true;
}

// The reason names one button and the held ones are added: Trigger while the right button is down
// gives primary and secondary together. Double clicks and unknown reasons give 0, which the caller
// drops.
uint32 TrayIcon::ButtonsOf(QSystemTrayIcon::ActivationReason reason, Qt::MouseButtons held)
{
    uint32 buttons = 0;
    switch (reason) {
    case QSystemTrayIcon::Trigger:
        buttons = B_PRIMARY_MOUSE_BUTTON;
        break;
    case QSystemTrayIcon::Context:
        buttons = B_SECONDARY_MOUSE_BUTTON;
        break;
    case QSystemTrayIcon::MiddleClick:
        buttons = B_TERTIARY_MOUSE_BUTTON;
        break;
    default:
        return 0;
    }
    if (held & Qt::LeftButton)
        buttons |= B_PRIMARY_MOUSE_BUTTON;
    if (held & Qt::RightButton)
        buttons |= B_SECONDARY_MOUSE_BUTTON;
    if (held & Qt::MiddleButton)
        buttons |= B_TERTIARY_MOUSE_BUTTON;
    return buttons;
}

TrayIcon::TrayIcon(int32 id, const QString& name, const BMessenger& host)
    : fId(id), fName(name), fHost(host), fTrayIcon(nullptr), fWindow(nullptr), fChord(nullptr),
      fChordButtons(0), fTint(), fOwnIcon(false), fMenuWanted(false)
{
}

TrayIcon::~TrayIcon()
{
    // The timer goes first, so that a waiting secondary press is no longer posted for an item that
    // is going away.
    delete fChord;
    delete fTrayIcon;
    delete fWindow;
    fLayer.reset();
}

// Shows the item in a tray, or in a window of its own next to the windows of the others.
void TrayIcon::_Place(Place place)
{
    // Only what is really shown counts. An item that fell back to a window because its D-Bus
    // connection failed is in kInWindow here, so the next call with kInDBusTray tries the bus
    // again.
    const Place now = fStatusItem != nullptr ? kInDBusTray
                      : fTrayIcon != nullptr ? kInTray
                                             : kInWindow;
    if (place == now &&
        (fWindow != nullptr || fLayer != nullptr || fTrayIcon != nullptr || fStatusItem != nullptr))
        return;
    // The old display goes before the new one is made. Otherwise the item would find its own
    // window or layer in the slot count below and take a place too far along.
    delete fTrayIcon;
    fTrayIcon = nullptr;
    fStatusItem.reset();
    delete fWindow;
    fWindow = nullptr;
    fLayer.reset();
    fMenuWanted = false;
    // When the status item cannot connect, the condition is false and the last branch below gives
    // the item a layer or a window instead.
    if (place == kInDBusTray && _PlaceInDBusTray()) {
        // Taken for granted until the watcher or the bus says otherwise.
    } else if (place == kInTray) {
        // No context menu: the view opens its own on a secondary click.
        fTrayIcon = new QSystemTrayIcon();
        fTrayIcon->setToolTip(fToolTip.isEmpty() ? fName : fToolTip);
        QObject::connect(fTrayIcon, &QSystemTrayIcon::activated,
                         [this](QSystemTrayIcon::ActivationReason reason) {
                             const uint32 buttons =
                                 ButtonsOf(reason, QGuiApplication::mouseButtons());
                             if (buttons == 0)
                                 return;
                             // The middle of the image is used when the tray does not tell where
                             // its icon is. Otherwise the pointer's offset is brought to image
                             // pixels: 12 pixels into a 24 pixel wide icon with a 16 pixel wide
                             // image is 12 * 16 / 24 = 8.
                             QPoint where(fImage.width() / 2, fImage.height() / 2);
                             const QRect geometry = fTrayIcon->geometry();
                             if (!geometry.isEmpty() && !fImage.isNull()) {
                                 const QPoint offset = QCursor::pos() - geometry.topLeft();
                                 where = QPoint(offset.x() * fImage.width() / geometry.width(),
                                                offset.y() * fImage.height() / geometry.height());
                             }
                             _Press(buttons, where);
                         });
    } else {
        // The slot is the number of other items outside a tray. When three items leave the tray
        // together, they are placed one after the other and get 0, 1 and 2.
        int slot = 0;
        for (const auto& [otherId, icon] : Icons()) {
            if (icon->fWindow != nullptr || icon->fLayer != nullptr)
                slot++;
        }
        auto press = [this](uint32 buttons, QPoint where) { _Press(buttons, where); };
        fLayer = TrayLayer::Create(slot, press);
        if (fLayer != nullptr)
            fLayer->SetToolTip(fToolTip.isEmpty() ? fName : fToolTip);
        if (fLayer == nullptr) {
            fWindow = new TrayWindow(fName, slot, press);
            if (!fToolTip.isEmpty())
                fWindow->setToolTip(fToolTip);
            fWindow->show();
        }
    }
    // A new display has no picture yet. Without an image a QSystemTrayIcon is not shown at all
    // until SetImage() brings one.
    if (!fImage.isNull())
        _ShowImage();
}

bool TrayIcon::_PlaceInDBusTray()
{
    StatusNotifierItem::Handlers handlers;
    handlers.press = [this](uint32 buttons, QPoint screen) { _PressAt(buttons, screen); };
    handlers.choose = [this](int32 index, const std::string& label) { _AskMenu(index, label); };
    handlers.menuWanted = [this] { _AskMenu(); };
    auto item = std::make_unique<StatusNotifierItem>(fId, fName, std::move(handlers));
    // The item becomes fStatusItem only once it is connected, so a failed one is destroyed on
    // return and _Place() can go on to a window.
    if (!item->IsConnected())
        return false;
    fStatusItem = std::move(item);
    fStatusItem->SetToolTip(fToolTip.isEmpty() ? fName : fToolTip);
    // The entries known so far bridge the time until the host answers _AskMenu() through
    // SetMenu().
    fStatusItem->SetMenu(fMenuEntries);
    _AskMenu();
    return true;
}

QList<QImage> TrayIcon::_Images() const
{
    QList<QImage> images;
    for (int size : kIconSizes) {
        const QImage& figure = fOwnIcon ? OwnFigure(size) : QImage();
        if (figure.isNull()) {
            images.append(ScaledIcon(fImage, size));
            continue;
        }
        images.append(_OnTint(figure));
    }
    return images;
}

// The program's own icon without its tile, over the tint.
QImage TrayIcon::_OnTint(const QImage& figure) const
{
    QImage tile(figure.size(), QImage::Format_ARGB32);
    tile.fill(qRgba(fTint.red, fTint.green, fTint.blue, fTint.alpha));
    QPainter painter(&tile);
    painter.drawImage(0, 0, figure);
    painter.end();
    return tile;
}

// On a screen of more than one device pixel per pixel, the program's own icon in its window is
// drawn from its vector source for the window's device pixels, over the tint, as a tray draws
// it at its sizes; a picture of 16 x 16 pixels blown up four times over would be all there is.
QImage TrayIcon::_WindowPicture() const
{
    const qreal ratio = fWindow->devicePixelRatioF();
    if (!fOwnIcon || ratio <= 1.0)
        return QImage();
    const int side = qRound(kCornerItemSide * ratio);
    const QImage& figure = OwnFigure(side);
    if (figure.isNull())
        return QImage();
    QImage picture = _OnTint(figure);
    picture.setDevicePixelRatio(ratio);
    return picture;
}

void TrayIcon::_ShowImage()
{
    if (fWindow != nullptr) {
        fWindow->SetImage(fImage, _WindowPicture());
        return;
    }
    if (fLayer != nullptr) {
        fLayer->SetImage(fImage);
        return;
    }
    if (fStatusItem != nullptr) {
        fStatusItem->SetIcon(_Images());
        return;
    }
    QIcon trayImage;
    for (const QImage& image : _Images())
        trayImage.addPixmap(QPixmap::fromImage(image));
    fTrayIcon->setIcon(trayImage);
    if (!fTrayIcon->isVisible())
        fTrayIcon->show();
}

void TrayIcon::_PressAt(uint32 buttons, QPoint screen)
{
    // Placement() gives this point as the item's origin until the next press, so it has to be set
    // before the click is posted.
    fPressPoint = screen.isNull() ? QCursor::pos() : screen;
    _Post(buttons, QPoint(0, 0));
}

void TrayIcon::_AskMenu(int32 index, const std::string& label) const
{
    BMessage click(kMsgTrayClick);
    click.AddInt32("id", fId);
    click.AddInt32("buttons", static_cast<int32>(B_SECONDARY_MOUSE_BUTTON));
    click.AddInt32("x", 0);
    click.AddInt32("y", 0);
    click.AddInt32("menu", index);
    click.AddString("label", label.c_str());
    fHost.SendMessage(&click);
}

void TrayIcon::_Press(uint32 buttons, QPoint where)
{
    // A second press within the wait completes the chord: secondary, then primary 60 ms later, is
    // posted once, with both buttons and the point of the first. Two quick secondary presses also
    // become a single one.
    if (fChord != nullptr && fChord->isActive()) {
        fChord->stop();
        _Post(fChordButtons | buttons, fChordWhere);
        return;
    }
    if (buttons != B_SECONDARY_MOUSE_BUTTON) {
        _Post(buttons, where);
        return;
    }
    // The timer is made at the first secondary press and used again after that. When it runs out
    // with no other button pressed, the secondary press is posted alone, 100 ms late.
    if (fChord == nullptr) {
        fChord = new QTimer();
        fChord->setSingleShot(true);
        fChord->setInterval(kChordMilliseconds);
        QObject::connect(fChord, &QTimer::timeout, [this] { _Post(fChordButtons, fChordWhere); });
    }
    fChordButtons = buttons;
    fChordWhere = where;
    fChord->start();
}

void TrayIcon::_Post(uint32 buttons, QPoint where)
{
    // An item that draws its menu itself opens it with what the view offers.
    if (fLayer != nullptr && buttons == B_SECONDARY_MOUSE_BUTTON) {
        // Set before asking, so that the answer, which comes through SetMenu(), opens the menu in
        // the layer.
        fMenuWanted = true;
        _AskMenu();
        return;
    }
    BMessage click(kMsgTrayClick);
    click.AddInt32("id", fId);
    click.AddInt32("buttons", static_cast<int32>(buttons));
    click.AddInt32("x", where.x());
    click.AddInt32("y", where.y());
    fHost.SendMessage(&click);
}

} // namespace BPrivate
