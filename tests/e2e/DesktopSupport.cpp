/*
 * Runs helper programs over pipes and looks at an X server through XCB, so that desktop tests can
 * wait for printed text and for windows on screen. Talker's reader thread appends the child's
 * output to fOutput under fLock, while the test thread polls the same string through WaitFor. The
 * public X queries open a connection, ask and disconnect again, so nothing carries over between
 * two calls. DesktopTest joins both halves: SetUp has to start the bus and fill fAddress before
 * the Start methods hand that address to a child.
 */
#include "DesktopSupport.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>

// True means that the fork worked, not that the program runs: a failed exec shows up as missing
// output, so callers wait for a text. The arguments must not be empty. Stop has to come before a
// second Start, since assigning to a joinable std::thread ends the process.
bool Talker::Start(const std::vector<std::string>& arguments, const std::vector<std::string>& more)
{
    int input[2];
    int output[2];
    // Close-on-exec keeps these ends out of other children, where a stray write end would hold off
    // the reader's end of file. The copies that dup2 makes on 0 and 1 lack the flag and survive
    // the exec.
    if (pipe2(input, O_CLOEXEC) != 0)
        return false;
    if (pipe2(output, O_CLOEXEC) != 0) {
        close(input[0]);
        close(input[1]);
        return false;
    }
    fPid = fork();
    if (fPid == 0) {
        dup2(input[0], 0);
        dup2(output[1], 1);
        for (const std::string& variable : more)
            putenv(const_cast<char*>(variable.c_str()));
        std::vector<char*> argv;
        for (const std::string& argument : arguments)
            argv.push_back(const_cast<char*>(argument.c_str()));
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        // Reached when execvp fails. _exit leaves out the exit handlers and stdio buffers
        // inherited from the test process.
        _exit(127);
    }
    // The parent gives up the child's ends; with its own copy of output[1] open, read would never
    // return 0.
    close(input[0]);
    close(output[1]);
    fInput = input[1];
    // The thread owns the read end and closes it itself. It takes the lock for the append alone,
    // so a blocked read does not hold up WaitFor or Output.
    fReader = std::thread([this, out = output[0]] {
        char buffer[1024];
        ssize_t count;
        while ((count = read(out, buffer, sizeof(buffer))) > 0) {
            std::lock_guard<std::mutex> guard(fLock);
            fOutput.append(buffer, static_cast<size_t>(count));
        }
        close(out);
    });
    return fPid > 0;
}

// The result is the place just after the match, so passing it as the next call's start finds later
// text only: "watching\n" at place 0 gives 9.
size_t Talker::WaitFor(const std::string& text, size_t from, std::chrono::milliseconds timeout)
{
    size_t found = std::string::npos;
    WaitUntil(
        [&] {
            std::lock_guard<std::mutex> guard(fLock);
            found = fOutput.find(text, from);
            return found != std::string::npos;
        },
        timeout);
    return found == std::string::npos ? found : found + text.size();
}

std::string Talker::Output() const
{
    std::lock_guard<std::mutex> guard(fLock);
    return fOutput;
}

void Talker::Say(const std::string& line) const
{
    // Line and newline go out in one call. The negation is there because GCC warns of an unused
    // write result even under a plain cast to void.
    const std::string text = line + "\n";
    (void)!write(fInput, text.data(), text.size());
}

// May be called repeatedly, as the destructor does after an explicit Stop: each step checks its
// field, and the fields are reset. It blocks until the child has exited.
void Talker::Stop()
{
    if (fPid > 0) {
        kill(fPid, SIGTERM);
        waitpid(fPid, nullptr, 0);
        fPid = -1;
    }
    if (fInput >= 0)
        close(fInput);
    fInput = -1;
    // The reader returns once no process holds the write end any more, so joining comes after the
    // child has been ended.
    if (fReader.joinable())
        fReader.join();
}

namespace {

std::string WindowName(xcb_connection_t* connection, xcb_window_t window)
{
    // The length 256 counts 4-byte units, so at most 1024 bytes of the name are read. No name and
    // a window that has gone both give an empty string.
    xcb_get_property_reply_t* name =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, window, XCB_ATOM_WM_NAME,
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                               nullptr);
    std::string text;
    if (name != nullptr)
        text.assign(static_cast<const char*>(xcb_get_property_value(name)),
                    xcb_get_property_value_length(name));
    // XCB replies are allocated with malloc and belong to the caller; free accepts the null of a
    // failed request.
    free(name);
    return text;
}

