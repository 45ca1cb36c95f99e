// The program headless as on a home server, where standard error goes to the journal: what any
// sender can make it print there.

#include <gtest/gtest.h>

#include <signal.h>

#include <filesystem>
#include <sstream>
#include <string>

#include "ViewerProcess.h"

TEST(HeadlessTest, AlertOptionsOnPrintNothingForTenThousandTraps)
{
    TestFolder folder;
    const int port = FreePort();
    ASSERT_NE(port, 0);
    const std::string log = folder / "log.txt";
    std::filesystem::create_directories(folder / "config");
    WriteFile(folder / "config/CorvaneLogSettings", "[Corvane Log Viewer 2.0]\n"
                                                    "Enable Loging=1\n"
                                                    "Enable Inbound Activation=1\n"
                                                    "Enable Outbound Activation=1\n"
                                                    "Enable Inbound Audio Alert=1\n"
                                                    "Enable Outbound Audio Alert=1\n"
                                                    "Log File=" +
                                                        log + "\n\n");
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.StartListening(port, folder / "config")) << viewer.Errors();

    // Random entries of both directions, as fast as the simulator sends them.
    const size_t kTraps = 10000;
    ASSERT_EQ(SendTraps({"--count", std::to_string(kTraps), "127.0.0.1", std::to_string(port)}), 0);
    EXPECT_EQ(CountLines(WaitForLines(log, kTraps)), kTraps);
    EXPECT_EQ(viewer.Stop(SIGTERM), 0);
    // The shipped rules' notices are lines on standard error, for the journal: the first new
    // device at once (the others of its burst within the next ten seconds, which the run does not
    // last), and a port scan were one found. Nothing else is said.
    std::istringstream errors(viewer.Errors());
    int notices = 0;
    for (std::string line; std::getline(errors, line);) {
        const bool notice = line.rfind("corvane-log-viewer: New device: ", 0) == 0 ||
                            line.rfind("corvane-log-viewer: Port scan: ", 0) == 0;
        EXPECT_TRUE(notice) << line;
        notices += notice ? 1 : 0;
    }
    EXPECT_LE(notices, 2);
}
