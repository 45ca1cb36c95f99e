// The program on Wayland: sway run headless by a user of its own (it is no program for root),
// with the test's D-Bus tray on a session bus of the test's own. The viewer's windows are seen
// as sway's tree of views shows them.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "DesktopSupport.h"

namespace {

// A user id that no other program here runs under.
constexpr uid_t kCompositorUser = 61234;

struct View
{
    long id = 0;
    int width = 0;
    bool visible = false;
    bool focused = false;
};

// The text between the key and the next comma or brace, after the last occurrence of the key
// before the place.
std::string ValueBefore(const std::string& tree, const std::string& key, size_t place)
{
    const size_t at = tree.rfind("\"" + key + "\": ", place);
    if (at == std::string::npos)
        return std::string();
    const size_t begin = at + key.size() + 4;
    return tree.substr(begin, tree.find_first_of(",}\n", begin) - begin);
}

class WaylandTest : public DesktopTest
{
protected:
    void SetUp() override
    {
        DesktopTest::SetUp();
        char folder[] = "/tmp/corvane-sway-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        fRuntime = folder;
        ASSERT_EQ(chown(folder, kCompositorUser, kCompositorUser), 0);
        const std::string config = fRuntime + "/config";
        WriteFile(config, "output HEADLESS-1 resolution 1024x768\n");
        chmod(config.c_str(), 0644);
        const std::string user = std::to_string(kCompositorUser);
        ASSERT_TRUE(fCompositor.Start(
            {"setpriv", "--reuid=" + user, "--regid=" + user, "--clear-groups", "env", "-i",
             "XDG_RUNTIME_DIR=" + fRuntime, "HOME=" + fRuntime, "WLR_BACKENDS=headless",
             "WLR_LIBINPUT_NO_DEVICES=1", "WLR_RENDERER=pixman", "sway", "-c", config}));
        ASSERT_TRUE(WaitUntil([this] { return !_Socket("sway-ipc.").empty(); }))
            << "sway is in scripts/install-deps.sh";
        ASSERT_TRUE(WaitUntil([this] { return !_Socket("wayland-").empty(); }));
    }

    void TearDown() override
    {
        fViewer.Stop(SIGTERM);
        fCompositor.Stop();
        std::filesystem::remove_all(fRuntime);
    }

    bool StartViewerOnWayland()
    {
        return fViewer.Start({"--port", Port()}, fConfig,
                             {"WAYLAND_DISPLAY=" + fRuntime + "/" + _Socket("wayland-"),
                              "QT_QPA_PLATFORM=wayland", "DBUS_SESSION_BUS_ADDRESS=" + fAddress}) &&
               fViewer.WaitForOutput("Listening\n");
    }

    // The views of the program's windows that are wider than the tray's icon.
    std::vector<View> ViewerViews()
    {
        Talker ask;
        std::vector<View> views;
        if (!ask.Start(
                {"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc."), "-t", "get_tree"}) ||
            ask.WaitFor("\n}\n") == std::string::npos)
            return views;
        const std::string tree = ask.Output();
        const std::string appId = "\"app_id\": \"net.mossgrave.CorvaneLogViewer\"";
        for (size_t at = tree.find(appId); at != std::string::npos; at = tree.find(appId, at + 1)) {
            View view;
            view.id = std::atol(ValueBefore(tree, "id", at).c_str());
            const size_t geometry = tree.rfind("\"geometry\": {", at);
            view.width = std::atoi(ValueBefore(tree, "width", tree.find('}', geometry)).c_str());
            view.focused = ValueBefore(tree, "focused", geometry) == "true";
            const size_t visible = tree.find("\"visible\": ", at);
            view.visible = tree.compare(visible + 11, 4, "true") == 0;
            if (view.width > 64)
                views.push_back(view);
        }
        return views;
    }

    bool ViewerShownAndFocused()
    {
        const std::vector<View> views = ViewerViews();
        return views.size() == 1 && views[0].visible && views[0].focused;
    }

    std::string _Socket(const std::string& prefix) const
    {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(fRuntime, error)) {
            const std::string name = entry.path().filename();
            if (name.rfind(prefix, 0) == 0 && name.find(".lock") == std::string::npos)
                return name;
        }
        return std::string();
    }

    std::string fRuntime;
    Talker fCompositor;
};

TEST_F(WaylandTest, StartsHiddenCloseHidesAndTheTrayBringsItForward)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewerOnWayland()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();
    EXPECT_TRUE(ViewerViews().empty()) << "the window starts unmapped";

    // Rows arrive while it is hidden.
    ASSERT_EQ(SendTraps({"--count", "20", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, 20)), 20u);

    for (int round = 0; round < 2; round++) {
        SCOPED_TRACE(round);
        tray.Say("activate");
        ASSERT_TRUE(WaitUntil([this] { return ViewerShownAndFocused(); }))
            << "a click on the tray brings the window";
        const long id = ViewerViews().front().id;
        // The close box, as sway's kill sends it.
        Talker close;
        ASSERT_TRUE(close.Start({"swaymsg", "-s", fRuntime + "/" + _Socket("sway-ipc."),
                                 "[con_id=" + std::to_string(id) + "]", "kill"}));
        EXPECT_TRUE(WaitUntil([this] { return ViewerViews().empty(); }))
            << "the close box unmaps the window";
        EXPECT_TRUE(fViewer.Running());
    }
    ASSERT_EQ(SendTraps({"--count", "20", "127.0.0.1", Port()}), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, 40)), 40u);
}

} // namespace
