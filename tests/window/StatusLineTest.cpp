// The status line under the list: rows shown and kept, directions, datagrams lost, listening.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QLabel>
#include <QWidget>

#include <ColumnListView.h>
#include <DisplayThread.h>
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

    void TearDown() override
    {
        WindowFixture::TearDown();
        ColumnListView::SetDefaultMaxItems(0);
    }

    BStringView* Line() const
    {
        for (int32 index = 0; index < fWindow->CountChildren(); index++) {
            if (auto* line = dynamic_cast<BStringView*>(fWindow->ChildAt(index)))
                return line;
        }
        return nullptr;
    }

    std::string Status() const
    {
        BStringView* line = Line();
        return line != nullptr ? line->Text() : "<no status line>";
    }

    // What the line shows on screen, and its tool tip.
    std::pair<std::string, std::string> Shown() const
    {
        std::pair<std::string, std::string> shown;
        BPrivate::RunOnDisplay([&] {
            auto* label = static_cast<QLabel*>(Line()->_NativeWidget());
            shown = {label->text().toStdString(), label->toolTip().toStdString()};
        });
        return shown;
    }

    bool StatusBecomes(const std::string& expected)
    {
        return WaitUntil([&] { return Status() == expected; });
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
    ASSERT_TRUE(WaitUntil([&] { return endpoint._DroppedCount() == 5; }));
    // Refused ones are counted apart; an allowed sender's datagram after them brings the
    // system's count of them.
    ASSERT_EQ(endpoint._AddAllowedSender("127.0.0.2"), B_OK);
    for (int count = 0; count < 3; count++) {
        ASSERT_EQ(
            sendto(sender, "refused", 7, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
            7);
    }
    close(sender);
    const int allowed = socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in from{};
    from.sin_family = AF_INET;
    from.sin_addr.s_addr = htonl(0x7f000002);
    ASSERT_EQ(bind(allowed, reinterpret_cast<sockaddr*>(&from), sizeof(from)), 0);
    ASSERT_EQ(sendto(allowed, "lost", 4, 0, reinterpret_cast<sockaddr*>(&address), sizeof(address)),
              4);
    close(allowed);
    // The allowed one is lost as soon as it is read; the refused ones are told once the
    // receiver has found the socket empty after it.
    ASSERT_TRUE(WaitUntil([&] { return endpoint._DroppedCount() == 6; }));
    WaitUntil([&] { return endpoint._RefusedCount() == 3; });
    EXPECT_EQ(endpoint._RefusedCount(), 3u);

    for (const char* text : {kInbound, kOutbound, kInbound, "short", kOutbound, kInbound})
        SendHit(text);
    BMessage listening(kMsgListening);
    listening.AddInt32("port", 162);
    fWindow->PostMessage(&listening);

    const std::string lost = std::to_string(BPrivate::DroppedDatagrams());
    const std::string refused = std::to_string(BPrivate::RefusedDatagrams());
    EXPECT_GE(BPrivate::DroppedDatagrams(), 6u);
    EXPECT_GE(BPrivate::RefusedDatagrams(), 3u);
    EXPECT_TRUE(StatusBecomes(std::string("Shown 6 of 6 rows") + kSeparator + "Inbound 3" +
                              kSeparator + "Outbound 2" + kSeparator + "Lost " + lost + kSeparator +
                              "Refused " + refused + kSeparator + "Listening on port 162"))
        << Status();

    // Clear starts the counts again; a port that could not be bound is said so.
    Post('LCLR');
    BMessage failed(kMsgListening);
    failed.AddString("reason", "port 162 could not be bound again");
    fWindow->PostMessage(&failed);
    EXPECT_TRUE(StatusBecomes(std::string("Shown 0 of 0 rows") + kSeparator + "Inbound 0" +
                              kSeparator + "Outbound 0" + kSeparator + "Lost " + lost + kSeparator +
                              "Refused " + refused + kSeparator +
                              "Not listening: port 162 could not be bound again"))
        << Status();
}

// The counts are those of the rows kept: with a limit, the rows let go are said and no longer
// counted by direction; Clear starts everything again.
TEST_F(StatusLineTest, CountsTheRowsKeptAndSaysHowManyWereLetGo)
{
    struct Case
    {
        const char* name;
        int64 maxRows;
        bool clear;
        const char* rows;
        int inbound;
        int outbound;
    };
    // 250 traps, every fourth inbound: 63 of them, 25 among the last 100.
    const Case cases[] = {
        {"no limit", 0, false, "Shown 251 of 251 rows", 63, 187},
        {"--max-rows 100", 100, false, "Shown 100 of 100 rows, let go 151", 25, 74},
        {"--max-rows 100, then Clear", 100, true, "Shown 0 of 0 rows", 0, 0},
        {"--max-rows 1000", 1000, false, "Shown 251 of 251 rows", 63, 187},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        CloseWindow();
        ColumnListView::SetDefaultMaxItems(test.maxRows);
        OpenWindow();
        for (int i = 0; i < 250; i++)
            SendHit(i % 4 == 0 ? kInbound : kOutbound);
        // A row without a direction is kept and counted with the rows, in neither direction.
        SendHit("short");
        if (test.clear)
            Post('LCLR');
        const std::string expected =
            std::string(test.rows) + kSeparator + "Inbound " + std::to_string(test.inbound) +
            kSeparator + "Outbound " + std::to_string(test.outbound) + kSeparator + "Lost " +
            std::to_string(BPrivate::DroppedDatagrams()) + kSeparator + "Refused " +
            std::to_string(BPrivate::RefusedDatagrams()) + kSeparator + "Not listening";
        EXPECT_TRUE(StatusBecomes(expected)) << Status();
    }
}

// A line wider than the window is shortened with an ellipsis, whole in its tool tip; a window
// wide enough shows it whole.
TEST_F(StatusLineTest, ALineTooWideForTheWindowEndsInAnEllipsis)
{
    // Brought forward as a click on the tray icon does: a minimised window lays out nothing.
    fWindow->Lock();
    fWindow->Activate(true);
    fWindow->Unlock();
    for (int i = 0; i < 3; i++)
        SendHit(kInbound);
    BMessage listening(kMsgListening);
    listening.AddInt32("port", 162);
    fWindow->PostMessage(&listening);
    ASSERT_TRUE(StatusBecomes(std::string("Shown 3 of 3 rows") + kSeparator + "Inbound 3" +
                              kSeparator + "Outbound 0" + kSeparator + "Lost " +
                              std::to_string(BPrivate::DroppedDatagrams()) + kSeparator +
                              "Refused " + std::to_string(BPrivate::RefusedDatagrams()) +
                              kSeparator + "Listening on port 162"))
        << Status();
    const std::string ellipsis = "\xe2\x80\xa6";
    auto resize = [this](int width) {
        BPrivate::RunOnDisplay([this, width] {
            QWidget* window = fWindow->_NativeWindow();
            window->setGeometry(window->x(), window->y(), width, window->height());
        });
    };
    // Shortened: the line's beginning, the ellipsis, and the whole line as the tool tip.
    auto shortened = [&](const std::string& whole, const std::string& shown,
                         const std::string& toolTip) {
        return toolTip == whole && shown.size() > ellipsis.size() &&
               shown.compare(shown.size() - ellipsis.size(), ellipsis.size(), ellipsis) == 0 &&
               whole.compare(0, shown.size() - ellipsis.size(), shown, 0,
                             shown.size() - ellipsis.size()) == 0;
    };

    std::pair<std::string, std::string> shown;
    int outbound = 0;
    for (int width : {300, 1400, 300}) {
        SCOPED_TRACE(width);
        resize(width);
        // A text set while the window has this width is shown the same way.
        SendHit(kOutbound);
        outbound++;
        EXPECT_TRUE(WaitUntil([&] {
            shown = Shown();
            const std::string whole = Status();
            return whole.find("Outbound " + std::to_string(outbound)) != std::string::npos &&
                   (width > 1000 ? shown.first == whole && shown.second.empty()
                                 : shortened(whole, shown.first, shown.second));
        })) << shown.first
            << " / " << shown.second;
    }
}

// A minimised window's line keeps its text without laying it out; brought forward, the window
// shows the line as it stands then, not as it stood when the window went away.
TEST_F(StatusLineTest, AMinimisedWindowShowsTheLatestLineOnceBroughtForward)
{
    fWindow->Lock();
    fWindow->Activate(true);
    fWindow->Unlock();
    SendHit(kInbound);
    ASSERT_TRUE(WaitUntil([&] { return Shown().first.find("Inbound 1") != std::string::npos; }))
        << Shown().first;

    fWindow->Lock();
    fWindow->Minimize(true);
    fWindow->Unlock();
    for (int i = 0; i < 3; i++)
        SendHit(kOutbound);
    ASSERT_TRUE(WaitUntil([&] { return Status().find("Outbound 3") != std::string::npos; }))
        << Status();
    EXPECT_NE(Shown().first.find("Outbound 0"), std::string::npos) << Shown().first;

    fWindow->Lock();
    fWindow->Activate(true);
    fWindow->Unlock();
    EXPECT_TRUE(WaitUntil([&] { return Shown().first == Status(); }))
        << Shown().first << " / " << Status();
}
