// --print: each entry's log line on standard output as it comes, and nothing more there.

#include <gtest/gtest.h>

#include <signal.h>

#include <ctime>
#include <string>
#include <vector>

#include "ViewerProcess.h"

namespace {

struct Trap
{
    const char* text;
    // The line after its time column; an entry too short to decode has no time either.
    const char* rest;
};

const Trap kTraps[] = {
    {"out 192.168.1.2 5000 10.0.0.1 80", "Outbound\t192.168.1.2\t5000\t10.0.0.1\t80 (http)\t\n"},
    {"in 203.0.113.7 51515 192.168.1.20 443",
     "Inbound\t203.0.113.7\t51515\t192.168.1.20\t443 (https)\t\n"},
    {"out 2001:db8::5 1080 2001:db8::9 162",
     "Outbound\t2001:db8::5\t1080 (socks)\t2001:db8::9\t162 (snmp-trap)\t\n"},
    {"out a  b c d", "Outbound\ta\t\tb\tc d\t\n"},
    // A sender's control characters reach standard output only in their visible form.
    {"out 10.0.0.5\r\x1b[2J 1080 10.0.0.9 80",
     "Outbound\t10.0.0.5#015#033[2J\t1080 (socks)\t10.0.0.9\t80 (http)\t\n"},
    {"in a\tb 1 x\xe2\x80\xa8y 2", "Inbound\ta#011b\t1\tx#342#200#250y\t2\t\n"},
    {"too short", nullptr},
};

class PrintTest : public ViewerTest
{
protected:
    std::string Listening() const { return "Bound Port " + Port() + "... Listening\n"; }
};

} // namespace

TEST_F(PrintTest, EachEntrysLogLineAppearsAsItArrives)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig, {"--print"})) << fViewer.Errors();

    const time_t before = ArrivalClockNow();
    std::string printed = Listening();
    for (const Trap& trap : kTraps) {
        ASSERT_EQ(SendTraps({"127.0.0.1", Port(), trap.text}), 0);
        // Each line is there while the program runs on: written out at once, not buffered.
        const size_t lines = CountLines(printed) + 1;
        const auto deadline = std::chrono::steady_clock::now() + kPatience;
        while (CountLines(printed = fViewer.Output()) < lines &&
               std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(2ms);
        ASSERT_EQ(CountLines(printed), lines) << trap.text << " was not printed:\n" << printed;
    }
    const time_t after = ArrivalClockNow();

    const std::vector<std::string> lines = SplitLines(printed);
    ASSERT_EQ(lines.size(), std::size(kTraps) + 1);
    EXPECT_EQ(lines[0], Listening());
    for (size_t index = 0; index < std::size(kTraps); index++) {
        const Trap& trap = kTraps[index];
        const std::string& line = lines[index + 1];
        if (trap.rest == nullptr)
            EXPECT_EQ(line, "\t\t\t\t\t\t\n") << trap.text;
        else
            EXPECT_TRUE(IsLogLine(line, trap.rest, before, after)) << trap.text << " gave " << line;
    }
    // Exactly the lines of the log file, byte for byte.
    EXPECT_EQ(Listening() + WaitForLines(fLog, std::size(kTraps)), printed);
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(fViewer.Output(), printed);
}

TEST_F(PrintTest, WithoutItStandardOutputHoldsOnlyTheListeningLine)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig)) << fViewer.Errors();
    std::vector<std::string> arguments{"127.0.0.1", Port()};
    for (const Trap& trap : kTraps)
        arguments.push_back(trap.text);
    ASSERT_EQ(SendTraps(arguments), 0);
    EXPECT_EQ(CountLines(WaitForLines(fLog, std::size(kTraps))), std::size(kTraps));
    ASSERT_TRUE(WaitUntilTaken(fPort));
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
    EXPECT_EQ(fViewer.Output(), Listening());
}

TEST_F(PrintTest, PrintsWithLoggingOff)
{
    // The service as installed: no settings file, so no log file; the journal gets the entries.
    const std::string emptyConfig = fFolder / "empty-config";
    ASSERT_TRUE(fViewer.StartListening(fPort, emptyConfig, {"--print"})) << fViewer.Errors();
    const time_t before = ArrivalClockNow();
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), kTraps[0].text}), 0);
    ASSERT_TRUE(fViewer.WaitForOutput(kTraps[0].rest)) << fViewer.Output();
    const time_t after = ArrivalClockNow();
    const std::vector<std::string> lines = SplitLines(fViewer.Output());
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_TRUE(IsLogLine(lines[1], kTraps[0].rest, before, after)) << lines[1];
    EXPECT_EQ(fViewer.Stop(SIGTERM), 0);
}
