// The program under real window managers on an X server of the test's own, with no tray: what
// the window manager makes of the windows, and of the clicks on the icon's own window.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <cstdio>
#include <functional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DesktopSupport.h"

namespace {

class WindowManagerTest : public DesktopTest, public testing::WithParamInterface<const char*>
{
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        ASSERT_TRUE(StartOnDesktop(fWindowManager, {GetParam()}));
        ASSERT_TRUE(WaitUntil([this] { return WindowManagerRuns(fServer.Display(), 4); }))
            << GetParam() << " with four workspaces is in install-deps.sh";
    }

    Talker fWindowManager;
};

TEST_P(WindowManagerTest, FallbackIconIsOnEveryWorkspace)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    for (unsigned workspace : {0u, 3u, 1u, 2u, 0u}) {
        ASSERT_TRUE(SwitchWorkspace(fServer.Display(), workspace)) << workspace;
        EXPECT_TRUE(WaitUntil([this] { return ShowsFallbackIcon(fServer.Display()); }))
            << "on workspace " << workspace;
    }
}

// The icon's small window, found on screen.
ShownWindow FallbackIcon(const std::string& display)
{
    ShownWindow icon;
    WaitUntil([&] {
        for (const ShownWindow& window : ShownWindows(display)) {
            if (window.name == "Corvane Log Viewer" && window.width <= 64)
                icon = window;
        }
        return icon.id != 0;
    });
    return icon;
}

// The viewer's own window on screen; 0 while there is none.
unsigned ViewerWindow(const std::string& display)
{
    unsigned viewer = 0;
    for (const ShownWindow& window : ShownWindows(display)) {
        if (window.name == "Corvane Log Viewer" && window.width > 64)
            viewer = window.id;
    }
    return viewer;
}

int Xdotool(const std::string& display, std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), {"/usr/bin/env", "DISPLAY=" + display, "xdotool"});
    return RunProgram(arguments);
}

// A primary click on the icon brings the window to the workspace the user is on, the first
// time, whatever the window manager did with the window before.
TEST_P(WindowManagerTest, FirstPrimaryClickShowsTheWindowOnTheCurrentWorkspace)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    const std::string display = fServer.Display();
    const ShownWindow icon = FallbackIcon(display);
    ASSERT_NE(icon.id, 0u);
    const std::string x = std::to_string(icon.x + icon.width / 2);
    const std::string y = std::to_string(icon.y + icon.height / 2);
    ASSERT_EQ(Xdotool(display, {"mousemove", x, y, "click", "1"}), 0);
    unsigned viewer = 0;
    ASSERT_TRUE(WaitUntil([&] { return (viewer = ViewerWindow(display)) != 0; }))
        << "the first click after the start";
    const std::string id = std::to_string(viewer);

    struct Before
    {
        const char* name;
        std::function<void()> steps;
    };
    const Before befores[] = {
        {"minimised by the window manager",
         [&] {
             EXPECT_EQ(Xdotool(display, {"windowminimize", id}), 0);
         }},
        {"restored through _NET_ACTIVE_WINDOW, then another workspace",
         [&] {
             EXPECT_EQ(Xdotool(display, {"windowminimize", id}), 0);
             EXPECT_TRUE(WaitUntil([&] { return !ShowsViewerWindow(display); }));
             EXPECT_EQ(Xdotool(display, {"windowactivate", id}), 0);
             EXPECT_TRUE(WaitUntil([&] { return ShowsViewerWindow(display); }));
             EXPECT_TRUE(SwitchWorkspace(display, 2));
         }},
        {"shown, then another workspace", [&] { EXPECT_TRUE(SwitchWorkspace(display, 1)); }},
    };
    for (const Before& before : befores) {
        SCOPED_TRACE(before.name);
        before.steps();
        ASSERT_TRUE(WaitUntil([&] { return !ShowsViewerWindow(display); }));
        ASSERT_EQ(Xdotool(display, {"mousemove", x, y, "click", "1"}), 0);
        EXPECT_TRUE(WaitUntil([&] { return ShowsViewerWindow(display); }));
    }
}

// Both buttons pressed together on the icon, the second 1 ms after the first: the window comes
// forward and no menu opens, whichever button comes first.
TEST_P(WindowManagerTest, BothButtonsTogetherBringTheWindowAndOpenNoMenu)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    const std::string display = fServer.Display();
    const ShownWindow icon = FallbackIcon(display);
    ASSERT_NE(icon.id, 0u);
    const std::string x = std::to_string(icon.x + icon.width / 2);
    const std::string y = std::to_string(icon.y + icon.height / 2);
    for (const auto& [first, second] : {std::pair{"3", "1"}, std::pair{"1", "3"}}) {
        SCOPED_TRACE(std::string("button ") + first + " first");
        ASSERT_FALSE(ShowsViewerWindow(display));
        ASSERT_EQ(Xdotool(display, {"mousemove", x, y, "mousedown", first, "sleep", "0.001",
                                    "mousedown", second}),
                  0);
        unsigned viewer = 0;
        EXPECT_TRUE(WaitUntil([&] { return (viewer = ViewerWindow(display)) != 0; }));
        // Long enough for a menu that a secondary click alone opens.
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(ShowsMenu(display)) << "no menu opens";
        ASSERT_EQ(Xdotool(display, {"mouseup", second, "mouseup", first, "key", "Escape"}), 0);
        if (viewer != 0) {
            ASSERT_EQ(Xdotool(display, {"windowminimize", std::to_string(viewer)}), 0);
        }
        EXPECT_TRUE(WaitUntil([&] { return !ShowsViewerWindow(display); }));
    }
}

