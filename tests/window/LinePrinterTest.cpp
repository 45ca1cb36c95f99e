// The printer behind --print: whatever the reader does, printing never waits, every line that
// arrives is whole and in order, and every line that does not is counted.
#include "LinePrinter.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

struct Channel
{
    int reader = -1;
    int writer = -1;
};

// A pipe or, as the journal takes standard output, a stream socket.
Channel MakeChannel(bool socket)
{
    int ends[2];
    if (socket) {
        if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, ends) != 0)
            return {};
    } else if (pipe2(ends, O_CLOEXEC) != 0) {
        return {};
    }
    return {ends[0], ends[1]};
}

std::string Line(int number)
{
    // Lines of several lengths, so that the buffer's end falls anywhere in one.
    return "line " + std::to_string(number) + " " + std::string(number % 97, 'x') + "\n";
}

// What the reader can take now, waiting at most `timeout` for the first bytes.
std::string ReadAvailable(int reader, std::chrono::milliseconds timeout)
{
    std::string taken;
    pollfd readable{reader, POLLIN, 0};
    char buffer[65536];
    while (poll(&readable, 1, static_cast<int>(timeout.count())) > 0) {
        const ssize_t got = read(reader, buffer, sizeof(buffer));
        if (got <= 0)
            break;
        taken.append(buffer, static_cast<size_t>(got));
        timeout = 0ms;
    }
    return taken;
}

} // namespace

TEST(LinePrinterTest, AReaderThatStopsCostsOnlyTheLinesItDidNotTake)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "stream socket" : "pipe");
        const Channel channel = MakeChannel(socket);
        ASSERT_GE(channel.reader, 0);
        const int kLines = 60000;
        uint64 dropped = 0;
        {
            LinePrinter printer(channel.writer, 256 * 1024);
            // Nobody reads while the lines are printed: were a Print to wait, this would not end.
            const auto start = std::chrono::steady_clock::now();
            for (int number = 0; number < kLines; number++)
                printer.Print(Line(number));
            EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);
            EXPECT_GT(printer.CountDropped(), 0u);

            // The reader comes back: what was buffered arrives, nothing more is lost.
            std::string taken;
            const auto deadline = std::chrono::steady_clock::now() + 20s;
            while (CountLines(taken) + printer.CountDropped() < static_cast<size_t>(kLines) &&
                   std::chrono::steady_clock::now() < deadline)
                taken += ReadAvailable(channel.reader, 100ms);
            // And nothing after.
            taken += ReadAvailable(channel.reader, 100ms);
            dropped = printer.CountDropped();
            size_t lines = 0;
            int last = -1;
            for (size_t at = 0; at < taken.size();) {
                const size_t end = taken.find('\n', at);
                ASSERT_NE(end, std::string::npos) << "a line torn at its end";
                const std::string line = taken.substr(at, end + 1 - at);
                const int number = std::stoi(line.substr(5));
                ASSERT_GT(number, last);
                ASSERT_EQ(line, Line(number));
                last = number;
                lines++;
                at = end + 1;
            }
            EXPECT_EQ(lines + dropped, static_cast<size_t>(kLines));
        }
        close(channel.reader);
        close(channel.writer);
    }
}

TEST(LinePrinterTest, AReaderThatWentAwayEndsPrintingButNotTheProgram)
{
    for (const bool socket : {false, true}) {
        SCOPED_TRACE(socket ? "stream socket" : "pipe");
        const Channel channel = MakeChannel(socket);
        ASSERT_GE(channel.reader, 0);
        close(channel.reader);
        LinePrinter printer(channel.writer, 256 * 1024);
        // SIGPIPE's default would end this test's process here.
        for (int number = 0; number < 1000; number++)
            printer.Print(Line(number));
        EXPECT_TRUE(WaitUntil([&] { return printer.CountDropped() == 1000; }))
            << printer.CountDropped();
        close(channel.writer);
    }
}
