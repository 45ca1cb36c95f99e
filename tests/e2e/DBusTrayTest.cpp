// The program on an X server whose only tray speaks D-Bus: a session bus of the test's own
// (dbus-daemon) and on it a minimal StatusNotifierWatcher and host (corvane-test-tray). No X11
// tray is there, so what the item does, it does over the bus.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "DesktopSupport.h"

namespace {

class DBusTrayTest : public DesktopTest
{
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
    const auto popUps = [&] { return ShowsMenu(fServer.Display()); };
    EXPECT_FALSE(popUps());
    tray.Say("context");
    EXPECT_TRUE(WaitUntil(popUps)) << tray.Output();
}

// A tray shows the tip's title in bold above its text: the program's name stands there once.
TEST_F(DBusTrayTest, TheTipNamesTheProgramOnceAsItsTitle)
{
    Talker tray;
    ASSERT_TRUE(StartTray(tray));
    ASSERT_TRUE(StartViewer()) << fViewer.Errors();
    ASSERT_NE(WaitForMenu(tray, 0), std::string::npos) << tray.Output();

    std::string tip;
    EXPECT_TRUE(WaitUntil([&] {
        const size_t from = tray.Output().size();
        tray.Say("tooltip");
        const size_t start = tray.WaitFor("tooltip ", from);
        const size_t end = start != std::string::npos ? tray.WaitFor("\n", start) : start;
        if (end == std::string::npos)
            return false;
        tip = tray.Output().substr(start, end - 1 - start);
        return tip.find("Listening on port " + Port()) != std::string::npos;
    })) << tray.Output();
    EXPECT_EQ(tip.rfind("Corvane Log Viewer|", 0), 0u) << tip;
    EXPECT_EQ(tip.find("Corvane Log Viewer", 1), std::string::npos) << tip;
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
