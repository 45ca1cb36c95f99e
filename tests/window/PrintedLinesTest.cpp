// --print from the window: the status line counts the lines standard output did not take, and
// every other line reaches it once it is read again.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <regex>
#include <string>

#include <StringView.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";

} // namespace

class PrintedLinesTest : public WindowFixture
{
protected:
    void TearDown() override
    {
        CorvaneWindow::SetPrintEntries(CorvaneWindow::kPrintNothing);
        WindowFixture::TearDown();
        for (const int end : fPipe) {
            if (end >= 0)
                close(end);
        }
    }

    std::string Status() const
    {
        for (int32 index = 0; index < fWindow->CountChildren(); index++) {
            if (auto* line = dynamic_cast<BStringView*>(fWindow->ChildAt(index)))
                return line->Text();
        }
        return "<no status line>";
    }

    int fPipe[2] = {-1, -1};
};

TEST_F(PrintedLinesTest, TheStatusLineCountsTheLinesStandardOutputDidNotTake)
{
    ASSERT_EQ(pipe2(fPipe, O_CLOEXEC), 0);
    CorvaneWindow::SetPrintEntries(CorvaneWindow::kPrintLogLine, fPipe[1]);
    OpenWindow();

    // Nobody reads: the pipe and the printer's buffer take some thousands of lines.
    const int kEntries = 20000;
    for (int entry = 0; entry < kEntries; entry++)
        SendHit(kOutbound);
    static const std::regex notPrinted("  \xc2\xb7  Not printed ([0-9]+)  \xc2\xb7  ");
    std::smatch match;
    std::string status;
    ASSERT_TRUE(WaitUntil([&] {
        status = Status();
        return std::regex_search(status, match, notPrinted) &&
               status.find("Shown 20000 of 20000 rows") == 0;
    })) << status;
    const long long dropped = std::stoll(match[1]);
    EXPECT_GT(dropped, 0);
    EXPECT_LT(dropped, kEntries);

    // Read again, the pipe gets every line that was not counted.
    std::string taken;
    char buffer[65536];
    pollfd readable{fPipe[0], POLLIN, 0};
    while (static_cast<long long>(CountLines(taken)) + dropped < kEntries &&
           poll(&readable, 1, 5000) > 0) {
        const ssize_t got = read(fPipe[0], buffer, sizeof(buffer));
        if (got <= 0)
            break;
        taken.append(buffer, static_cast<size_t>(got));
    }
    EXPECT_EQ(static_cast<long long>(CountLines(taken)) + dropped, kEntries);
    EXPECT_EQ(
        taken.substr(0, taken.find('\n') + 1),
        "11/14 22:13:20\tOutbound\t192.168.1.20\t1080 (socks)\t198.51.100.9\t443 (https)\t\n");
    SendHit(kOutbound);
    EXPECT_TRUE(WaitUntil([&] {
        return Status().find("Not printed " + std::to_string(dropped)) != std::string::npos;
    })) << Status();
}
