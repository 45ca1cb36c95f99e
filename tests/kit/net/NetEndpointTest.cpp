#include <NetEndpoint.h>

#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include <arpa/inet.h>
#include <poll.h>
#include <unistd.h>

#include <gtest/gtest.h>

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

    ~Sender()
    {
        if (fSocket >= 0)
            close(fSocket);
    }

    bool Send(int port, const std::string& bytes) const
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
        return sendto(fSocket, bytes.data(), bytes.size(), 0, reinterpret_cast<sockaddr*>(&address),
                      length) == static_cast<ssize_t>(bytes.size());
    }

private:
    int fFamily;
    int fSocket;
};

bool WaitForDatagram(const BNetEndpoint& endpoint)
{
    pollfd watch = {endpoint._Socket(), POLLIN, 0};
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
    const Case cases[] = {{0, 0}, {74, 74}, {75, 75}, {300, 255}, {255, 255}, {1, 1}};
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
        int32 received = fEndpoint.Receive(buffer, sizeof(buffer));
        ASSERT_GT(received, 0) << "datagram " << i << " lost";
        ASSERT_EQ(std::string(buffer, static_cast<size_t>(received)),
                  std::to_string(i) + Pattern(100));
    }
    EXPECT_EQ(fEndpoint.Receive(buffer, sizeof(buffer)), 0);
}

TEST(NetEndpointObserverTest, HearsOfEveryBindAndClose)
{
    std::vector<std::string> events;
    BPrivate::SetEndpointObserver(
        [&](BNetEndpoint*, int socket) { events.push_back("bound " + std::to_string(socket)); },
        [&](BNetEndpoint* endpoint) {
            events.push_back("closed " + std::to_string(endpoint->_Socket()));
        });
    std::string socket1, socket2;
    {
        BNetEndpoint endpoint(SOCK_DGRAM);
        ASSERT_EQ(endpoint.Bind(0), B_OK);
        socket1 = std::to_string(endpoint._Socket());
        endpoint.Close();
        ASSERT_EQ(endpoint.Bind(0), B_OK);
        socket2 = std::to_string(endpoint._Socket());
    }
    BNetEndpoint neverBound(SOCK_DGRAM);
    neverBound.Close();
    BPrivate::SetEndpointObserver(nullptr, nullptr);

    const std::vector<std::string> expected = {"bound " + socket1, "closed " + socket1,
                                               "bound " + socket2, "closed " + socket2};
    EXPECT_EQ(events, expected);
}
