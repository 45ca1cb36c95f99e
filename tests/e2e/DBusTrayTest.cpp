// The program on an X server whose only tray speaks D-Bus: a session bus of the test's own
// (dbus-daemon) and on it a minimal StatusNotifierWatcher and host (corvane-test-tray). No X11
// tray is there, so what the item does, it does over the bus.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "ViewerProcess.h"

namespace {

// A helper program with its standard input and output in the test's hands.
class Talker
{
public:
    Talker() = default;
    ~Talker() { Stop(); }
    Talker(const Talker&) = delete;
    Talker& operator=(const Talker&) = delete;

    bool Start(const std::vector<std::string>& arguments, const std::vector<std::string>& more = {})
    {
        int input[2];
        int output[2];
        if (pipe2(input, O_CLOEXEC) != 0 || pipe2(output, O_CLOEXEC) != 0)
            return false;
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
            _exit(127);
        }
        close(input[0]);
        close(output[1]);
        fInput = input[1];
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

    // Waits until the output holds the text, counted from the given place; where it ends.
    size_t WaitFor(const std::string& text, size_t from = 0,
                   std::chrono::milliseconds timeout = kPatience)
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

    std::string Output() const
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fOutput;
    }

    size_t Length() const
    {
        std::lock_guard<std::mutex> guard(fLock);
        return fOutput.size();
    }

    void Say(const std::string& line) const
    {
        const std::string text = line + "\n";
        (void)!write(fInput, text.data(), text.size());
    }

    void Stop()
    {
        if (fPid > 0) {
            kill(fPid, SIGTERM);
            waitpid(fPid, nullptr, 0);
            fPid = -1;
        }
        if (fInput >= 0)
            close(fInput);
        fInput = -1;
        if (fReader.joinable())
            fReader.join();
    }

private:
    pid_t fPid = -1;
    int fInput = -1;
    std::thread fReader;
    mutable std::mutex fLock;
    std::string fOutput;
};

// The top-level windows of the X server that are on screen now, by what a user sees of them.
struct ShownWindow
{
    std::string name;
    int width = 0;
    int height = 0;
    bool overrideRedirect = false;
};

std::vector<ShownWindow> ShownWindows(const std::string& display)
{
    std::vector<ShownWindow> shown;
    xcb_connection_t* connection = xcb_connect(display.c_str(), nullptr);
    if (xcb_connection_has_error(connection)) {
        xcb_disconnect(connection);
        return shown;
    }
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    xcb_query_tree_reply_t* tree =
        xcb_query_tree_reply(connection, xcb_query_tree(connection, root), nullptr);
    if (tree != nullptr) {
        const xcb_window_t* children = xcb_query_tree_children(tree);
        for (int index = 0; index < xcb_query_tree_children_length(tree); index++) {
            xcb_get_window_attributes_reply_t* attributes = xcb_get_window_attributes_reply(
                connection, xcb_get_window_attributes(connection, children[index]), nullptr);
            xcb_get_geometry_reply_t* geometry = xcb_get_geometry_reply(
                connection, xcb_get_geometry(connection, children[index]), nullptr);
            xcb_get_property_reply_t* name = xcb_get_property_reply(
                connection,
                xcb_get_property(connection, 0, children[index], XCB_ATOM_WM_NAME,
                                 XCB_GET_PROPERTY_TYPE_ANY, 0, 256),
                nullptr);
            if (attributes != nullptr && geometry != nullptr &&
                attributes->map_state == XCB_MAP_STATE_VIEWABLE) {
                ShownWindow window;
                if (name != nullptr)
                    window.name.assign(static_cast<const char*>(xcb_get_property_value(name)),
                                       xcb_get_property_value_length(name));
                window.width = geometry->width;
                window.height = geometry->height;
                window.overrideRedirect = attributes->override_redirect != 0;
                shown.push_back(window);
            }
            free(attributes);
            free(geometry);
            free(name);
        }
        free(tree);
    }
    xcb_disconnect(connection);
    return shown;
}

bool Shows(const std::string& display, const std::function<bool(const ShownWindow&)>& match)
{
    for (const ShownWindow& window : ShownWindows(display)) {
        if (match(window))
            return true;
    }
    return false;
}

// The small window that holds the icon where no tray is.
bool ShowsFallbackIcon(const std::string& display)
{
    return Shows(display, [](const ShownWindow& window) {
        return window.name == "Corvane Log Viewer" && window.width <= 64 && window.height <= 64;
    });
}

