#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sock_diag.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include <NetEndpoint.h>

#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr size_t kReceiveSize = 255;

// A plain UDP socket on a loopback address that sends to the endpoint under test.
class Sender
{
public:
    explicit Sender(int family)
        : fFamily(family), fSocket(socket(family, SOCK_DGRAM | SOCK_CLOEXEC, 0))
    {
    }

    // Sends from this IPv4 address of the loopback network (127.0.0.2: another host to us).
    explicit Sender(const char* from) : Sender(AF_INET)
    {
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        inet_pton(AF_INET, from, &address.sin_addr);
        if (bind(fSocket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) != 0)
            ADD_FAILURE() << "cannot send from " << from;
    }

    ~Sender()
    {
        if (fSocket >= 0)
            close(fSocket);
    }

    bool Send(int port, const std::string& bytes) const
    {
        return Send(port, bytes.data(), bytes.size());
    }

    bool Send(int port, const char* bytes, size_t size) const
    {
        sockaddr_storage address = {};
        socklen_t length;
        if (fFamily == AF_INET6) {
            auto* address6 = reinterpret_cast<sockaddr_in6*>(&address);
            address6->sin6_family = AF_INET6;
            address6->sin6_addr = in6addr_loopback;
            address6->sin6_port = htons(static_cast<uint16_t>(port));
            length = sizeof(*address6);
        } else {
            auto* address4 = reinterpret_cast<sockaddr_in*>(&address);
            address4->sin_family = AF_INET;
            address4->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
            address4->sin_port = htons(static_cast<uint16_t>(port));
            length = sizeof(*address4);
        }
        return sendto(fSocket, bytes, size, 0, reinterpret_cast<sockaddr*>(&address), length) ==
               static_cast<ssize_t>(size);
    }

private:
    int fFamily;
    int fSocket;
};

// Waits until Receive has something to give: the endpoint's readiness, not its socket, which
// the endpoint's own thread empties.
bool WaitForDatagram(const BNetEndpoint& endpoint)
{
    pollfd watch = {endpoint._ReadinessDescriptor(), POLLIN, 0};
    return poll(&watch, 1, 10000) == 1;
}

// Receives the next datagram that Receive lets through, waiting for its arrival.
std::string ReceiveNext(BNetEndpoint& endpoint)
{
    char buffer[kReceiveSize];
    for (int attempt = 0; attempt < 100; attempt++) {
        if (!WaitForDatagram(endpoint))
            break;
        int32 received = endpoint.Receive(buffer, sizeof(buffer));
        if (received > 0)
            return std::string(buffer, static_cast<size_t>(received));
    }
    ADD_FAILURE() << "no datagram came through";
    return std::string();
}

std::string Pattern(size_t length)
{
    std::string bytes(length, '\0');
    for (size_t i = 0; i < length; i++)
        bytes[i] = static_cast<char>('A' + i % 26);
    return bytes;
}

bool WaitFor(const std::function<bool()>& condition)
{
    const auto deadline = std::chrono::steady_clock::now() + 20s;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(1ms);
    }
    return true;
}

bool Readable(int descriptor)
{
    pollfd watch = {descriptor, POLLIN, 0};
    return poll(&watch, 1, 0) == 1;
}

// A figure in bytes from the process's status (VmRSS, VmHWM); 0 when it cannot be read.
long MemoryFigure(const std::string& name)
{
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.rfind(name + ":", 0) == 0)
            return std::stol(line.substr(name.size() + 1)) * 1024;
    }
    return 0;
}

// The memory that the datagrams waiting in the endpoint's socket take, as the system counts it.
uint32 SocketMemory(const BNetEndpoint& endpoint)
{
    uint32 memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    getsockopt(endpoint._Socket(), SOL_SOCKET, SO_MEMINFO, memory, &length);
    return memory[SK_MEMINFO_RMEM_ALLOC];
}

// The datagrams that the system dropped at the endpoint's socket since it was made.
uint32 SocketDrops(const BNetEndpoint& endpoint)
{
    uint32 memory[SK_MEMINFO_VARS] = {};
    socklen_t length = sizeof(memory);
    getsockopt(endpoint._Socket(), SOL_SOCKET, SO_MEMINFO, memory, &length);
    return memory[SK_MEMINFO_DROPS];
}