std::string WindowType(xcb_connection_t* connection, xcb_window_t window)
{
    const char name[] = "_NET_WM_WINDOW_TYPE";
    xcb_intern_atom_reply_t* atom = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, sizeof(name) - 1, name), nullptr);
    if (atom == nullptr)
        return std::string();
    xcb_get_property_reply_t* type = xcb_get_property_reply(
        connection, xcb_get_property(connection, 0, window, atom->atom, XCB_ATOM_ATOM, 0, 1),
        nullptr);
    free(atom);
    std::string text;
    // The length is in bytes and an atom takes 4. A property that is absent or of another type
    // comes back with length 0.
    if (type != nullptr && xcb_get_property_value_length(type) >= 4) {
        const xcb_atom_t first = *static_cast<const xcb_atom_t*>(xcb_get_property_value(type));
        xcb_get_atom_name_reply_t* atomName =
            xcb_get_atom_name_reply(connection, xcb_get_atom_name(connection, first), nullptr);
        if (atomName != nullptr)
            text.assign(xcb_get_atom_name_name(atomName), xcb_get_atom_name_name_length(atomName));
        free(atomName);
    }
    free(type);
    return text;
}

// The window, or the first window below it that has a name: a window manager's frame holds the
// client's window.
void Collect(xcb_connection_t* connection, xcb_window_t root, xcb_window_t window, bool topLevel,
             std::vector<ShownWindow>* shown, int depth)
{
    xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
        connection, xcb_get_window_attributes(connection, window), nullptr);
    const bool viewable = attributes != nullptr && attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    const bool overrideRedirect = attributes != nullptr && attributes->override_redirect != 0;
    free(attributes);
    // A window that is not viewable has no viewable children, so the whole branch can go. One
    // destroyed since the tree was read gives no reply and ends here too.
    if (!viewable)
        return;
    const std::string name = WindowName(connection, window);
    // A named window ends the descent, so its own named children are not listed. Menus often have
    // no name, hence the exception for override-redirect windows directly below the root.
    if (!name.empty() || (topLevel && overrideRedirect)) {
        xcb_get_geometry_reply_t* geometry =
            xcb_get_geometry_reply(connection, xcb_get_geometry(connection, window), nullptr);
        // Geometry is relative to the parent, which for a framed client is the frame; translating
        // the corner 0,0 gives its place on the root.
        xcb_translate_coordinates_reply_t* place = xcb_translate_coordinates_reply(
            connection, xcb_translate_coordinates(connection, window, root, 0, 0), nullptr);
        ShownWindow entry;
        entry.id = window;
        entry.name = name;
        if (geometry != nullptr) {
            entry.width = geometry->width;
            entry.height = geometry->height;
        }
        if (place != nullptr) {
            entry.x = place->dst_x;
            entry.y = place->dst_y;
        }
        entry.overrideRedirect = overrideRedirect;
        entry.type = WindowType(connection, window);
        free(geometry);
        free(place);
        shown->push_back(entry);
        return;
    }
    // Top-level windows have depth 0, so children are still fetched at depth 3 and windows down to
    // depth 4 are examined.
    if (depth > 3)
        return;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, window), nullptr);
    if (tree == nullptr)
        return;
    const xcb_window_t* children = xcb_query_tree_children(tree);
    for (int index = 0; index < xcb_query_tree_children_length(tree); index++)
        Collect(connection, root, children[index], false, shown, depth + 1);
    free(tree);
}

} // namespace

std::vector<ShownWindow> ShownWindows(const std::string& display)
{
    std::vector<ShownWindow> shown;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    // xcb_connect returns an object even on failure, and that object has to be disconnected as
    // well.
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return shown;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree); index++)
            Collect(connection, root, children[index], true, &shown, 0);
        free(tree);
    }
    xcb_disconnect(connection);
    return shown;
}

// Takes a new snapshot at each call, so it can be polled while windows come and go.
bool Shows(const std::string& display, const std::function<bool(const ShownWindow&)>& match)
{
    for (const ShownWindow& window : ShownWindows(display)) {
        if (match(window))
            return true;
    }
    return false;
}

bool ShowsFallbackIcon(const std::string& display)
{
    return Shows(display, [](const ShownWindow& window) {
        // The viewer's window has the same name, so size tells them apart: 64 by 64 is the icon,
        // 65 wide is the viewer, and 64 wide by 100 high is neither.
        return window.name == "Corvane Log Viewer" && window.width <= 64 && window.height <= 64;
    });
}

bool ShowsMenu(const std::string& display)
{
    // Qt marks its pop-up menus as normal windows; tooltips are marked, and the window
    // managers' own helpers are a pixel wide.
    return Shows(display, [](const ShownWindow& window) {
        return window.overrideRedirect && window.type != "_NET_WM_WINDOW_TYPE_TOOLTIP" &&
               window.width > 8 && window.height > 8;
    });
}

bool ShowsViewerWindow(const std::string& display)
{
    return Shows(display, [](const ShownWindow& window) {
        return window.name == "Corvane Log Viewer" && window.width > 64;
    });
}

namespace {

xcb_atom_t Atom(xcb_connection_t* connection, const char* name)
{
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, strlen(name), name), nullptr);
    const xcb_atom_t atom = reply != nullptr ? reply->atom : XCB_NONE;
    free(reply);
    return atom;
}

