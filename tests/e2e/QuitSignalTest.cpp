// SIGTERM ends the program at once once nothing is left to write: the log file has the last
// entries and standard output has taken every printed line.

#include <gtest/gtest.h>

#include <signal.h>

#include <chrono>
#include <iostream>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

#include "ViewerProcess.h"

namespace {

struct QuitCase
{
    const char* name;
    std::vector<std::string> arguments;
    bool display;
    // What standard output holds once the trap is printed; empty when nothing is printed.
    const char* printed;
};

void PrintTo(const QuitCase& quit, std::ostream* stream)
{
    *stream << quit.name;
}

class QuitSignalTest : public ViewerTest, public testing::WithParamInterface<QuitCase>
{
};

TEST_P(QuitSignalTest, SigtermEndsTheProgramWithinASecond)
{
    const QuitCase& quit = GetParam();
    std::unique_ptr<XServer> server;
    std::vector<std::string> environment;
    if (quit.display) {
        server = std::make_unique<XServer>();
        ASSERT_FALSE(server->Display().empty()) << "Xvfb is in scripts/install-deps.sh";
        environment = {"DISPLAY=" + server->Display(), "QT_QPA_PLATFORM=xcb"};
    }
    std::vector<std::string> arguments = {"--port", Port()};
    arguments.insert(arguments.end(), quit.arguments.begin(), quit.arguments.end());
    ASSERT_TRUE(fViewer.Start(arguments, fConfig, environment));
    // With --print=json the program's own lines go to standard error.
    const std::string listening = "Bound Port " + Port() + "... Listening\n";
    ASSERT_TRUE(WaitUntil([&] {
        return (fViewer.Output() + fViewer.Errors()).find(listening) != std::string::npos;
    })) << fViewer.Errors();
    ASSERT_EQ(SendTraps({"127.0.0.1", Port(), "in 203.0.113.7 51515 192.168.1.20 443"}), 0);
    ASSERT_EQ(SplitLines(WaitForLines(fLog, 1)).size(), 1u);
    if (*quit.printed != '\0') {
        ASSERT_TRUE(fViewer.WaitForOutput(quit.printed)) << fViewer.Output();
    }

    const auto signalled = std::chrono::steady_clock::now();
    const int status = fViewer.Stop(SIGTERM, 1s);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(
        std::chrono::steady_clock::now() - signalled);
    EXPECT_EQ(status, 0) << "still running 1 s after SIGTERM\n" << fViewer.Errors();
    std::cout << quit.name << ": ended " << took.count() << " ms after SIGTERM" << std::endl;
}

INSTANTIATE_TEST_SUITE_P(
    Runs, QuitSignalTest,
    testing::Values(QuitCase{"Headless", {}, false, ""},
                    QuitCase{"HeadlessPrinting", {"--print"}, false, "\t443 (https)\t\n"},
                    QuitCase{"HeadlessPrintingJson", {"--print=json"}, false, "}\n"},
                    QuitCase{"OnADisplay", {}, true, ""},
                    QuitCase{"OnADisplayPrinting", {"--print"}, true, "\t443 (https)\t\n"}),
    [](const testing::TestParamInfo<QuitCase>& info) { return std::string(info.param.name); });

} // namespace
