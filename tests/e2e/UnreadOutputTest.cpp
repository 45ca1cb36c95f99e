// --print into a pipe whose reader never reads, as when the journal stalls or a pipeline's next
// program stops: the log file and the list go on, the lines standard output does not take are
// counted, and the program still ends at once when asked to.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <regex>
#include <string>
#include <vector>

#include "ViewerProcess.h"

namespace {

// Reads what the pipe holds now, waiting at most `timeout` for the first bytes.
std::string ReadAvailable(int reader, std::chrono::milliseconds timeout)
{
    std::string taken;
    pollfd readable{reader, POLLIN, 0};
    if (poll(&readable, 1, static_cast<int>(timeout.count())) <= 0)
        return taken;
    char buffer[65536];
    for (ssize_t got; (got = read(reader, buffer, sizeof(buffer))) > 0;)
        taken.append(buffer, static_cast<size_t>(got));
    return taken;
}

// The count of the last "Lines not printed to standard output: N in all" on standard error, -1 when
// there is none.
long long LastNotPrinted(const std::string& errors)
{
    static const std::regex report("Lines not printed to standard output: ([0-9]+) in all");
    long long count = -1;
    for (auto match = std::sregex_iterator(errors.begin(), errors.end(), report);
         match != std::sregex_iterator(); ++match)
        count = std::stoll((*match)[1]);
    return count;
}

class UnreadOutputTest : public ViewerTest
{
};

} // namespace

TEST_F(UnreadOutputTest, EveryTrapIsLoggedTheLinesNotPrintedAreCountedAndSigtermEndsIt)
{
    const std::string fifo = fFolder / "stdout.fifo";
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    // Opened first, so that the program's open does not wait for a reader; read for the
    // Listening line only.
    const int reader = open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    ASSERT_GE(reader, 0);
    // The shell gives the program the pipe as its standard output and becomes it (exec).
    ASSERT_TRUE(fViewer.Start({"--port", Port(), "--print"}, fConfig, {"PIPE=" + fifo},
                              {"/bin/sh", "-c", "exec \"$@\" >\"$PIPE\"", "sh"}));
    const std::string listening = "Bound Port " + Port() + "... Listening\n";
    std::string printed;
    const auto deadline = std::chrono::steady_clock::now() + kPatience;
    while (printed.find(listening) == std::string::npos &&
           std::chrono::steady_clock::now() < deadline)
        printed += ReadAvailable(reader, 100ms);
    ASSERT_EQ(printed, listening) << fViewer.Errors();

    const size_t kTraps = 20000;
    ASSERT_EQ(SendTraps({"--count", std::to_string(kTraps), "127.0.0.1", Port()}), 0);
    const std::string logged = WaitForLines(fLog, kTraps);
    EXPECT_EQ(CountLines(logged), kTraps);
    // The pipe and the buffer hold far fewer: standard error says how many lines were lost.
    EXPECT_TRUE(WaitUntil([&] { return LastNotPrinted(fViewer.Errors()) > 0; }))
        << fViewer.Errors();

    const auto stopped = std::chrono::steady_clock::now();
    EXPECT_EQ(fViewer.Stop(SIGTERM, 10s), 0);
    EXPECT_LT(std::chrono::steady_clock::now() - stopped, 2s);

    // What reached the pipe are the first entries' lines, whole and in order; with the lines
    // counted as not printed they make every entry.
    printed.clear();
    for (std::string more; !(more = ReadAvailable(reader, 200ms)).empty();)
        printed += more;
    close(reader);
    const std::vector<std::string> lines = SplitLines(printed);
    const std::vector<std::string> loggedLines = SplitLines(logged);
    ASSERT_GT(lines.size(), 0u);
    EXPECT_EQ(printed.back(), '\n');
    for (size_t index = 0; index < lines.size() && index < loggedLines.size(); index++)
        ASSERT_EQ(lines[index], loggedLines[index]) << "line " << index;
    EXPECT_EQ(static_cast<long long>(lines.size()) + LastNotPrinted(fViewer.Errors()),
              static_cast<long long>(kTraps))
        << fViewer.Errors();
}