bigtime_t RealTime()
{
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Standard error of the process goes to a file while this lives.
class StandardError
{
public:
    StandardError() : fPath(fFolder / "stderr")
    {
        std::fflush(stderr);
        fSaved = dup(2);
        const int file = open(fPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        dup2(file, 2);
        close(file);
    }

    ~StandardError()
    {
        std::fflush(stderr);
        dup2(fSaved, 2);
        close(fSaved);
    }

    std::string Text() const { return ReadFile(fPath); }

    // The datagrams that the drop reports told of, and the total the last one gave.
    std::pair<unsigned long long, unsigned long long> ToldDrops() const
    {
        const std::string text = Text();
        const std::regex report(R"((\d+) datagrams dropped .*, (\d+) in all)");
        unsigned long long told = 0;
        unsigned long long total = 0;
        for (auto it = std::sregex_iterator(text.begin(), text.end(), report);
             it != std::sregex_iterator(); ++it) {
            told += std::stoull((*it)[1]);
            total = std::stoull((*it)[2]);
        }
        return {told, total};
    }

private:
    TestFolder fFolder;
    std::string fPath;
    int fSaved;
};

// Installs the fault seam for the test and takes it away at the end.
class Faults
{
public:
    Faults(std::function<int(BNetEndpoint*)> receive, std::function<int(BNetEndpoint*, int)> bind)
    {
        BPrivate::SetEndpointFaults(std::move(receive), std::move(bind));
    }
    ~Faults() { BPrivate::SetEndpointFaults(nullptr, nullptr); }
};

class NetEndpointTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_EQ(fEndpoint.InitCheck(), B_OK);
        ASSERT_EQ(fEndpoint.Bind(0), B_OK);
        fPort = fEndpoint._Port();
        ASSERT_GT(fPort, 0);
    }

    BNetEndpoint fEndpoint{SOCK_DGRAM};
    int fPort = 0;
};

} // namespace

TEST_F(NetEndpointTest, ReceivesOneDatagramAtATimeCutToTheSizeAsked)
{
    Sender sender(AF_INET);
    struct Case
    {
        size_t sent;
        int32 received;
    };
    const Case cases[] = {{74, 74}, {75, 75}, {300, 255}, {255, 255}, {1, 1}};
    for (const Case& c : cases) {
        ASSERT_TRUE(sender.Send(fPort, Pattern(c.sent)));
        ASSERT_TRUE(WaitForDatagram(fEndpoint));
        char buffer[kReceiveSize + 1];
        buffer[kReceiveSize] = '#';
        int32 received = fEndpoint.Receive(buffer, kReceiveSize);
        ASSERT_EQ(received, c.received) << c.sent << " bytes sent";
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(received)),
                  Pattern(c.sent).substr(0, kReceiveSize));
        EXPECT_EQ(buffer[kReceiveSize], '#');
        // The rest of a longer datagram is gone, not left for the next receive.
        EXPECT_EQ(fEndpoint.Receive(buffer, kReceiveSize), 0);
    }

    // An empty datagram carries nothing: the next receive takes the one after it.
    ASSERT_TRUE(sender.Send(fPort, ""));
    ASSERT_TRUE(sender.Send(fPort, "after the empty one"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "after the empty one");
}

// Of each datagram the queue keeps the bytes a trap's reader can use; the length it came with
// stays known.
TEST_F(NetEndpointTest, KeepsTheBytesAReaderCanUseAndTheWholeLength)
{
    constexpr size_t kKept = BNetEndpoint::kKeptBytes;
    Sender sender(AF_INET);
    for (const size_t length : {size_t(1), size_t(74), size_t(75), size_t(255), size_t(256),
                                kKept - 1, kKept, kKept + 1, size_t(1000), size_t(65507)}) {
        ASSERT_TRUE(sender.Send(fPort, Pattern(length)));
        ASSERT_TRUE(WaitForDatagram(fEndpoint));
        char buffer[kKept + 100];
        const int32 received = fEndpoint.Receive(buffer, sizeof(buffer));
        ASSERT_EQ(received, static_cast<int32>(std::min(length, kKept))) << length << " bytes";
        EXPECT_EQ(std::string(buffer, static_cast<size_t>(received)),
                  Pattern(length).substr(0, kKept));
        EXPECT_EQ(fEndpoint._ReceivedLength(), length);
    }
}

