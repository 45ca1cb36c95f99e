// A flood of datagrams of every length and content, mixed with router traps, against the
// program a user runs: it must list and log every datagram of the log kind, once and in order,
// and still answer afterwards.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <ctime>
#include <random>
#include <string>
#include <vector>

#include "ViewerProcess.h"

namespace {

constexpr size_t kShortestLogDatagram = 75;
constexpr size_t kReceiveSize = 255;
constexpr size_t kLongestDatagram = 2000;

// Everything is counted, so nothing may be lost at the socket: the sender stays at most this
// many datagrams of the log kind ahead of the log. Even at the longest datagrams they take far
// less than the 4 MiB the program asks for its receive queue.
constexpr long long kMostAhead = 400;

// Without progress for this long the program counts as hung.
constexpr auto kStallLimit = 15s;

long long Setting(const char* name, long long fallback)
{
    const char* value = getenv(name);
    return value != nullptr && *value != '\0' ? std::strtoll(value, nullptr, 10) : fallback;
}

struct Expected
{
    long long line;
    std::string rest;
};

// Follows the growing log file: counts its lines and checks those of the router traps.
class LogFollower
{
public:
    explicit LogFollower(std::string path) : fPath(std::move(path)) {}
    ~LogFollower()
    {
        if (fDescriptor >= 0)
            close(fDescriptor);
    }

    void Expect(long long line, std::string rest) { fExpected.push_back({line, std::move(rest)}); }

    // Reads what was appended since the last call.
    void Poll()
    {
        if (fDescriptor < 0)
            fDescriptor = open(fPath.c_str(), O_RDONLY | O_CLOEXEC);
        if (fDescriptor < 0)
            return;
        char buffer[1 << 16];
        ssize_t count;
        while ((count = read(fDescriptor, buffer, sizeof(buffer))) > 0) {
            for (ssize_t index = 0; index < count; index++) {
                fLine += buffer[index];
                if (buffer[index] == '\n')
                    _Finish();
            }
        }
    }

    long long Lines() const { return fLines; }
    const std::vector<std::string>& Mismatches() const { return fMismatches; }

private:
    void _Finish()
    {
        if (fNext < fExpected.size() && fExpected[fNext].line == fLines) {
            const std::string& rest = fExpected[fNext].rest;
            const size_t tab = fLine.find('\t');
            if (tab == std::string::npos || !IsTimeColumn(fLine.substr(0, tab)) ||
                fLine.compare(tab + 1, std::string::npos, rest) != 0) {
                if (fMismatches.size() < 10)
                    fMismatches.push_back("line " + std::to_string(fLines) + ": " + fLine +
                                          " instead of <time>\t" + rest);
            }
            fNext++;
        }
        fLines++;
        fLine.clear();
    }

    std::string fPath;
    int fDescriptor = -1;
    std::string fLine;
    long long fLines = 0;
    std::vector<Expected> fExpected;
    size_t fNext = 0;
    std::vector<std::string> fMismatches;
};

struct Service
{
    int port;
    const char* column;
};

const Service kServices[] = {
    {80, "80 (http)"}, {443, "443 (https)"}, {25, "25 (smtp)"}, {53, "53"}, {8080, "8080"},
};

// A router entry and the log line after its time column.
std::pair<std::string, std::string> RouterEntry(std::mt19937_64& random)
{
    auto between = [&random](int low, int high) {
        return std::uniform_int_distribution<int>(low, high)(random);
    };
    const std::string local = "192.168.1." + std::to_string(between(2, 254));
    const std::string remote = "203.0.113." + std::to_string(between(1, 254));
    // No listed service lies in this range, so the port stays unlabelled.
    const std::string ephemeral = std::to_string(between(10000, 60000));
    const Service& service = kServices[between(0, std::size(kServices) - 1)];
    const std::string port = std::to_string(service.port);
    if (between(0, 1) == 0)
        return {"out " + local + " " + ephemeral + " " + remote + " " + port,
                "Outbound\t" + local + "\t" + ephemeral + "\t" + remote + "\t" + service.column +
                    "\t\n"};
    return {"in " + remote + " " + ephemeral + " " + local + " " + port,
            "Inbound\t" + remote + "\t" + ephemeral + "\t" + local + "\t" + service.column +
                "\t\n"};
}

// Random bytes of a random length. The part the program reads as text holds no line end, so
// that each entry's log line holds exactly one and the lines can be counted; past the bytes
// the program reads, line ends may stand anywhere.
std::string RandomDatagram(std::mt19937_64& random)
{
    const size_t length = std::uniform_int_distribution<size_t>(0, kLongestDatagram)(random);
    std::string datagram(length, '\0');
    for (size_t index = 0; index < length; index++) {
        char byte = static_cast<char>(random() & 0xff);
        if (byte == '\n' && index >= kShortestLogDatagram - 1 && index < kReceiveSize)
            byte = '\x8a';
        datagram[index] = byte;
    }
    return datagram;
}

} // namespace

