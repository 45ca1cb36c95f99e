// The program a user runs with its log file a pipe that nobody empties: it takes every trap,
// goes on listing, and still ends at once on SIGTERM.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "ViewerProcess.h"

namespace {

const char* kLastText = "out 10.1.1.1 4242 10.2.2.2 25";
const char* kLastRest = "Outbound\t10.1.1.1\t4242\t10.2.2.2\t25 (smtp)\t\n";

std::string Drain(int reader)
{
    std::string taken;
    char buffer[65536];
    for (ssize_t got; (got = read(reader, buffer, sizeof(buffer))) > 0;)
        taken.append(buffer, static_cast<size_t>(got));
    return taken;
}

} // namespace

TEST(LogPipeProgramTest, TakesEveryTrapAndEndsOnSigtermWithinTwoSeconds)
{
    struct Case
    {
        const char* name;
        bool readerFromTheStart;
    };
    for (const Case& each : {Case{"no reader", false}, Case{"reader stopped", true}}) {
        SCOPED_TRACE(each.name);
        TestFolder folder;
        const int port = FreePort();
        ASSERT_NE(port, 0);
        const std::string pipe = folder / "log.pipe";
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        int reader = each.readerFromTheStart ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        WriteLoggingSettings(folder / "config", pipe);
        ViewerProcess viewer;
        ASSERT_TRUE(viewer.StartListening(port, folder / "config")) << viewer.Errors();

        ASSERT_EQ(
            SendTraps({"--count", "10000", "--rate", "20000", "127.0.0.1", std::to_string(port)}),
            0);
        ASSERT_TRUE(WaitUntilTaken(port)) << "the traps were not taken";
        ASSERT_TRUE(viewer.Running()) << viewer.Errors();

        // Every trap before the last one was handled once the last one's line comes out of the
        // pipe: the window takes them in order.
        if (reader < 0)
            reader = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
        ASSERT_GE(reader, 0);
        std::string taken;
        const bool lastArrived = WaitUntil(
            [&] {
                taken += Drain(reader);
                if (taken.find(kLastRest) != std::string::npos)
                    return true;
                // Sent again until it comes through: while the pipe was full, it was lost.
                SendTraps({"127.0.0.1", std::to_string(port), kLastText});
                return false;
            },
            kPatience);
        close(reader);
        EXPECT_TRUE(lastArrived) << "the last trap's line never came out of the pipe";

        EXPECT_EQ(viewer.Stop(SIGTERM, std::chrono::seconds(2)), 0) << "it did not end in 2 s";
    }
}
