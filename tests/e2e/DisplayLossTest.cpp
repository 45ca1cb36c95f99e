// The X server the program shows on dies under it: the program goes on headless, in the same
// process, and logs the traps sent after.

#include <gtest/gtest.h>

#include <signal.h>

#include <memory>
#include <string>

#include "ViewerProcess.h"

class DisplayLossTest : public ViewerTest
{
};

TEST_F(DisplayLossTest, TrapsSentAfterTheXServerDiedAreLogged)
{
    auto server = std::make_unique<XServer>();
    ASSERT_FALSE(server->Display().empty()) << "Xvfb is in scripts/install-deps.sh";
    const std::string display = server->Display();
    ASSERT_TRUE(
        fViewer.Start({"--port", Port()}, fConfig, {"DISPLAY=" + display, "QT_QPA_PLATFORM=xcb"}));
    const std::string listening = "Bound Port " + Port() + "... Listening\n";
    ASSERT_TRUE(fViewer.WaitForOutput(listening)) << fViewer.Errors();
    const pid_t pid = fViewer.Pid();
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), "out 10.0.0.5 1080 10.0.0.9 80"}), 0);
    ASSERT_EQ(CountLines(WaitForLines(fLog, 1)), 1u);

    // As a crash would end it; the program notices at its next look at the connection.
    server->Kill();
    const std::string told =
        "the display went away (DISPLAY=\"" + display + "\"); running headless";
    EXPECT_TRUE(WaitUntil([&] { return fViewer.Errors().find(told) != std::string::npos; }))
        << fViewer.Errors();
    // Started again, headless, as the same process: its environment has no display any more.
    // Then its socket is on the port.
    EXPECT_TRUE(WaitUntil([&] {
        const std::string environment = ReadFile("/proc/" + std::to_string(pid) + "/environ");
        return !environment.empty() && environment.find("DISPLAY=") == std::string::npos;
    }));
    EXPECT_TRUE(WaitUntil([&] { return ReceiveQueue(fPort).found; }));
    EXPECT_TRUE(fViewer.Running());
    EXPECT_EQ(fViewer.Pid(), pid);

    for (int trap = 0; trap < 100; trap++)
        ASSERT_EQ(
            SendTraps({"127.0.0.1", Port(), "in 10.0.0.9 443 10.0.0.5 " + std::to_string(trap)}),
            0);
    const std::vector<std::string> lines = SplitLines(WaitForLines(fLog, 101));
    ASSERT_EQ(lines.size(), 101u);
    EXPECT_NE(lines.back().find("\t10.0.0.5\t99\t"), std::string::npos) << lines.back();
    // Standard output told of the listening once, for the whole run.
    const std::string output = fViewer.Output();
    EXPECT_NE(output.find(listening), std::string::npos) << output;
    EXPECT_EQ(output.find(listening), output.rfind(listening)) << output;
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0) << fViewer.Errors();
    // One line says it; Qt's own is left out.
    EXPECT_EQ(fViewer.Errors().find("X11 connection broke"), std::string::npos) << fViewer.Errors();
}