// A reader that takes nothing while datagrams of every length up to the largest come: the
// queue holds all of them in a budget made for as many small traps, and the process's memory
// grows by little more than that.
TEST_F(NetEndpointTest, DatagramsOfEveryLengthFitInTheBudgetOfAsManySmallOnes)
{
    constexpr size_t kLargest = 65507;
    constexpr size_t kBudget = kLargest * (16 + BNetEndpoint::kKeptBytes);
    fEndpoint._SetQueueBudget(kBudget);
    // The peak resident memory starts again from what the process holds now.
    WriteFile("/proc/self/clear_refs", "5");
    const long before = MemoryFigure("VmHWM");
    ASSERT_GT(before, 0);

    Sender sender(AF_INET);
    const std::string bytes = Pattern(kLargest);
    for (size_t length = 1; length <= kLargest; length++) {
        // The socket's buffer holds about sixty of the largest: the sender waits for the
        // receiver rather than overflow it.
        if (length % 16 == 0) {
            ASSERT_TRUE(WaitFor([&] { return SocketMemory(fEndpoint) < 1024 * 1024; }));
        }
        ASSERT_TRUE(sender.Send(fPort, bytes.data(), length));
    }
    ASSERT_TRUE(WaitFor([&] { return ReceiveQueue(fPort).queued == 0; }));
    const long grown = MemoryFigure("VmHWM") - before;
    EXPECT_EQ(fEndpoint._DroppedCount(), 0u);
    // A sanitizer's shadow memory grows with every page any thread touches.
    if (!kSanitizerAllocator) {
        EXPECT_LT(grown, static_cast<long>(kBudget) + 8 * 1024 * 1024)
            << "the queue held more than the bytes it keeps";
    }

    char buffer[BNetEndpoint::kKeptBytes];
    for (size_t length = 1; length <= kLargest; length++) {
        const int32 received = fEndpoint.Receive(buffer, sizeof(buffer));
        ASSERT_EQ(received, static_cast<int32>(std::min(length, sizeof(buffer))));
        ASSERT_EQ(fEndpoint._ReceivedLength(), length);
    }
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);
}

TEST_F(NetEndpointTest, ReturnsZeroAtOnceWhenNothingWaits)
{
    char buffer[kReceiveSize];
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);
}

TEST_F(NetEndpointTest, ListenSucceedsForDatagrams)
{
    EXPECT_EQ(fEndpoint.Listen(5), 0);
}