// Accepts any property type, because the window manager check holds a window id and the others a
// number. A missing property reads as 0, the same as a stored 0.
uint32_t RootCardinal(xcb_connection_t* connection, xcb_window_t root, const char* name)
{
    xcb_get_property_reply_t* reply =
        xcb_get_property_reply(connection,
                               xcb_get_property(connection, 0, root, Atom(connection, name),
                                                XCB_GET_PROPERTY_TYPE_ANY, 0, 1),
                               nullptr);
    uint32_t value = 0;
    if (reply != nullptr && xcb_get_property_value_length(reply) >= 4)
        memcpy(&value, xcb_get_property_value(reply), 4);
    free(reply);
    return value;
}

} // namespace

// The rectangle has to lie inside the window, or the server refuses the request and the result is
// empty. For 2 by 3 pixels the reply must hold 24 bytes.
std::vector<uint32_t> WindowPixels(const std::string& display, unsigned window, int width,
                                   int height)
{
    std::vector<uint32_t> pixels;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection) == 0) {
        xcb_get_image_reply_t* image = xcb_get_image_reply(
            connection,
            xcb_get_image(connection, XCB_IMAGE_FORMAT_Z_PIXMAP, window, 0, 0,
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
            nullptr);
        // The test's server keeps 24 bits of colour in 32, the lowest byte blue.
        if (image != nullptr && image->depth == 24 &&
            xcb_get_image_data_length(image) == width * height * 4) {
            const uint8_t* data = xcb_get_image_data(image);
            for (int at = 0; at < width * height; at++) {
                uint32_t pixel = 0;
                memcpy(&pixel, data + at * 4, 4);
                // Drops the unused top byte: 0xFF102030 becomes 0x102030.
                pixels.push_back(pixel & 0xFFFFFF);
            }
        }
        free(image);
    }
    xcb_disconnect(connection);
    return pixels;
}

bool WindowManagerRuns(const std::string& display, unsigned workspaces)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    bool runs = false;
    if (!xcb_connection_has_error(connection)) {
        const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
        // Both properties are needed, so this stays false while a window manager is still setting
        // itself up and can be polled.
        runs = RootCardinal(connection, root, "_NET_SUPPORTING_WM_CHECK") != 0 &&
               RootCardinal(connection, root, "_NET_NUMBER_OF_DESKTOPS") >= workspaces;
    }
    xcb_disconnect(connection);
    return runs;
}

bool SwitchWorkspace(const std::string& display, unsigned workspace)
{
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return false;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_client_message_event_t message = {};
    message.response_type = XCB_CLIENT_MESSAGE;
    message.format = 32;
    message.window = root;
    message.type = Atom(connection, "_NET_CURRENT_DESKTOP");
    message.data.data32[0] = workspace;
    message.data.data32[1] = XCB_CURRENT_TIME;
    // The two masks address the event to whoever manages the root's children, which is the window
    // manager.
    xcb_send_event(connection, 0, root,
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&message));
    xcb_flush(connection);
    // Sending does not tell whether the request was followed; the property changes when the window
    // manager acts on it.
    const bool switched = WaitUntil(
        [&] { return RootCardinal(connection, root, "_NET_CURRENT_DESKTOP") == workspace; });
    xcb_disconnect(connection);
    return switched;
}

void DesktopTest::SetUp()
{
    ViewerTest::SetUp();
    ASSERT_FALSE(fServer.Display().empty()) << "Xvfb is in scripts/install-deps.sh";
    const std::string socket = fFolder / "bus";
    fAddress = "unix:path=" + socket;
    ASSERT_TRUE(fBus.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                            "--address=" + fAddress, "--print-address=1"}));
    // The daemon prints its address with a newline once it listens, so clients started after this
    // can connect. --nofork keeps it the direct child that Stop signals.
    ASSERT_NE(fBus.WaitFor("\n"), std::string::npos) << "dbus-daemon is in install-deps.sh";
}

bool DesktopTest::StartTray(Talker& tray) const
{
    return tray.Start({TRAY_HOST_PATH}, {"DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
           tray.WaitFor("watching\n") != std::string::npos;
}

bool DesktopTest::StartViewer()
{
    // The platform is named outright so that Qt uses X11 even when the tests run inside a Wayland
    // session.
    return fViewer.Start({"--port", Port()}, fConfig,
                         {"DISPLAY=" + fServer.Display(), "QT_QPA_PLATFORM=xcb",
                          "DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
           fViewer.WaitForOutput("Listening\n");
}

// Returns right after the fork; the caller waits for whatever shows that the program is ready.
bool DesktopTest::StartOnDesktop(Talker& program, const std::vector<std::string>& arguments) const
{
    return program.Start(arguments,
                         {"DISPLAY=" + fServer.Display(), "DBUS_SESSION_BUS_ADDRESS=" + fAddress});
}

size_t DesktopTest::WaitForMenu(Talker& tray, size_t from)
{
    // The labels must follow one another without a line between them. The returned place is just
    // after "layout", so a further wait from there needs a new menu.
    return tray.WaitFor("label Corvane Log Viewer\nlabel -\nlabel Quit\nlayout", from);
}