class DBusTrayTest : public ViewerTest
{
protected:
    void SetUp() override
    {
        ViewerTest::SetUp();
        ASSERT_FALSE(fServer.Display().empty()) << "Xvfb is in scripts/install-deps.sh";
        const std::string socket = fFolder / "bus";
        fAddress = "unix:path=" + socket;
        ASSERT_TRUE(fBus.Start({"dbus-daemon", "--session", "--nofork", "--nopidfile",
                                "--address=" + fAddress, "--print-address=1"}));
        ASSERT_NE(fBus.WaitFor("\n"), std::string::npos) << "dbus-daemon is in install-deps.sh";
    }

    bool StartTray(Talker& tray) const
    {
        return tray.Start({TRAY_HOST_PATH}, {"DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
               tray.WaitFor("watching\n") != std::string::npos;
    }

    bool StartViewer()
    {
        return fViewer.Start({"--port", Port()}, fConfig,
                             {"DISPLAY=" + fServer.Display(), "QT_QPA_PLATFORM=xcb",
                              "DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
               fViewer.WaitForOutput("Listening\n");
    }

    // Waits until the tray's output from the place given holds the menu with the pop-up menu's
    // entries; where that ends.
    static size_t WaitForMenu(const Talker& tray, size_t from)
    {
        return const_cast<Talker&>(tray).WaitFor(
            "label Corvane Log Viewer\nlabel -\nlabel Quit\nlayout", from);
    }

    XServer fServer{"800x600x24"};
    Talker fBus;
    std::string fAddress;
};

TEST_F(DBusTrayTest, ItemRegistersWithItsMenuAndAboutShowsTheAlert)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();

    ASSERT_NE(tray.WaitFor("registered org.kde.StatusNotifierItem-"), std::string::npos)
        << tray.Output();
    ASSERT_NE(tray.WaitFor("menu /StatusNotifierItem/Menu\n"), std::string::npos) << tray.Output();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    EXPECT_FALSE(ShowsFallbackIcon(fServer.Display())) << "the tray holds the icon";

    tray.Say("click Corvane Log Viewer");
    EXPECT_TRUE(WaitUntil([&] {
        return Shows(fServer.Display(), [](const ShownWindow& window) {
            return window.name == "About" && !window.overrideRedirect;
        });
    })) << tray.Output();
    EXPECT_TRUE(fViewer.Running());

    // The tray's own secondary click: the same menu opens on screen, as a pop-up.
    const auto popUps = [&] {
        return Shows(fServer.Display(),
                     [](const ShownWindow& window) { return window.overrideRedirect; });
    };
    EXPECT_FALSE(popUps());
    tray.Say("context");
    EXPECT_TRUE(WaitUntil(popUps)) << tray.Output();
}

TEST_F(DBusTrayTest, QuitInTheTraysMenuEndsTheProgram)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();

    tray.Say("click Quit");
    EXPECT_EQ(fViewer.WaitForExit(), 0) << fViewer.Errors();
    EXPECT_NE(tray.WaitFor("unregistered "), std::string::npos) << tray.Output();
}

// The way out without a tray's menu: Ctrl+Q in the window, typed on the X server's keyboard.
TEST_F(DBusTrayTest, QuitInTheFileMenuEndsTheProgramAsTheTraysQuitDoes)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    tray.Say("activate");
    ASSERT_TRUE(WaitUntil([&] {
        return Shows(fServer.Display(), [](const ShownWindow& window) {
            return window.name == "Corvane Log Viewer" && window.width > 64;
        });
    })) << "a click on the icon brings the window";

    const std::string display = "DISPLAY=" + fServer.Display();
    Talker keys;
    ASSERT_TRUE(keys.Start({"xdotool", "sleep", "0.3", "key", "ctrl+q"}, {display}));
    EXPECT_EQ(fViewer.WaitForExit(), 0) << fViewer.Errors();
    EXPECT_NE(tray.WaitFor("unregistered "), std::string::npos) << tray.Output();
}

TEST_F(DBusTrayTest, IconFollowsATrayThatComesLateGoesAndComesBack)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    EXPECT_TRUE(WaitUntil([&] { return ShowsFallbackIcon(fServer.Display()); }))
        << "no tray yet: the icon has a window of its own";

    std::this_thread::sleep_for(3s);
    for (int round = 0; round < 2; round++) {
        Talker tray;
        ASSERT_TRUE(StartTray(tray));
        EXPECT_NE(tray.WaitFor("registered org.kde.StatusNotifierItem-"), std::string::npos)
            << "round " << round << ": " << tray.Output();
        EXPECT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
        EXPECT_TRUE(WaitUntil([&] { return !ShowsFallbackIcon(fServer.Display()); }))
            << "round " << round << ": the window goes once the tray holds the icon";

        tray.Stop();
        EXPECT_TRUE(WaitUntil([&] { return ShowsFallbackIcon(fServer.Display()); }))
            << "round " << round << ": the tray has gone, the window is back";
    }
    EXPECT_TRUE(fViewer.Running());
}

} // namespace