// The class xprop reads in the window's WM_CLASS: the second of its two strings.
std::string WindowClass(const std::string& display, unsigned window)
{
    const std::string command =
        "DISPLAY=" + display + " xprop -id " + std::to_string(window) + " WM_CLASS";
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return "";
    std::string output;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr)
        output += buffer;
    pclose(pipe);
    // WM_CLASS(STRING) = "instance", "class"
    const size_t comma = output.find("\", \"");
    if (comma == std::string::npos)
        return "";
    const size_t end = output.find('"', comma + 4);
    return end == std::string::npos ? "" : output.substr(comma + 4, end - comma - 4);
}

// Task bars and docks pair a window with its launcher by the entry's StartupWMClass: the
// viewer's window and the icon's own window have that class.
TEST_P(WindowManagerTest, WindowsHaveTheClassTheirDesktopEntryNames)
{
    std::vector<std::string> named;
    for (const std::string& line : SplitLines(ReadFile(DESKTOP_ENTRY_PATH))) {
        if (line.rfind("StartupWMClass=", 0) == 0)
            named.push_back(line.substr(15, line.find_last_not_of("\n") - 14));
    }
    ASSERT_EQ(named.size(), 1u);
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    const std::string display = fServer.Display();
    const ShownWindow icon = FallbackIcon(display);
    ASSERT_NE(icon.id, 0u);
    EXPECT_EQ(WindowClass(display, icon.id), named[0]);

    ASSERT_EQ(Xdotool(display, {"mousemove", std::to_string(icon.x + icon.width / 2),
                                std::to_string(icon.y + icon.height / 2), "click", "1"}),
              0);
    unsigned viewer = 0;
    ASSERT_TRUE(WaitUntil([&] { return (viewer = ViewerWindow(display)) != 0; }));
    EXPECT_EQ(WindowClass(display, viewer), named[0]);
}

// The icon's own window follows Qt's scale: twice as many device pixels at scale 2, drawn for
// them, where at scale 1 each pixel of the 16 x 16 icon is a block of 2 x 2.
TEST_P(WindowManagerTest, FallbackIconIsDrawnForTheDevicePixels)
{
    struct Scale
    {
        const char* factor;
        int side;
        // Whether every block of this many pixels, each way, is of one colour.
        int blocks;
        bool uniform;
    };
    const Scale kScales[] = {
        {"1", 32, 2, true},
        {"2", 64, 4, false},
    };
    // The idle grey, 186 186 186.
    constexpr uint32_t kIdleTint = 0xBABABA;
    for (const Scale& scale : kScales) {
        SCOPED_TRACE(std::string("QT_SCALE_FACTOR=") + scale.factor);
        ViewerProcess viewer;
        ASSERT_TRUE(viewer.Start({"--port", Port()}, fConfig,
                                 {"DISPLAY=" + fServer.Display(), "QT_QPA_PLATFORM=xcb",
                                  "DBUS_SESSION_BUS_ADDRESS=" + fAddress,
                                  std::string("QT_SCALE_FACTOR=") + scale.factor}) &&
                    viewer.WaitForOutput("Listening\n"))
            << viewer.Errors();
        const ShownWindow icon = FallbackIcon(fServer.Display());
        ASSERT_NE(icon.id, 0u);
        EXPECT_EQ(icon.width, scale.side);
        EXPECT_EQ(icon.height, scale.side);
        std::vector<uint32_t> pixels;
        // Drawn once it is shown: the idle tint fills its corner, at every scale. Until it is
        // drawn the window shows its bare background.
        const bool drawn = WaitUntil([&] {
            pixels = WindowPixels(fServer.Display(), icon.id, icon.width, icon.height);
            return !pixels.empty() && pixels[0] == kIdleTint;
        });
        ASSERT_TRUE(drawn) << "the corner is " << std::hex << (pixels.empty() ? 0 : pixels[0]);
        bool uniform = true;
        for (int y = 0; y < icon.height; y++) {
            for (int x = 0; x < icon.width; x++) {
                const int block = (y / scale.blocks * scale.blocks) * icon.width +
                                  x / scale.blocks * scale.blocks;
                uniform = uniform && pixels[y * icon.width + x] == pixels[block];
            }
        }
        EXPECT_EQ(uniform, scale.uniform);
        EXPECT_EQ(viewer.Stop(SIGTERM), 0);
        ASSERT_TRUE(WaitUntil([&] { return !ShowsFallbackIcon(fServer.Display()); }));
    }
}

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerTest, testing::Values("xfwm4", "openbox"));

} // namespace
