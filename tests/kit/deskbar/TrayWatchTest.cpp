// The tray items follow the desktop's tray on a real X server (an Xvfb of the suite's own), as
// the server reports the tray's comings and goings. The tray here is one of the test's own: it
// owns the tray selection, announces itself as a desktop's tray does, and is asked to dock icons.
#include <gtest/gtest.h>

#include <xcb/xcb.h>

#include <QImage>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>

#include <DisplayThread.h>
#include <Messenger.h>
#include <TrayIcon.h>
#include <TrayWindow.h>

#include "TestSupport.h"
#include "TestsBesideTheDisplay.h"

namespace {

constexpr int32 kItem = 7;

xcb_atom_t Atom(xcb_connection_t* connection, const std::string& name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, name.size(), name.c_str()), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

// A tray on its own connection to the X server, there from construction on.
class Tray
{
public:
    Tray() : fConnection(xcb_connect(nullptr, nullptr)), fWindow(XCB_NONE)
    {
        if (xcb_connection_has_error(fConnection))
            return;
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(fConnection)).data;
        fSelection = Atom(fConnection, "_NET_SYSTEM_TRAY_S0");
        fOpcode = Atom(fConnection, "_NET_SYSTEM_TRAY_OPCODE");
        fWindow = xcb_generate_id(fConnection);
        xcb_create_window(fConnection, XCB_COPY_FROM_PARENT, fWindow, screen->root, 0, 0, 1, 1, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_set_selection_owner(fConnection, fWindow, fSelection, XCB_CURRENT_TIME);
        xcb_client_message_event_t manager = {};
        manager.response_type = XCB_CLIENT_MESSAGE;
        manager.format = 32;
        manager.window = screen->root;
        manager.type = Atom(fConnection, "MANAGER");
        manager.data.data32[0] = XCB_CURRENT_TIME;
        manager.data.data32[1] = fSelection;
        manager.data.data32[2] = fWindow;
        xcb_send_event(fConnection, 0, screen->root, XCB_EVENT_MASK_STRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&manager));
        xcb_flush(fConnection);
    }

    ~Tray() { Close(); }

    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    // Whether the selection is this tray's, as the server says.
    bool OwnsSelection() const
    {
        if (xcb_connection_has_error(fConnection) || fWindow == XCB_NONE)
            return false;
        xcb_get_selection_owner_reply_t* reply = xcb_get_selection_owner_reply(
            fConnection, xcb_get_selection_owner(fConnection, fSelection), nullptr);
        const bool owns = reply != nullptr && reply->owner == fWindow;
        free(reply);
        return owns;
    }

    // Whether an icon has asked to be docked since the last call.
    bool DockRequested()
    {
        bool requested = false;
        while (xcb_generic_event_t* event = xcb_poll_for_event(fConnection)) {
            if ((event->response_type & 0x7f) == XCB_CLIENT_MESSAGE) {
                const auto* message = reinterpret_cast<xcb_client_message_event_t*>(event);
                requested =
                    requested || (message->type == fOpcode && message->data.data32[1] == 0 &&
                                  message->data.data32[2] != XCB_NONE);
            }
            free(event);
        }
        return requested;
    }

    // The tray's window is destroyed while its program goes on.
    void DestroyWindow()
    {
        xcb_destroy_window(fConnection, fWindow);
        xcb_flush(fConnection);
        fWindow = XCB_NONE;
    }

    // The tray's program ends: the server closes its connection and frees what it held.
    void Close()
    {
        if (fConnection == nullptr)
            return;
        xcb_disconnect(fConnection);
        fConnection = nullptr;
    }

private:
    xcb_connection_t* fConnection;
    xcb_window_t fWindow;
    xcb_atom_t fSelection = XCB_NONE;
    xcb_atom_t fOpcode = XCB_NONE;
};

// Where the item is shown: 1 in a window of its own (shown), 0 in the tray, -1 nowhere.
int ItemWindows()
{
    int windows = -1;
    BPrivate::RunOnDisplay([&] {
        QPoint origin;
        double scale = 0;
        if (!BPrivate::TrayIcon::Placement(kItem, &origin, &scale))
            return;
        const TrayWindow* window = BPrivate::TrayIcon::WindowOf(kItem);
        windows = window != nullptr && window->isVisible() ? 1 : 0;
    });
    return windows;
}

struct Departure
{
    const char* name;
    std::function<void(Tray&)> leave;
};

TEST(TrayWatchTest, ItemsMoveIntoATrayThatComesAndOutWhenItGoes)
{
    QImage image(16, 16, QImage::Format_ARGB32);
    image.fill(Qt::red);
    BPrivate::RunOnDisplay([&] {
        BPrivate::TrayIcon::Show(kItem, QStringLiteral("Watched Item"), BMessenger());
        BPrivate::TrayIcon::SetImage(kItem, image);
    });
    ASSERT_EQ(ItemWindows(), 1) << "with no tray the item has a window of its own";

    const Departure departures[] = {
        {"the tray's window is destroyed", [](Tray& tray) { tray.DestroyWindow(); }},
        {"the tray's program ends", [](Tray& tray) { tray.Close(); }},
    };
    for (const Departure& departure : departures) {
        Tray tray;
        ASSERT_TRUE(tray.OwnsSelection()) << departure.name;
        EXPECT_TRUE(WaitUntil([] { return ItemWindows() == 0; })) << departure.name;
        EXPECT_TRUE(WaitUntil([&] { return tray.DockRequested(); }))
            << departure.name << ": the icon asks the tray to dock it";

        departure.leave(tray);
        EXPECT_TRUE(WaitUntil([] { return ItemWindows() == 1; })) << departure.name;
        QImage shown;
        BPrivate::RunOnDisplay([&] {
            if (const TrayWindow* window = BPrivate::TrayIcon::WindowOf(kItem))
                shown = window->Image();
        });
        EXPECT_EQ(shown, image) << departure.name << ": the window shows the icon it had";
    }
    BPrivate::RunOnDisplay([] { BPrivate::TrayIcon::Hide(kItem); });
    EXPECT_EQ(ItemWindows(), -1);
}

} // namespace

// The main thread becomes the display thread, on the X server, while the tests run on a thread of
// their own.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    const XServer server("640x480x24");
    if (server.Display().empty()) {
        std::fprintf(stderr, "no X server could be started (Xvfb is in scripts/install-deps.sh)\n");
        return 1;
    }
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    return RunTestsBesideTheDisplay(argc, argv);
}
