// The program whose port another one holds, on a desktop: its alert stays open until the user
// answers it, and the quit signals still end the program meanwhile.
#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>

#include "DesktopSupport.h"

namespace {

using namespace std::chrono_literals;

class BindAlertTest : public DesktopTest
{
};

TEST_F(BindAlertTest, AQuitSignalEndsTheProgramWhileItsAlertIsOpen)
{
    ViewerProcess holder;
    TestFolder holderFolder;
    ASSERT_TRUE(holder.StartListening(fPort, holderFolder / "config")) << holder.Errors();

    ASSERT_TRUE(fViewer.Start({"--port", Port()}, fConfig,
                              {"DISPLAY=" + fServer.Display(), "QT_QPA_PLATFORM=xcb",
                               "DBUS_SESSION_BUS_ADDRESS=" + fAddress}));
    ASSERT_TRUE(WaitUntil([&] {
        return Shows(fServer.Display(), [](const ShownWindow& window) {
            return window.name == "Error Binding SNMP port";
        });
    })) << fViewer.Errors();

    // The status of a port that could not be bound, as once the alert is answered.
    EXPECT_EQ(fViewer.Stop(SIGTERM, 3s), 1) << fViewer.Errors();
    EXPECT_EQ(holder.Stop(SIGTERM), 0);
}

} // namespace
