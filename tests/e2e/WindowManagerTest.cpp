// The program under real window managers on an X server of the test's own, with no tray: what
// the window manager makes of the windows, and of the clicks on the icon's own window.
#include <gtest/gtest.h>

#include <string>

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

INSTANTIATE_TEST_SUITE_P(Desktops, WindowManagerTest, testing::Values("xfwm4", "openbox"));

} // namespace