TEST_F(NetEndpointTest, TakesIpv4AndIpv6SendersAlike)
{
    Sender sender4(AF_INET);
    Sender sender6(AF_INET6);
    ASSERT_TRUE(sender4.Send(fPort, "from IPv4"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "from IPv4");
    ASSERT_TRUE(sender6.Send(fPort, "from IPv6"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "from IPv6");
}

TEST_F(NetEndpointTest, APortAlreadyTakenCannotBeBound)
{
    BNetEndpoint second(SOCK_DGRAM);
    EXPECT_EQ(second.Bind(fPort), B_ERROR);

    // Held by another program on IPv4 alone.
    fEndpoint.Close();
    int other = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    int on = 1;
    setsockopt(other, SOL_SOCKET, SO_REUSEADDR, &on, sizeof(on));
    sockaddr_in address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_ANY);
    address.sin_port = htons(static_cast<uint16_t>(fPort));
    ASSERT_EQ(bind(other, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);
    EXPECT_EQ(second.Bind(fPort), B_ERROR);
    close(other);
    EXPECT_EQ(second.Bind(fPort), B_OK);
}

TEST_F(NetEndpointTest, CloseThenBindAgainReceivesOnTheSamePort)
{
    char buffer[kReceiveSize];
    fEndpoint.Close();
    EXPECT_EQ(fEndpoint._Socket(), -1);
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), -1);

    ASSERT_EQ(fEndpoint.Bind(fPort), B_OK);
    EXPECT_EQ(fEndpoint._Port(), fPort);
    Sender sender(AF_INET6);
    ASSERT_TRUE(sender.Send(fPort, "again"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "again");
}

TEST_F(NetEndpointTest, AllowedSendersDropEveryoneElse)
{
    EXPECT_EQ(fEndpoint._AddAllowedSender("not an address"), B_BAD_VALUE);
    EXPECT_EQ(fEndpoint._AddAllowedSender(nullptr), B_BAD_VALUE);
    ASSERT_EQ(fEndpoint._AddAllowedSender("127.0.0.1"), B_OK);
    Sender sender4(AF_INET);
    Sender sender6(AF_INET6);

    ASSERT_TRUE(sender6.Send(fPort, "dropped: IPv6 loopback is not allowed"));
    ASSERT_TRUE(sender4.Send(fPort, "allowed 1"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "allowed 1");

    fEndpoint._ClearAllowedSenders();
    ASSERT_EQ(fEndpoint._AddAllowedSender("[::1]"), B_OK);
    ASSERT_TRUE(sender4.Send(fPort, "dropped: IPv4 loopback is not allowed"));
    ASSERT_TRUE(sender6.Send(fPort, "allowed 2"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "allowed 2");

    fEndpoint._ClearAllowedSenders();
    ASSERT_TRUE(sender4.Send(fPort, "everyone again"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "everyone again");
}

// The system drops what the senders allowed exclude before it takes room in the socket's
// buffer: while the receiver is held, only the allowed datagrams wait in the socket. Refused
// datagrams are counted apart from lost ones.
TEST_F(NetEndpointTest, TheSystemDropsRefusedSendersBeforeTheyTakeRoom)
{
    struct Case
    {
        std::vector<const char*> allowed;
        std::vector<std::string> expected;
    };
    const Case cases[] = {
        {{"127.0.0.1"}, {"from 127.0.0.1"}},
        {{"::ffff:127.0.0.2"}, {"from 127.0.0.2"}},
        {{"::1"}, {"from ::1"}},
        {{"127.0.0.2", "[::1]"}, {"from 127.0.0.2", "from ::1"}},
        {{"::2", "10.0.0.1"}, {}},
    };
    Sender first("127.0.0.1");
    Sender second("127.0.0.2");
    Sender ipv6(AF_INET6);
    std::atomic<bool> held{false};
    Faults faults(
        [&](BNetEndpoint*) {
            while (held)
                std::this_thread::sleep_for(1ms);
            return 0;
        },
        nullptr);
    char buffer[kReceiveSize];
    for (const Case& c : cases) {
        SCOPED_TRACE(c.allowed.front());
        fEndpoint._ClearAllowedSenders();
        for (const char* address : c.allowed)
            ASSERT_EQ(fEndpoint._AddAllowedSender(address), B_OK);
        const uint64 refusedBefore = fEndpoint._RefusedCount();
        const uint32 systemDropsBefore = SocketDrops(fEndpoint);
        // Woken by the first datagram, the receiver waits before it reads the socket.
        held = true;
        ASSERT_TRUE(first.Send(fPort, "from 127.0.0.1"));
        ASSERT_TRUE(second.Send(fPort, "from 127.0.0.2"));
        ASSERT_TRUE(ipv6.Send(fPort, "from ::1"));
        EXPECT_EQ(SocketDrops(fEndpoint) - systemDropsBefore, 3 - c.expected.size())
            << "the system did not drop the refused senders";
        held = false;

        std::vector<std::string> received;
        ASSERT_TRUE(WaitFor([&] {
            for (int32 length; (length = fEndpoint.Receive(buffer, sizeof(buffer))) > 0;)
                received.emplace_back(buffer, static_cast<size_t>(length));
            return fEndpoint._RefusedCount() - refusedBefore + received.size() >= 3;
        }));
        std::sort(received.begin(), received.end());
        std::vector<std::string> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(received, expected);
        EXPECT_EQ(fEndpoint._RefusedCount() - refusedBefore, 3 - c.expected.size());
    }
    EXPECT_EQ(fEndpoint._DroppedCount(), 0u);
}

TEST_F(NetEndpointTest, HoldsABurstOfFiveThousandDatagrams)
{
    std::ifstream limitFile("/proc/sys/net/core/rmem_max");
    int limit = 0;
    limitFile >> limit;
    if (fEndpoint._ReceiveBufferSize() < 4 * 1024 * 1024) {
        GTEST_SKIP() << "this process may not raise its receive buffer past the system's limit"
                     << " of " << limit << " bytes (net.core.rmem_max)";
    }

    Sender sender(AF_INET);
    const int kCount = 5000;
    for (int i = 0; i < kCount; i++)
        ASSERT_TRUE(sender.Send(fPort, std::to_string(i) + Pattern(100)));
    char buffer[kReceiveSize];
    for (int i = 0; i < kCount; i++) {
        ASSERT_TRUE(WaitForDatagram(fEndpoint)) << "datagram " << i << " lost";
        int32 received = fEndpoint.Receive(buffer, sizeof(buffer));
        ASSERT_GT(received, 0) << "datagram " << i << " lost";
        ASSERT_EQ(std::string(buffer, static_cast<size_t>(received)),
                  std::to_string(i) + Pattern(100));
    }
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);
    EXPECT_EQ(fEndpoint._DroppedCount(), 0u);
}

TEST(NetEndpointObserverTest, HearsOfEveryBindAndCloseWithTheReadinessDescriptor)
{
    std::vector<std::string> events;
    BPrivate::SetEndpointObserver(
        [&](BNetEndpoint*, int readiness) {
            events.push_back("bound " + std::to_string(readiness));
        },
        [&](BNetEndpoint* endpoint) {
            events.push_back("closed " + std::to_string(endpoint->_ReadinessDescriptor()));
        });
    std::string readiness;
    {
        BNetEndpoint endpoint(SOCK_DGRAM);
        readiness = std::to_string(endpoint._ReadinessDescriptor());
        ASSERT_EQ(endpoint.Bind(0), B_OK);
        endpoint.Close();
        ASSERT_EQ(endpoint.Bind(0), B_OK);
    }
    BNetEndpoint neverBound(SOCK_DGRAM);
    neverBound.Close();
    BPrivate::SetEndpointObserver(nullptr, nullptr);

    const std::vector<std::string> expected = {"bound " + readiness, "closed " + readiness,
                                               "bound " + readiness, "closed " + readiness};
    EXPECT_EQ(events, expected);
}

// Closed after a receive error, an endpoint waits to be bound again: the observer hears so,
// and its readiness stays readable through binds that fail, until one succeeds or the endpoint
// goes.
TEST(NetEndpointObserverTest, AnEndpointClosedAfterAReceiveErrorWaitsReadableUntilItBinds)
{
    std::mutex lock;
    std::vector<std::string> events;
    auto record = [&](const std::string& event) {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    };
    BPrivate::SetEndpointObserver([&](BNetEndpoint*, int) { record("bound"); },
                                  [&](BNetEndpoint*) { record("closed"); },
                                  [&](BNetEndpoint*, int) { record("waiting"); });
    std::atomic<bool> failReceive{false};
    std::atomic<int> failBinds{0};
    StandardError errors;
    {
        Faults faults([&](BNetEndpoint*) { return failReceive.exchange(false) ? EIO : 0; },
                      [&](BNetEndpoint*, int) { return failBinds-- > 0 ? EADDRINUSE : 0; });
        BNetEndpoint endpoint(SOCK_DGRAM);
        ASSERT_EQ(endpoint.Bind(0), B_OK);
        const int port = endpoint._Port();
        const int readiness = endpoint._ReadinessDescriptor();
        failReceive = true;
        Sender sender(AF_INET);
        ASSERT_TRUE(sender.Send(port, "lost with the error"));
        ASSERT_TRUE(WaitFor([&] { return Readable(readiness); }));
        char buffer[kReceiveSize];
        EXPECT_EQ(endpoint.Receive(buffer, sizeof(buffer)), -1);

        failBinds = 2;
        for (int attempt = 0; attempt < 2; attempt++) {
            endpoint.Close();
            EXPECT_TRUE(Readable(readiness)) << "attempt " << attempt;
            EXPECT_EQ(endpoint.Bind(port), B_ERROR);
            EXPECT_TRUE(Readable(readiness)) << "attempt " << attempt;
            EXPECT_EQ(endpoint.Receive(buffer, sizeof(buffer)), -1);
        }
        endpoint.Close();
        ASSERT_EQ(endpoint.Bind(port), B_OK);
        EXPECT_FALSE(Readable(readiness));
        EXPECT_EQ(endpoint.Receive(buffer, sizeof(buffer)), 0);
        ASSERT_TRUE(sender.Send(port, "after"));
        EXPECT_EQ(ReceiveNext(endpoint), "after");

        // Gone while it waits: the observer forgets it.
        failReceive = true;
        ASSERT_TRUE(sender.Send(port, "lost with the second error"));
        ASSERT_TRUE(WaitFor([&] { return Readable(readiness); }));
        EXPECT_EQ(endpoint.Receive(buffer, sizeof(buffer)), -1);
        endpoint.Close();
    }
    BPrivate::SetEndpointObserver(nullptr, nullptr);

    const std::vector<std::string> expected = {"bound",  "closed",  "waiting", "bound",
                                               "closed", "waiting", "closed"};
    std::lock_guard<std::mutex> guard(lock);
    EXPECT_EQ(events, expected);
}

TEST_F(NetEndpointTest, EachDatagramCarriesTheTimeItArrivedNotTheTimeItWasTaken)
{
    EXPECT_EQ(fEndpoint._ReceiptTime(), 0);
    Sender sender(AF_INET);
    const bigtime_t before = RealTime();
    ASSERT_TRUE(sender.Send(fPort, "first"));
    const bigtime_t after = RealTime();
    ASSERT_TRUE(WaitForDatagram(fEndpoint));
    std::this_thread::sleep_for(200ms);
    ASSERT_TRUE(sender.Send(fPort, "second"));

    EXPECT_EQ(ReceiveNext(fEndpoint), "first");
    const bigtime_t first = fEndpoint._ReceiptTime();
    EXPECT_GE(first, before);
    EXPECT_LE(first, after);
    EXPECT_EQ(ReceiveNext(fEndpoint), "second");
    EXPECT_GE(fEndpoint._ReceiptTime(), first + 200000);
    EXPECT_EQ(fEndpoint._TakenCount(), 2u);
}

TEST_F(NetEndpointTest, ReadinessHoldsWhileADatagramWaitsAndAPeekLeavesIt)
{
    const int readiness = fEndpoint._ReadinessDescriptor();
    ASSERT_GE(readiness, 0);
    EXPECT_FALSE(Readable(readiness));
    Sender sender(AF_INET6);
    ASSERT_TRUE(sender.Send(fPort, "one"));
    ASSERT_TRUE(sender.Send(fPort, "two"));
    ASSERT_TRUE(WaitFor([&] { return Readable(readiness); }));

    char buffer[kReceiveSize];
    ASSERT_EQ(fEndpoint.Receive(buffer, sizeof(buffer), MSG_PEEK), 3);
    EXPECT_EQ(std::string(buffer, 3), "one");
    EXPECT_EQ(ReceiveNext(fEndpoint), "one");
    EXPECT_EQ(ReceiveNext(fEndpoint), "two");
    EXPECT_FALSE(Readable(readiness));
    EXPECT_EQ(fEndpoint._TakenCount(), 2u);
}

// A datagram that comes alone is told at once. Were it gathered as a stream is, its owner would
// hear of it 50 ms after it came, every time; a loaded machine may delay one now and then, so
// most, not all, of the lone datagrams must be told sooner.
TEST_F(NetEndpointTest, ADatagramComingAloneIsToldAtOnce)
{
    Sender sender(AF_INET);
    char buffer[kReceiveSize];
    int toldSoon = 0;
    for (int i = 0; i < 5; i++) {
        std::this_thread::sleep_for(60ms);
        ASSERT_TRUE(sender.Send(fPort, "alone " + std::to_string(i)));
        pollfd watch = {fEndpoint._ReadinessDescriptor(), POLLIN, 0};
        if (poll(&watch, 1, 40) == 1)
            toldSoon++;
        EXPECT_EQ(ReceiveNext(fEndpoint), "alone " + std::to_string(i));
        EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);
    }
    EXPECT_GE(toldSoon, 3);
}

// Datagrams that come one by one, a millisecond apart, are told to the owner a few at a time,
// not one wake-up each; all of them come through, in order.
TEST_F(NetEndpointTest, DatagramsComingOneByOneAreToldTogether)
{
    constexpr int kCount = 40;
    std::atomic<bool> sent{false};
    std::thread sending([&] {
        Sender sender(AF_INET);
        for (int i = 0; i < kCount; i++) {
            sender.Send(fPort, "datagram " + std::to_string(i));
            std::this_thread::sleep_for(1ms);
        }
        sent = true;
    });
    int wakeUps = 0;
    std::vector<std::string> received;
    char buffer[kReceiveSize];
    while (received.size() < static_cast<size_t>(kCount) && WaitForDatagram(fEndpoint)) {
        wakeUps++;
        for (int32 length; (length = fEndpoint.Receive(buffer, sizeof(buffer))) > 0;)
            received.emplace_back(buffer, static_cast<size_t>(length));
    }
    sending.join();
    ASSERT_EQ(received.size(), static_cast<size_t>(kCount));
    for (int i = 0; i < kCount; i++)
        EXPECT_EQ(received[i], "datagram " + std::to_string(i));
    // Forty milliseconds of datagrams: a handful of wake-ups, not forty.
    EXPECT_LE(wakeUps, 10);
}

// The owner takes nothing while a burst comes: what does not fit in the budget is dropped,
// counted one by one, and told on standard error; what fits is the start of the burst.
TEST_F(NetEndpointTest, DatagramsBeyondTheBudgetAreDroppedCountedAndTold)
{
    StandardError errors;
    const uint64 droppedBefore = BPrivate::DroppedDatagrams();
    constexpr size_t kBudget = 4096;
    constexpr int kCount = 500;
    fEndpoint._SetQueueBudget(kBudget);
    // The receiver waits until the whole burst is in the socket, so that it meets a full queue.
    std::atomic<bool> held{true};
    Faults faults(
        [&](BNetEndpoint*) {
            while (held)
                std::this_thread::sleep_for(1ms);
            return 0;
        },
        nullptr);
    Sender sender(AF_INET);
    for (int i = 0; i < kCount; i++)
        ASSERT_TRUE(sender.Send(fPort, std::to_string(100000 + i) + Pattern(94)));
    held = false;

    std::vector<int> received;
    char buffer[kReceiveSize];
    ASSERT_TRUE(WaitFor([&] { return ReceiveQueue(fPort).queued == 0; }));
    ASSERT_TRUE(WaitFor([&] {
        for (int32 length; (length = fEndpoint.Receive(buffer, sizeof(buffer))) > 0;)
            received.push_back(std::stoi(std::string(buffer, 6)) - 100000);
        return received.size() + fEndpoint._DroppedCount() >= kCount;
    }));
    const uint64 dropped = fEndpoint._DroppedCount();
    EXPECT_EQ(received.size() + dropped, static_cast<size_t>(kCount));
    EXPECT_GT(dropped, 0u);
    ASSERT_FALSE(received.empty());
    EXPECT_LE(received.size() * 100, kBudget);
    for (size_t i = 0; i < received.size(); i++)
        ASSERT_EQ(received[i], static_cast<int>(i)) << "not the start of the burst, in order";
    EXPECT_EQ(BPrivate::DroppedDatagrams() - droppedBefore, dropped);

    ASSERT_TRUE(WaitFor([&] { return errors.ToldDrops().first == dropped; })) << errors.Text();
    EXPECT_EQ(errors.ToldDrops().second, dropped);
    EXPECT_NE(errors.Text().find("UDP port " + std::to_string(fPort) + ": "), std::string::npos);
    EXPECT_NE(errors.Text().find("with the receive queue full"), std::string::npos);

    // Taken, the queue has room again.
    ASSERT_TRUE(sender.Send(fPort, "room again"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "room again");
}

// With the receiver held, a burst larger than the socket's buffer overflows it: the system's
// drops count too, so that every datagram sent is either taken or counted.
TEST_F(NetEndpointTest, DropsOfAFullSocketBufferAreCountedToo)
{
    StandardError errors;
    constexpr int kCount = 40000;
    std::atomic<bool> held{true};
    Faults faults(
        [&](BNetEndpoint*) {
            while (held)
                std::this_thread::sleep_for(1ms);
            return 0;
        },
        nullptr);
    Sender sender(AF_INET);
    for (int i = 0; i < kCount; i++)
        ASSERT_TRUE(sender.Send(fPort, Pattern(100)));
    ASSERT_GT(ReceiveQueue(fPort).drops, 0) << "the socket's buffer held the whole burst";
    held = false;

    size_t received = 0;
    char buffer[kReceiveSize];
    ASSERT_TRUE(WaitFor([&] {
        while (fEndpoint.Receive(buffer, sizeof(buffer)) > 0)
            received++;
        return received + fEndpoint._DroppedCount() >= kCount;
    }));
    EXPECT_EQ(received + fEndpoint._DroppedCount(), static_cast<size_t>(kCount));
    EXPECT_EQ(static_cast<long long>(fEndpoint._DroppedCount()), ReceiveQueue(fPort).drops);
    ASSERT_TRUE(WaitFor([&] { return errors.ToldDrops().first == fEndpoint._DroppedCount(); }))
        << errors.Text();
    EXPECT_NE(errors.Text().find("with the socket's buffer full"), std::string::npos);
}

// With a filter on the socket the system counts refused and lost datagrams as one; a datagram
// that found the buffer full is lost all the same, never counted as refused.
TEST_F(NetEndpointTest, WithRefusedSendersFilteredAFullSocketBufferStillCountsAsLoss)
{
    constexpr int kAllowed = 40000;
    constexpr int kRefused = 1000;
    ASSERT_EQ(fEndpoint._AddAllowedSender("127.0.0.1"), B_OK);
    std::atomic<bool> held{true};
    Faults faults(
        [&](BNetEndpoint*) {
            while (held)
                std::this_thread::sleep_for(1ms);
            return 0;
        },
        nullptr);
    Sender allowed("127.0.0.1");
    Sender refused("127.0.0.2");
    for (int i = 0; i < kAllowed; i++) {
        ASSERT_TRUE(allowed.Send(fPort, Pattern(100)));
        if (i % 40 == 0) {
            ASSERT_TRUE(refused.Send(fPort, Pattern(100)));
        }
    }
    ASSERT_GT(ReceiveQueue(fPort).drops, kRefused) << "the socket's buffer held the whole burst";
    held = false;

    size_t received = 0;
    char buffer[kReceiveSize];
    ASSERT_TRUE(WaitFor([&] {
        while (fEndpoint.Receive(buffer, sizeof(buffer)) > 0)
            received++;
        return received + fEndpoint._DroppedCount() + fEndpoint._RefusedCount() >=
               kAllowed + kRefused;
    }));
    EXPECT_EQ(received + fEndpoint._DroppedCount() + fEndpoint._RefusedCount(),
              static_cast<size_t>(kAllowed + kRefused));
    EXPECT_GE(fEndpoint._DroppedCount(), kAllowed - received);
    EXPECT_LE(fEndpoint._RefusedCount(), static_cast<uint64>(kRefused));
}

// A receive error is told after the datagrams that came before it; the endpoint then stays
// deaf, saying so, until Close and Bind make it listen again.
TEST_F(NetEndpointTest, AReceiveErrorComesAfterTheDatagramsBeforeItAndBindListensAgain)
{
    StandardError errors;
    std::atomic<bool> fail{false};
    Faults faults([&](BNetEndpoint*) { return fail.exchange(false) ? EIO : 0; }, nullptr);
    Sender sender(AF_INET);
    ASSERT_TRUE(sender.Send(fPort, "before"));
    ASSERT_TRUE(WaitForDatagram(fEndpoint));
    fail = true;
    // The receiver meets the error on its next read, when this one arrives.
    ASSERT_TRUE(sender.Send(fPort, "lost with the error"));

    EXPECT_EQ(ReceiveNext(fEndpoint), "before");
    ASSERT_TRUE(WaitFor([&] { return Readable(fEndpoint._ReadinessDescriptor()); }));
    char buffer[kReceiveSize];
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), -1);
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), -1);
    const std::string port = std::to_string(fPort);
    EXPECT_NE(errors.Text().find("Listening on UDP port " + port +
                                 " stopped: " + std::strerror(EIO) + "\n"),
              std::string::npos)
        << errors.Text();
    EXPECT_EQ(errors.Text().find("resumed"), std::string::npos);

    fEndpoint.Close();
    ASSERT_EQ(fEndpoint.Bind(fPort), B_OK);
    EXPECT_NE(errors.Text().find("Listening on UDP port " + port + " resumed\n"), std::string::npos)
        << errors.Text();
    ASSERT_TRUE(sender.Send(fPort, "after"));
    EXPECT_EQ(ReceiveNext(fEndpoint), "after");
}