// CORVANE_FLOOD_DATAGRAMS sets how many datagrams are sent (1,000,000 when unset),
// CORVANE_FLOOD_SEED the seed of the random datagrams (printed at the start).
TEST(FloodTest, EveryDatagramOfTheLogKindBecomesOneLineAndTheProgramStillAnswers)
{
    const long long total = Setting("CORVANE_FLOOD_DATAGRAMS", 1000000);
    const uint64_t seed =
        static_cast<uint64_t>(Setting("CORVANE_FLOOD_SEED", std::random_device{}()));
    std::cout << "flood of " << total << " datagrams, seed " << seed << std::endl;
    std::mt19937_64 random(seed);

    TestFolder folder;
    const std::string log = folder / "log.txt";
    WriteLoggingSettings(folder / "config", log);
    const int port = FreePort();
    ASSERT_NE(port, 0);
    ASSERT_EQ(RouterPrefix().size(), 74u);
    ViewerProcess viewer;
    ASSERT_TRUE(viewer.StartListening(port, folder / "config")) << viewer.Errors();

    LogFollower follower(log);
    DatagramSender sender("127.0.0.1", port);
    long long logKind = 0;
    auto lastProgress = std::chrono::steady_clock::now();
    long long lastLines = 0;
    // Waits until the log is at most `ahead` lines behind; false when it stopped growing.
    auto catchUp = [&](long long ahead) {
        for (;;) {
            follower.Poll();
            if (follower.Lines() != lastLines) {
                lastLines = follower.Lines();
                lastProgress = std::chrono::steady_clock::now();
            }
            if (logKind - follower.Lines() <= ahead)
                return true;
            if (std::chrono::steady_clock::now() - lastProgress > kStallLimit)
                return false;
            std::this_thread::sleep_for(200us);
        }
    };

    for (long long index = 0; index < total; index++) {
        std::string datagram;
        if (random() % 10 == 0) {
            auto [text, rest] = RouterEntry(random);
            follower.Expect(logKind, rest);
            datagram = RouterTrap(text);
        } else {
            datagram = RandomDatagram(random);
        }
        ASSERT_TRUE(sender.Send(datagram)) << "datagram " << index;
        if (datagram.size() >= kShortestLogDatagram)
            logKind++;
        if (logKind - follower.Lines() >= kMostAhead) {
            ASSERT_TRUE(catchUp(kMostAhead / 2))
                << "no new line for " << kStallLimit.count() << " s after datagram " << index
                << ": " << follower.Lines() << " lines of " << logKind
                << (viewer.Running()
                        ? ""
                        : "; the program has ended with status " +
                              std::to_string(viewer.WaitForExit()) + ":\n" + viewer.Errors())
                << "; dropped at the socket: " << ReceiveQueue(port).drops;
        }
    }

    // The last trap after the flood arrives too.
    follower.Expect(logKind, "Outbound\t192.168.1.2\t5000\t10.0.0.1\t80 (http)\t\n");
    ASSERT_TRUE(sender.Send(RouterTrap("out 192.168.1.2 5000 10.0.0.1 80")));
    logKind++;
    ASSERT_TRUE(catchUp(0)) << follower.Lines() << " lines of " << logKind
                            << "; dropped at the socket: " << ReceiveQueue(port).drops;
    ASSERT_TRUE(WaitUntilTaken(port));
    follower.Poll();

    EXPECT_EQ(ReceiveQueue(port).drops, 0) << "the sender outran the receive queue";
    EXPECT_EQ(follower.Lines(), logKind);
    EXPECT_TRUE(follower.Mismatches().empty()) << testing::PrintToString(follower.Mismatches());
    EXPECT_TRUE(viewer.Running());
    EXPECT_EQ(viewer.Stop(SIGTERM), 0) << viewer.Errors();
}
