// The same trap, byte for byte, sent 50,000 times in a burst: each copy is a connection the
// router logged, so each becomes a line of its own. Nothing may take a copy waiting after a
// pulse for the one that waited before it.

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <string>
#include <thread>
#include <vector>

#include "TestSupport.h"
#include "ViewerProcess.h"

using namespace std::chrono_literals;

TEST(IdenticalTrapsTest, FiftyThousandCopiesOfOneTrapInABurstAllBecomeLines)
{
    constexpr int kCopies = 50000;
    // The rate at which identical traps were seen lost; the socket's buffer keeps up with it.
    constexpr int kPerSecond = 40000;
    TestFolder folder;
    const std::string log = folder / "log.txt";
    WriteLoggingSettings(folder / "config", log);
    const int port = FreePort();
    ASSERT_NE(port, 0);
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.StartListening(port, folder / "config")) << viewer.Errors();

    DatagramSender sender("127.0.0.1", port);
    const std::string trap = RouterTrap("in 203.0.113.9 51234 192.168.1.23 80");
    const auto start = std::chrono::steady_clock::now();
    for (int copy = 0; copy < kCopies; copy++) {
        if (copy % 100 == 0)
            std::this_thread::sleep_until(start + copy * 1000000us / kPerSecond);
        ASSERT_TRUE(sender.Send(trap)) << "copy " << copy;
    }
    ASSERT_TRUE(WaitUntilTaken(port, 120s)) << viewer.Errors();

    const std::vector<std::string> lines = ReadLines(log);
    EXPECT_EQ(lines.size(), static_cast<size_t>(kCopies))
        << "dropped at the socket: " << ReceiveQueue(port).drops;
    for (size_t i = 0; i < lines.size(); i++) {
        ASSERT_EQ(lines[i].substr(lines[i].find('\t')),
                  "\tInbound\t203.0.113.9\t51234\t192.168.1.23\t80 (http)\t")
            << "line " << i;
    }
    EXPECT_EQ(ReceiveQueue(port).drops, 0);
    EXPECT_EQ(viewer.Stop(SIGTERM), 0) << viewer.Errors();
}