TEST_F(NetEndpointTest, AnEndpointThatFailedToBindReportsAnErrorNotNothingWaiting)
{
    std::atomic<int> fails{2};
    Faults faults(nullptr, [&](BNetEndpoint*, int) { return fails-- > 0 ? EADDRINUSE : 0; });
    char buffer[kReceiveSize];
    fEndpoint.Close();
    for (int attempt = 0; attempt < 2; attempt++) {
        EXPECT_EQ(fEndpoint.Bind(fPort), B_ERROR);
        EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), -1);
        fEndpoint.Close();
    }
    ASSERT_EQ(fEndpoint.Bind(fPort), B_OK);
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);

    BNetEndpoint neverBound(SOCK_DGRAM);
    EXPECT_EQ(neverBound.Receive(buffer, sizeof(buffer)), -1);
}

// Closing stops the receiver even while datagrams keep coming faster than it reads.
TEST_F(NetEndpointTest, CloseEndsReceptionUnderAFlood)
{
    std::atomic<bool> sending{true};
    std::thread flood([&] {
        Sender sender(AF_INET);
        while (sending)
            sender.Send(fPort, Pattern(100));
    });
    ASSERT_TRUE(WaitForDatagram(fEndpoint));
    fEndpoint.Close();
    EXPECT_EQ(fEndpoint._Socket(), -1);
    EXPECT_FALSE(Readable(fEndpoint._ReadinessDescriptor()));
    sending = false;
    flood.join();
}
