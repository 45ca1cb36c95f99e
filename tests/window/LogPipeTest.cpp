// A log file that is a pipe nobody empties: the window goes on listing every entry, losing only
// the lines that the pipe cannot take, and it never waits for the pipe.

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <future>
#include <string>

#include <MenuItem.h>

#include "WindowTestSupport.h"

namespace {

const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";
const std::string kOutboundLine =
    "11/14 22:13:20\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n";
constexpr int kEntries = 10000;

// Everything the reader can take from the pipe now.
std::string Drain(int reader)
{
    std::string taken;
    char buffer[65536];
    for (ssize_t got; (got = read(reader, buffer, sizeof(buffer))) > 0;)
        taken.append(buffer, static_cast<size_t>(got));
    return taken;
}

} // namespace

class LogPipeTest : public WindowFixture
{
};

TEST_F(LogPipeTest, EveryEntryBecomesARowAndNoWriteWaits)
{
    struct Case
    {
        const char* name;
        bool reader;
    };
    for (const Case& each : {Case{"no reader", false}, Case{"reader stopped", true}}) {
        SCOPED_TRACE(each.name);
        const std::string pipe = fFolder + "/" + (each.reader ? "read.pipe" : "unread.pipe");
        ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
        const int reader = each.reader ? open(pipe.c_str(), O_RDONLY | O_NONBLOCK) : -1;
        ASSERT_EQ(reader >= 0, each.reader);
        WriteLoggingSettings(fFolder + "/config", pipe);
        OpenWindow();
        ASSERT_TRUE(Item("File", "Enable Logging")->IsMarked());

        auto sendAll = std::async(std::launch::async, [this] {
            for (int entry = 0; entry < kEntries; entry++)
                SendHit(kOutbound);
        });
        const bool finished =
            sendAll.wait_for(std::chrono::seconds(60)) == std::future_status::ready;
        if (!finished) {
            // A write waits on the pipe: let it go so that the test can end.
            const int unblock = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
            while (sendAll.wait_for(std::chrono::milliseconds(10)) != std::future_status::ready)
                Drain(unblock);
            close(unblock);
        }
        ASSERT_TRUE(finished) << "the window waited for the pipe";
        EXPECT_EQ(Rows(), kEntries);
        EXPECT_EQ(Cell(kEntries - 1, 1), "Outbound");
        EXPECT_TRUE(Item("File", "Enable Logging")->IsMarked());

        if (each.reader) {
            // What went into the pipe is whole lines, as many as fitted; the rest was lost.
            const std::string taken = Drain(reader);
            ASSERT_EQ(taken.size() % kOutboundLine.size(), 0u);
            const size_t lines = taken.size() / kOutboundLine.size();
            EXPECT_GT(lines, 0u);
            EXPECT_LT(lines, static_cast<size_t>(kEntries));
            EXPECT_EQ(taken, [&] {
                std::string expected;
                for (size_t line = 0; line < lines; line++)
                    expected += kOutboundLine;
                return expected;
            }());
            // Once the reader reads again, the next entry's line reaches it.
            SendHit(kOutbound);
            EXPECT_EQ(Drain(reader), kOutboundLine);
            close(reader);
        }
        CloseWindow();
    }
}
