// The status line under the list: rows shown and kept, directions, datagrams lost, listening.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <NetEndpoint.h>
#include <StringView.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

const char* kInbound = "in 203.0.113.7 51515 192.168.1.20 80\n";
const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";
const char* kSeparator = "  \xc2\xb7  ";

} // namespace

class StatusLineTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        OpenWindow();
    }

    std::string Status() const
    {
        for (int32 index = 0; index < fWindow->CountChildren(); index++) {
            if (auto* line = dynamic_cast<BStringView*>(fWindow->ChildAt(index)))
                return line->Text();
        }
        return "<no status line>";
    }

    bool StatusBecomes(const std::string& expected)
    {
        return WaitUntil([&] { return Status() == expected; }, std::chrono::seconds(5));
    }
};

TEST_F(StatusLineTest, CountsAMixedBurstWithTheDatagramsLost)
{
    // A real endpoint whose queue holds nothing: every datagram that reaches it is lost.
    BNetEndpoint endpoint(SOCK_DGRAM);
    ASSERT_EQ(endpoint.Bind(0), B_OK);
    endpoint._SetQueueBudget(1);
    sockaddr_storage bound{};
    socklen_t length = sizeof(bound);
    ASSERT_EQ(getsockname(endpoint._Socket(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = bound.ss_family == AF_INET6
                           ? reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port
                           : reinterpret_cast<sockaddr_in*>(&bound)->sin_port;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const int sender = socket(AF_INET, SOCK_DGRAM, 0);
    for (int count = 0; count < 5; count++) {
        ASSERT_EQ(
            sendto(sender, "lost", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            4);
    }
    close(sender);
    ASSERT_TRUE(WaitUntil([&] { return endpoint._DroppedCount() == 5; }));

    for (const char* text : {kInbound, kOutbound, kInbound, "short", kOutbound, kInbound})
        SendHit(text);
    BMessage listening(kMsgListening);
    listening.AddInt32("port", 162);
    fWindow->PostMessage(&listening);

    const std::string lost = std::to_string(BPrivate::DroppedDatagrams());
    EXPECT_GE(BPrivate::DroppedDatagrams(), 5u);
    EXPECT_TRUE(StatusBecomes(std::string("Shown 6 of 6 rows") + kSeparator + "Inbound 3" +
                              kSeparator + "Outbound 2" + kSeparator + "Lost " + lost + kSeparator +
                              "Listening on port 162"))
        << Status();

    // Clear starts the counts again; a port that could not be bound is said so.
    Post('LCLR');
    BMessage failed(kMsgListening);
    failed.AddString("reason", "port 162 could not be bound again");
    fWindow->PostMessage(&failed);
    EXPECT_TRUE(StatusBecomes(std::string("Shown 0 of 0 rows") + kSeparator + "Inbound 0" +
                              kSeparator + "Outbound 0" + kSeparator + "Lost " + lost + kSeparator +
                              "Not listening: port 162 could not be bound again"))
        << Status();
}
