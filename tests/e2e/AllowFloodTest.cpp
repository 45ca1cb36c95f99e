// A sender that is not allowed floods the program while the allowed router sends a burst: the
// router loses nothing, and the refused datagrams are counted apart from lost ones.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "ViewerProcess.h"

namespace {

constexpr int kRouterTraps = 20000;
// The router's burst: 20,000 traps in about two seconds.
constexpr auto kRouterPause = 100us;
// Threads that flood, each at about half a million datagrams a second.
constexpr int kFloodThreads = 4;

// Sends the same datagram to the port from a loopback address as fast as it can, until told
// to stop; counts what the system took.
class Flood
{
public:
    Flood(const char* from, int port, const std::string& datagram)
    {
        for (int i = 0; i < kFloodThreads; i++)
            fThreads.emplace_back([this, from, port, datagram] { _Send(from, port, datagram); });
    }

    ~Flood() { Stop(); }

    void Stop()
    {
        fRunning = false;
        for (std::thread& thread : fThreads) {
            if (thread.joinable())
                thread.join();
        }
    }

    long long Sent() const { return fSent.load(); }

private:
    void _Send(const char* from, int port, const std::string& datagram)
    {
        const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        sockaddr_in source = {};
        source.sin_family = AF_INET;
        inet_pton(AF_INET, from, &source.sin_addr);
        if (bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof(source)) != 0) {
            ADD_FAILURE() << "cannot send from " << from;
            close(fd);
            return;
        }
        sockaddr_in target = {};
        target.sin_family = AF_INET;
        target.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        target.sin_port = htons(static_cast<uint16_t>(port));
        long long sent = 0;
        while (fRunning) {
            if (sendto(fd, datagram.data(), datagram.size(), 0,
                       reinterpret_cast<sockaddr*>(&target), sizeof(target)) > 0)
                sent++;
        }
        fSent += sent;
        close(fd);
    }

    std::atomic<bool> fRunning{true};
    std::atomic<long long> fSent{0};
    std::vector<std::thread> fThreads;
};

class AllowFloodTest : public ViewerTest
{
};

} // namespace

TEST_F(AllowFloodTest, ARefusedFloodCostsTheAllowedRouterNothingAndIsCountedApart)
{
    ASSERT_TRUE(fViewer.StartListening(fPort, fConfig, {"--allow", "127.0.0.1"}))
        << fViewer.Errors();
    const CountersWatch counters(fPort);
    ASSERT_TRUE(counters.Found());

    Flood flood("127.0.0.2", fPort, RouterTrap("in 203.0.113.9 4444 192.168.1.5 23"));
    DatagramSender router("127.0.0.1", fPort);
    const std::string trap = RouterTrap("out 192.168.1.23 50412 203.0.113.34 443");
    for (int i = 0; i < kRouterTraps; i++) {
        ASSERT_TRUE(router.Send(trap));
        std::this_thread::sleep_for(kRouterPause);
    }
    flood.Stop();
    ASSERT_GT(flood.Sent(), kRouterTraps) << "the flood did not flood";

    const std::string log = WaitForLines(fLog, kRouterTraps);
    ASSERT_TRUE(WaitUntilTaken(fPort))
        << "queue: " << ReceiveQueue(fPort).queued << " bytes; " << fViewer.Errors();
    EXPECT_EQ(CountLines(ReadFile(fLog)), static_cast<size_t>(kRouterTraps));
    EXPECT_EQ(log.find("203.0.113.9"), std::string::npos) << "a refused trap was logged";
    EXPECT_EQ(counters.Dropped(), 0u) << fViewer.Errors();
    EXPECT_GT(counters.Refused(), 0u);
    EXPECT_LE(counters.Refused(), static_cast<uint64_t>(flood.Sent()));
    EXPECT_EQ(fViewer.Errors().find("dropped"), std::string::npos) << fViewer.Errors();
    std::printf("flood: %lld sent, %llu refused\n", flood.Sent(),
                static_cast<unsigned long long>(counters.Refused()));
}
