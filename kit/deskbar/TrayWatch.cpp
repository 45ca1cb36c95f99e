#include "TrayWatch.h"

#include <xcb/xcb.h>
#include <xcb/xfixes.h>

#include <QCoreApplication>
#include <QGuiApplication>
#include <QMetaObject>

#include <cstdlib>
#include <string>

namespace BPrivate {

namespace {

constexpr uint32_t kOwnerChanges = XCB_XFIXES_SELECTION_EVENT_MASK_SET_SELECTION_OWNER |
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_WINDOW_DESTROY |
                                   XCB_XFIXES_SELECTION_EVENT_MASK_SELECTION_CLIENT_CLOSE;

xcb_connection_t* Connection()
{
    auto* x11 =
        qApp != nullptr ? qApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 != nullptr ? x11->connection() : nullptr;
}

// The screen that Qt's connection was opened for: the one that DISPLAY names, as for Qt.
int ScreenNumber()
{
    char* host = nullptr;
    int display = 0;
    int screen = 0;
    if (xcb_parse_display(nullptr, &host, &display, &screen) == 0)
        return 0;
    free(host);
    return screen;
}

} // namespace

TrayWatch::TrayWatch(std::function<void()> changed)
    : fChanged(std::move(changed)), fSelectionNotify(0), fSelection(XCB_NONE), fRoot(XCB_NONE),
      fReportPending(false)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return;
    const xcb_query_extension_reply_t* extension =
        xcb_get_extension_data(connection, &xcb_xfixes_id);
    if (extension == nullptr || !extension->present)
        return;
    // Qt has agreed on the version already; asking again for the same one changes nothing and
    // makes sure the server knows it before the first request of the extension.
    xcb_xfixes_query_version_reply_t* version = xcb_xfixes_query_version_reply(
        connection,
        xcb_xfixes_query_version(connection, XCB_XFIXES_MAJOR_VERSION, XCB_XFIXES_MINOR_VERSION),
        nullptr);
    if (version == nullptr)
        return;
    free(version);

    const int screen = ScreenNumber();
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(connection));
    for (int index = 0; index < screen && screens.rem > 0; index++)
        xcb_screen_next(&screens);
    if (screens.rem == 0)
        return;
    const std::string name = "_NET_SYSTEM_TRAY_S" + std::to_string(screen);
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
    if (atom == nullptr)
        return;
    fSelection = atom->atom;
    free(atom);
    fRoot = screens.data->root;
    fSelectionNotify = extension->first_event + XCB_XFIXES_SELECTION_NOTIFY;
    QCoreApplication::instance()->installNativeEventFilter(this);
    _Select(kOwnerChanges);
    // Asked after the watch has begun, so that no owner goes unseen.
    xcb_get_selection_owner_reply_t* owner = xcb_get_selection_owner_reply(
        connection, xcb_get_selection_owner(connection, fSelection), nullptr);
    if (owner != nullptr && owner->owner != XCB_NONE)
        fOwners.insert(owner->owner);
    free(owner);
}

TrayWatch::~TrayWatch()
{
    if (!IsWatching())
        return;
    QCoreApplication::instance()->removeNativeEventFilter(this);
    _Select(0);
}

bool TrayWatch::IsWatching() const
{
    return fSelectionNotify != 0;
}

bool TrayWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*)
{
    if (eventType != "xcb_generic_event_t")
        return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    const uint8_t type = event->response_type & 0x7f;
    if (type == fSelectionNotify) {
        const auto* notify = static_cast<const xcb_xfixes_selection_notify_event_t*>(message);
        if (notify->selection != fSelection)
            return false;
        if (notify->subtype == XCB_XFIXES_SELECTION_EVENT_SET_SELECTION_OWNER &&
            notify->owner != XCB_NONE)
            fOwners.insert(notify->owner);
    } else if (type == XCB_DESTROY_NOTIFY) {
        // Qt forgets a tray only when the tray's window is destroyed, and a tray whose program
        // ends loses the selection before its window.
        const auto* destroy = static_cast<const xcb_destroy_notify_event_t*>(message);
        if (fOwners.erase(destroy->window) == 0)
            return false;
    } else {
        return false;
    }
    _Report();
    return false;
}

// Qt handles the events read with the one that tells first: the tray window's destruction among
// them.
void TrayWatch::_Report()
{
    if (fReportPending)
        return;
    fReportPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            fReportPending = false;
            fChanged();
        },
        Qt::QueuedConnection);
}

void TrayWatch::_Select(uint32_t mask)
{
    xcb_connection_t* connection = Connection();
    if (connection == nullptr)
        return;
    xcb_xfixes_select_selection_input(connection, fRoot, fSelection, mask);
    xcb_flush(connection);
}

} // namespace BPrivate
