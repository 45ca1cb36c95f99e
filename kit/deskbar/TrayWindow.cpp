#include "TrayWindow.h"

#include <xcb/xcb.h>

#include <QApplication>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>
#include <QWindow>

#include <cstdlib>
#include <cstring>

#include <InterfaceDefs.h>
#include <X11Atom.h>

#include "TrayCorner.h"

TrayWindow::TrayWindow(const QString& name, int slot, PressHandler handler)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint |
                           Qt::WindowDoesNotAcceptFocus),
      fHandler(std::move(handler)), fPressPending(false), fDragging(false)
{
    setObjectName(QStringLiteral("corvane-tray-item"));
    setWindowTitle(name);
    setToolTip(name);
    setAttribute(Qt::WA_ShowWithoutActivating);
    setFixedSize(BPrivate::kCornerItemSide, BPrivate::kCornerItemSide);
    _PlaceOnScreen(slot);
}

void TrayWindow::SetImage(const QImage& image, const QImage& picture)
{
    fImage = image;
    fPicture = picture;
    update();
}

const QImage& TrayWindow::Image() const
{
    return fImage;
}

double TrayWindow::Scale() const
{
    if (fImage.isNull())
        return 1.0;
    return static_cast<double>(width()) / fImage.width();
}

void TrayWindow::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    painter.setRenderHint(QPainter::SmoothPixmapTransform, false);
    if (!fPicture.isNull())
        painter.drawImage(rect(), fPicture);
    else if (fImage.isNull())
        painter.fillRect(rect(), palette().window());
    else
        painter.drawImage(rect(), fImage);
}

void TrayWindow::mousePressEvent(QMouseEvent* event)
{
    // The buttons held at this moment, so that a press of both reads as both.
    uint32 buttons = 0;
    if (event->buttons() & Qt::LeftButton)
        buttons |= B_PRIMARY_MOUSE_BUTTON;
    if (event->buttons() & Qt::RightButton)
        buttons |= B_SECONDARY_MOUSE_BUTTON;
    if (event->buttons() & Qt::MiddleButton)
        buttons |= B_TERTIARY_MOUSE_BUTTON;
    const double scale = Scale();
    const QPoint where(static_cast<int>(event->position().x() / scale),
                       static_cast<int>(event->position().y() / scale));
    event->accept();
    if (buttons == B_PRIMARY_MOUSE_BUTTON) {
        fPressPending = true;
        fPressWhere = where;
        fPressScreen = event->globalPosition();
        return;
    }
    fPressPending = false;
    if (buttons != 0 && fHandler)
        fHandler(buttons, where);
}

void TrayWindow::mouseMoveEvent(QMouseEvent* event)
{
    event->accept();
    if (fDragging) {
        move(event->globalPosition().toPoint() - fDragOffset);
        return;
    }
    if (!fPressPending || event->buttons() != Qt::LeftButton ||
        (event->globalPosition() - fPressScreen).manhattanLength() <
            QApplication::startDragDistance())
        return;
    fPressPending = false;
    // The window manager moves it where it can; otherwise it follows the pointer here.
    if (windowHandle() == nullptr || !windowHandle()->startSystemMove()) {
        fDragging = true;
        fDragOffset = fPressScreen.toPoint() - pos();
        move(event->globalPosition().toPoint() - fDragOffset);
    }
}

void TrayWindow::mouseReleaseEvent(QMouseEvent* event)
{
    event->accept();
    if (event->buttons() != Qt::NoButton)
        return;
    fDragging = false;
    if (!fPressPending)
        return;
    fPressPending = false;
    if (fHandler)
        fHandler(B_PRIMARY_MOUSE_BUTTON, fPressWhere);
}

void TrayWindow::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    _ShowOnEveryWorkspace();
}

void TrayWindow::_PlaceOnScreen(int slot)
{
    QScreen* screen = QGuiApplication::primaryScreen();
    if (screen == nullptr)
        return;
    const QRect area = screen->availableGeometry();
    move(BPrivate::CornerItemOrigin(area, slot));
}

namespace {

void SendToWindowManager(xcb_connection_t* connection, xcb_window_t window, xcb_atom_t type,
                         uint32_t first, uint32_t second)
{
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection)).data;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = window;
    message.type = type;
    message.data.data32[0] = first;
    message.data.data32[1] = second;
    message.data.data32[2] = 0;
    message.data.data32[3] = 1;
    xcb_send_event(connection, 0, screen->root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
}

} // namespace

// On X11, the window manager is asked to keep the window on every workspace in both ways the
// extended window manager hints have: the desktop number 0xFFFFFFFF (all desktops) and the
// state _NET_WM_STATE_STICKY, which some window managers (xfwm4) honour where they put a window
// given the number on their last desktop. Both are set before the window is mapped and asked
// for again once it is. Elsewhere there is nothing to ask.
void TrayWindow::_ShowOnEveryWorkspace()
{
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    if (x11 == nullptr || x11->connection() == nullptr)
        return;
    xcb_connection_t* connection = x11->connection();
    const xcb_atom_t desktop = BPrivate::X11Atom(connection, "_NET_WM_DESKTOP");
    const xcb_atom_t state = BPrivate::X11Atom(connection, "_NET_WM_STATE");
    const xcb_atom_t sticky = BPrivate::X11Atom(connection, "_NET_WM_STATE_STICKY");
    if (desktop == XCB_NONE || state == XCB_NONE || sticky == XCB_NONE)
        return;
    const uint32_t allDesktops = 0xFFFFFFFF;
    const xcb_window_t window = static_cast<xcb_window_t>(winId());
    xcb_change_property(connection, XCB_PROP_MODE_REPLACE, window, desktop, XCB_ATOM_CARDINAL, 32,
                        1, &allDesktops);
    xcb_change_property(connection, XCB_PROP_MODE_APPEND, window, state, XCB_ATOM_ATOM, 32, 1,
                        &sticky);
    xcb_flush(connection);
    // Qt writes the state anew as it maps the window; a window that is mapped changes
    // workspace and state on messages to the root window.
    QMetaObject::invokeMethod(
        this,
        [this, desktop, state, sticky, allDesktops] {
            auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
            if (x11 == nullptr || x11->connection() == nullptr || !isVisible())
                return;
            xcb_connection_t* connection = x11->connection();
            const xcb_window_t window = static_cast<xcb_window_t>(winId());
            constexpr uint32_t kAdd = 1;
            SendToWindowManager(connection, window, state, kAdd, sticky);
            SendToWindowManager(connection, window, desktop, allDesktops, 1);
            xcb_flush(connection);
        },
        Qt::QueuedConnection);
}
