// The program's icon inside real X11 trays (trayer, tint2) under openbox, on an X server of
// the test's own, pressed as the tray passes the pointer's buttons on to it.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ostream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "DesktopSupport.h"

namespace {

struct Tray
{
    const char* name;
    std::vector<std::string> arguments;
    // A configuration file that the arguments name as CONFIG, empty for none.
    const char* configuration;
};

void PrintTo(const Tray& tray, std::ostream* out)
{
    *out << tray.name;
}

// tint2 with its tray alone, in the bottom right corner.
constexpr const char* kTint2Configuration = "panel_items = S\n"
                                            "panel_position = bottom right horizontal\n"
                                            "panel_size = 120 30\n"
                                            "systray_icon_size = 24\n";

class XEmbedTrayTest : public DesktopTest, public testing::WithParamInterface<Tray>
{
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        ASSERT_TRUE(StartOnDesktop(fWindowManager, {"openbox"}));
        ASSERT_TRUE(WaitUntil([this] { return WindowManagerRuns(fServer.Display(), 1); }))
            << "openbox is in install-deps.sh";
        std::vector<std::string> arguments = GetParam().arguments;
        if (GetParam().configuration != nullptr) {
            const std::string path = fFolder / "tray.conf";
            WriteFile(path, GetParam().configuration);
            for (std::string& argument : arguments) {
                if (argument == "CONFIG")
                    argument = path;
            }
        }
        ASSERT_TRUE(StartOnDesktop(fTray, arguments));
    }

    // Runs xdotool on the test's display; its standard output.
    std::string Xdotool(const std::vector<std::string>& arguments) const
    {
        std::string command = "DISPLAY=" + fServer.Display() + " xdotool";
        for (const std::string& argument : arguments)
            command += " '" + argument + "'";
        command += " 2>/dev/null";
        std::string output;
        FILE* pipe = popen(command.c_str(), "r");
        if (pipe == nullptr)
            return output;
        char buffer[512];
        size_t count;
        while ((count = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
            output.append(buffer, count);
        pclose(pipe);
        return output;
    }

    struct Place
    {
        int x = 0;
        int y = 0;
        int width = 0;
        int height = 0;
    };

    // The small window of the viewer's that the tray holds; width 0 while there is none.
    Place IconInTray() const
    {
        Place found;
        if (ShowsFallbackIcon(fServer.Display()))
            return found;
        const std::string windows = Xdotool({"search", "--pid", std::to_string(fViewer.Pid())});
        size_t begin = 0;
        while (begin < windows.size()) {
            const size_t end = windows.find('\n', begin);
            const std::string id = windows.substr(begin, end - begin);
            begin = end == std::string::npos ? windows.size() : end + 1;
            if (id.empty())
                continue;
            const std::string geometry = Xdotool({"getwindowgeometry", "--shell", id});
            Place place;
            for (const auto& [key, field] :
                 {std::pair{"X=", &place.x}, std::pair{"Y=", &place.y},
                  std::pair{"WIDTH=", &place.width}, std::pair{"HEIGHT=", &place.height}}) {
                const size_t at = geometry.find(std::string("\n") + key);
                if (at != std::string::npos)
                    *field = std::atoi(geometry.c_str() + at + 1 + strlen(key));
            }
            if (place.width > 0 && place.width <= 64 && place.height <= 64)
                found = place;
        }
        return found;
    }

    Talker fWindowManager;
    Talker fTray;
};

// A press of the secondary button alone opens the menu; both buttons pressed together, the
// second 1 ms or 30 ms after the first, bring the window forward and open no menu, whichever
// comes first.
TEST_P(XEmbedTrayTest, BothButtonsTogetherBringTheWindowAndOpenNoMenu)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    const std::string display = fServer.Display();
    Place icon;
    ASSERT_TRUE(WaitUntil([&] {
        icon = IconInTray();
        return icon.width > 0;
    })) << GetParam().name
        << " holds the icon";
    const std::string x = std::to_string(icon.x + icon.width / 2);
    const std::string y = std::to_string(icon.y + icon.height / 2);

    Xdotool({"mousemove", x, y, "click", "3"});
    EXPECT_TRUE(WaitUntil([&] { return ShowsMenu(display); })) << "the secondary button alone";
    Xdotool({"key", "Escape"});
    ASSERT_TRUE(WaitUntil([&] { return !ShowsMenu(display); }));
    EXPECT_FALSE(ShowsViewerWindow(display));

    const struct
    {
        const char* first;
        const char* second;
        // Seconds between the two presses, as xdotool sleeps.
        const char* gap;
    } kPresses[] = {
        {"3", "1", "0.001"},
        {"3", "1", "0.03"},
        {"1", "3", "0.001"},
        {"1", "3", "0.03"},
    };
    for (const auto& [first, second, gap] : kPresses) {
        SCOPED_TRACE(std::string("button ") + first + " first, the other " + gap + " s later");
        ASSERT_FALSE(ShowsViewerWindow(display));
        Xdotool({"mousemove", x, y, "mousedown", first, "sleep", gap, "mousedown", second});
        EXPECT_TRUE(WaitUntil([&] { return ShowsViewerWindow(display); }));
        // Long enough for a menu that a secondary click alone opens.
        std::this_thread::sleep_for(500ms);
        EXPECT_FALSE(ShowsMenu(display)) << "no menu opens";
        Xdotool({"mouseup", second, "mouseup", first, "key", "Escape"});
        const std::string viewer =
            Xdotool({"search", "--onlyvisible", "--name", "^Corvane Log Viewer$"});
        for (size_t begin = 0; begin < viewer.size();) {
            const size_t end = viewer.find('\n', begin);
            Xdotool({"windowminimize", viewer.substr(begin, end - begin)});
            begin = end == std::string::npos ? viewer.size() : end + 1;
        }
        EXPECT_TRUE(WaitUntil([&] { return !ShowsViewerWindow(display); }));
    }
}

// The tray goes, so that the icon moves to a window of its own, and then the X server goes too:
// the program goes on headless, as it says, and takes traps; it does not end.
TEST_P(XEmbedTrayTest, WhenTheTrayAndThenTheDisplayGoItGoesOnHeadless)
{
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_TRUE(WaitUntil([&] { return IconInTray().width > 0; })) << GetParam().name;
    fTray.Stop();
    ASSERT_TRUE(WaitUntil([&] { return ShowsFallbackIcon(fServer.Display()); }));
    fServer.Kill();
    EXPECT_TRUE(WaitUntil([&] {
        return fViewer.Errors().find("running headless") != std::string::npos;
    })) << fViewer.Errors();
    EXPECT_TRUE(fViewer.Running()) << fViewer.Errors();
}

INSTANTIATE_TEST_SUITE_P(
    Trays, XEmbedTrayTest,
    testing::Values(Tray{"trayer",
                         {"trayer", "--edge", "bottom", "--align", "right", "--widthtype",
                          "request", "--height", "24", "--transparent", "false"},
                         nullptr},
                    Tray{"tint2", {"tint2", "-c", "CONFIG"}, kTint2Configuration}),
    [](const testing::TestParamInfo<Tray>& info) { return std::string(info.param.name); });

} // namespace
