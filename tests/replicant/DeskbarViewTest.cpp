#include "DeskbarView.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <AppDefs.h>
#include <Deskbar.h>
#include <DeskbarPrivate.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <InterfacePrivate.h>
#include <Message.h>
#include <NetEndpoint.h>
#include <Roster.h>

#include "TestSupport.h"

namespace {

constexpr rgb_color kGrey = {186, 186, 186, 255};
constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kGreen = {0, 252, 0, 255};

bool PortIsFree(int port)
{
    BNetEndpoint probe(SOCK_DGRAM);
    return probe.Bind(port) == B_OK;
}

// A datagram as the router sends it: 74 bytes of trap header, then the log text.
std::string Datagram(const std::string& text)
{
    return std::string(74, '\x30') + text;
}

void Send(int port, const std::string& datagram)
{
    int socket = ::socket(AF_INET, SOCK_DGRAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    sendto(socket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
           sizeof(address));
    close(socket);
}

template <typename Widget> Widget* FindVisible()
{
    Widget* found = nullptr;
    BPrivate::RunOnDisplay([&found] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (auto* candidate = qobject_cast<Widget*>(widget);
                candidate != nullptr && candidate->isVisible())
                found = candidate;
        }
    });
    return found;
}

template <typename Widget> Widget* WaitForVisible()
{
    Widget* widget = nullptr;
    WaitUntil([&widget] { return (widget = FindVisible<Widget>()) != nullptr; });
    return widget;
}

} // namespace

class DeskbarViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        setenv("XDG_CONFIG_HOME", (fFolder / "config").c_str(), 1);
        // Every row also becomes a line of the log file, which is what the tests read.
        WriteLoggingSettings(fFolder / "config", LogPath());
        fPort = FreePort();
        DeskbarView::SetListenPort(fPort);
        DeskbarView::SetAllowedSenders({});
        BPrivate::SetEventObserver([this](const char* event) {
            std::lock_guard<std::mutex> guard(fEventMutex);
            fEvents.push_back(event);
        });
    }

    void TearDown() override { BPrivate::SetEventObserver(nullptr); }

    std::string LogPath() const { return fFolder / "traffic.log"; }

    DeskbarView* LiveView()
    {
        DeskbarView plain;
        BMessage archive;
        plain.Archive(&archive, true);
        return DeskbarView::Instantiate(&archive);
    }

    // Pulses until the log holds the lines, or WaitUntil's deadline passes. Each pulse drains
    // for a bounded time only, so a burst takes many, the more the slower the build; as the tray
    // host does, the next comes at once while the last one took something. The pulse that
    // brings the last line is the last: a pulse after it would find nothing and turn the tint
    // grey.
    bool Drain(DeskbarView* view, size_t lines)
    {
        return WaitUntil([&] {
            size_t logged = 0;
            size_t before = 0;
            do {
                before = ReadLines(LogPath()).size();
                view->Pulse();
                logged = ReadLines(LogPath()).size();
            } while (logged < lines && logged > before);
            return logged >= lines;
        });
    }

    std::vector<std::string> Events()
    {
        std::lock_guard<std::mutex> guard(fEventMutex);
        return fEvents;
    }

    TestFolder fFolder;
    int fPort = 0;
    std::mutex fEventMutex;
    std::vector<std::string> fEvents;
};

TEST_F(DeskbarViewTest, ArchiveAddsItsTwoFieldsAfterTheViewsOwn)
{
    DeskbarView view;
    BMessage archive;
    EXPECT_EQ(view.Archive(&archive, true), B_OK);
    const char* expected[] = {"_frame", "_name", "_resize_mode", "_flags", "add_on", "class"};
    ASSERT_EQ(archive.CountNames(), 6);
    for (int32 index = 0; index < 6; index++) {
        const char* name = nullptr;
        type_code type = 0;
        ASSERT_EQ(archive.GetInfo(B_ANY_TYPE, index, &name, &type), B_OK);
        EXPECT_STREQ(name, expected[index]);
    }
    const char* text = nullptr;
    ASSERT_EQ(archive.FindString("add_on", &text), B_OK);
    EXPECT_STREQ(text, "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5");
    ASSERT_EQ(archive.FindString("class", &text), B_OK);
    EXPECT_STREQ(text, "Corvane Log Viewer");

    EXPECT_EQ(view.Frame(), BRect(0, 0, 15, 15));
    EXPECT_STREQ(view.Name(), "Corvane Log Viewer");
    EXPECT_EQ(view.ResizingMode(), 0x1234u);
    EXPECT_EQ(view.Flags(), 0x30000000u);
    EXPECT_EQ(view.ViewColor(), kGrey);
    EXPECT_EQ(view.DrawingMode(), B_OP_OVER);
}

TEST_F(DeskbarViewTest, PlainViewHasNoWindowAndBindsNothing)
{
    const int windows = BPrivate::CountOpenWindowsAndAlerts();
    BView* view = instantiate_deskbar_item();
    ASSERT_NE(dynamic_cast<DeskbarView*>(view), nullptr);
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), windows);
    EXPECT_TRUE(PortIsFree(fPort));
    // Pulsed, drawn or clicked, it touches nothing it does not hold.
    view->Pulse();
    view->Draw(view->Bounds());
    view->MouseDown(BPoint(4, 4));
    EXPECT_EQ(view->ViewColor(), kGrey);
    delete view;
}

TEST_F(DeskbarViewTest, LiveViewFromTheArchiveOpensItsWindowAndBinds)
{
    const int windows = BPrivate::CountOpenWindowsAndAlerts();
    testing::internal::CaptureStdout();
    DeskbarView* view = LiveView();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "Bound Port " + std::to_string(fPort) + "... Listening\n");
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), windows + 1);
    EXPECT_FALSE(PortIsFree(fPort));

    view->RemoveFromDeskbar();
    EXPECT_TRUE(PortIsFree(fPort));
    EXPECT_TRUE(WaitUntil([&] { return BPrivate::CountOpenWindowsAndAlerts() == windows; }));
    // Released: pulses, draws and clicks do nothing.
    view->Pulse();
    view->Draw(view->Bounds());
    view->MouseDown(BPoint(4, 4));
    delete view;
}

TEST_F(DeskbarViewTest, EachPulseTakesWhatWaitsAndTintsByTheReply)
{
    struct Case
    {
        const char* name;
        std::vector<std::string> datagrams;
        rgb_color tint;
        std::vector<std::string> lines;
    };
    std::string longText = "out a b c ";
    while (longText.size() < 300)
        longText += static_cast<char>('0' + longText.size() % 10);
    const std::string longPort = longText.substr(10, 181 - 10);
    const Case cases[] = {
        {"nothing waiting", {}, kGrey, {}},
        {"74 bytes", {std::string(74, 'x')}, kGrey, {}},
        {"75 bytes: the 75th byte alone", {Datagram("o")}, kGreen, {"\t\t\t\t\t\t"}},
        {"inbound",
         {Datagram("in 10.0.0.9 443 192.168.1.5 50000\n")},
         kRed,
         {"\tInbound\t10.0.0.9\t443 (https)\t192.168.1.5\t50000\t"}},
        {"outbound",
         {Datagram("out 192.168.1.5 50000 10.0.0.9 80\n")},
         kGreen,
         {"\tOutbound\t192.168.1.5\t50000\t10.0.0.9\t80 (http)\t"}},
        {"300 bytes: bytes 75 to 255",
         {Datagram(longText).substr(0, 300)},
         kGreen,
         {"\tOutbound\ta\tb\tc\t" + longPort + "\t"}},
        {"NUL right after the prefix",
         {Datagram(std::string("\0out a b c d\n", 12))},
         kGreen,
         {"\t\t\t\t\t\t"}},
        {"three at once, in order, the last one tints",
         {Datagram("out a b c 1\n"), Datagram("out a b c 2\n"), Datagram("in a b c 33\n")},
         kRed,
         {"\tOutbound\ta\tb\tc\t1\t", "\tOutbound\ta\tb\tc\t2\t", "\tInbound\ta\tb\tc\t33\t"}},
        {"a short datagram after a trap turns it grey",
         {Datagram("in a b c 33\n"), std::string(10, 'x')},
         kGrey,
         {"\tInbound\ta\tb\tc\t33\t"}},
    };
    testing::internal::CaptureStdout();
    DeskbarView* view = LiveView();
    testing::internal::GetCapturedStdout();
    for (const Case& pulse : cases) {
        SCOPED_TRACE(pulse.name);
        // A pulse drains for a bounded time, so a slow exchange with the window may leave the
        // rest of a case for another pulse: the test pulses until the case's lines are there. A
        // datagram without a line may still wait after them, and a further pulse would tint by
        // it alone; a case whose tint is not right yet is therefore sent again, a few times at
        // most, while a tint that the pulse gets wrong is wrong every time.
        for (int attempt = 0; attempt < 5; attempt++) {
            std::filesystem::remove(LogPath());
            view->SetViewColor(kRed == pulse.tint ? kGreen : kRed);
            for (const std::string& datagram : pulse.datagrams)
                Send(fPort, datagram);
            // Wait until the datagrams are in the socket's queue before the first pulse.
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            ASSERT_TRUE(Drain(view, pulse.lines.size()));
            if (view->ViewColor() == pulse.tint)
                break;
        }
        EXPECT_EQ(view->ViewColor(), pulse.tint);
        std::vector<std::string> lines = ReadLines(LogPath());
        ASSERT_EQ(lines.size(), pulse.lines.size());
        for (size_t index = 0; index < lines.size(); index++) {
            // The time column is when the datagram came; the rest is the text's.
            const size_t tab = lines[index].find('\t');
            EXPECT_EQ(lines[index].substr(tab), pulse.lines[index]);
        }
    }
    view->RemoveFromDeskbar();
    delete view;
}

TEST_F(DeskbarViewTest, BurstOfFiveThousandIsDeliveredInOrder)
{
    testing::internal::CaptureStdout();
    DeskbarView* view = LiveView();
    testing::internal::GetCapturedStdout();
    constexpr int kCount = 5000;
    for (int index = 0; index < kCount; index++)
        Send(fPort, Datagram("out 192.168.1.5 50000 10.0.0.9 " + std::to_string(index) + "\n"));
    EXPECT_TRUE(Drain(view, kCount));
    std::vector<std::string> lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kCount));
    for (int index = 0; index < kCount; index++) {
        const std::string& line = lines[index];
        const size_t end = line.rfind('\t');
        const size_t start = line.rfind('\t', end - 1) + 1;
        std::string port = line.substr(start, end - start);
        // Some numbers are labelled ports ("80 (http)"): compare the number alone.
        port = port.substr(0, port.find(' '));
        ASSERT_EQ(port, std::to_string(index)) << line;
    }
    view->RemoveFromDeskbar();
    delete view;
}

TEST_F(DeskbarViewTest, PortAlreadyTakenReportsAndRemovesTheView)
{
    BNetEndpoint holder(SOCK_DGRAM);
    ASSERT_EQ(holder.Bind(fPort), B_OK);
    const int windows = BPrivate::CountOpenWindowsAndAlerts();

    testing::internal::CaptureStdout();
    DeskbarView* view = LiveView();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_EQ(output, "ERROR Binding Port\nMake sure no other SNMP programs are running\n");
    EXPECT_TRUE(DeskbarView::BindFailed());

    QMessageBox* alert = WaitForVisible<QMessageBox>();
    ASSERT_NE(alert, nullptr);
    std::string title;
    std::string text;
    std::string button;
    bool critical = false;
    BPrivate::RunOnDisplay([&] {
        title = alert->windowTitle().toStdString();
        text = alert->text().toStdString();
        button = alert->buttons().front()->text().toStdString();
        critical = alert->icon() == QMessageBox::Critical;
    });
    EXPECT_EQ(title, "Error Binding SNMP port");
    EXPECT_EQ(
        text,
        "Unable to open SNMP port for listening. Another copy of Corvane Log Viewer may already "
        "be running.\n\nYou may also want to try restartng Networking.");
    EXPECT_EQ(button, "DO'H!");
    EXPECT_TRUE(critical);
    BPrivate::RunOnDisplay([alert] { alert->buttons().front()->click(); });

    // The view released its window and endpoint; it still answers its hooks harmlessly.
    EXPECT_TRUE(WaitUntil([&] { return BPrivate::CountOpenWindowsAndAlerts() == windows; }));
    view->Pulse();
    view->MouseDown(BPoint(4, 4));
    delete view;
}

// The view in the real tray host, as the program runs it.
class TrayTest : public DeskbarViewTest
{
protected:
    void SetUp() override
    {
        DeskbarViewTest::SetUp();
        entry_ref ref;
        ASSERT_EQ(be_roster->FindApp(GLOBAL_APP_SIG, &ref), B_OK);
        testing::internal::CaptureStdout();
        fHost = std::thread([this, ref]() mutable {
            BDeskbar deskbar;
            fAddResult = deskbar.AddItem(&ref);
            fAddReturned = true;
        });
        // Live once built from its archive, which has bound the port.
        ASSERT_TRUE(
            WaitUntil([] { return BPrivate::RunOnTrayItem(VIEW_NAME, [](BView*) {}) == B_OK; }));
        fOutput = testing::internal::GetCapturedStdout();
    }

    void TearDown() override
    {
        // A test that left the item in the tray: removed as the tray's Quit does.
        WaitUntil([] {
            return !BDeskbar().HasItem(VIEW_NAME) ||
                   BPrivate::RunOnTrayItem(VIEW_NAME, [](BView* view) {
                       static_cast<DeskbarView*>(view)->RemoveFromDeskbar();
                   }) == B_OK;
        });
        if (fHost.joinable())
            fHost.join();
        BPrivate::SetTrayPulseRate(500000);
        DeskbarViewTest::TearDown();
    }

    // Clicks the tray icon; with the secondary button alone, picks the label from its menu
    // (nullptr: dismisses the menu).
    void Choose(uint32 buttons, const char* label = nullptr)
    {
        ASSERT_EQ(BPrivate::SimulateTrayClick(VIEW_NAME, buttons), B_OK);
        if (buttons != B_SECONDARY_MOUSE_BUTTON)
            return;
        QMenu* menu = nullptr;
        ASSERT_TRUE(WaitUntil([&] {
            BPrivate::RunOnDisplay(
                [&] { menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); });
            return menu != nullptr;
        }));
        std::vector<std::string> labels;
        BPrivate::RunOnDisplay([&] {
            for (QAction* action : menu->actions())
                labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
        });
        EXPECT_EQ(labels, (std::vector<std::string>{"Corvane Log Viewer", "-", "Quit"}));
        BPrivate::RunOnDisplay([&] {
            if (label == nullptr) {
                menu->close();
                return;
            }
            for (QAction* action : menu->actions()) {
                if (action->text() == QString::fromUtf8(label))
                    action->trigger();
            }
        });
    }

    // What the viewer window's status line says (a line too long for the window shows its
    // whole text in its own tooltip), and what the tray's tooltip says.
    std::pair<std::string, std::string> StatusAndTip()
    {
        std::pair<std::string, std::string> shown;
        BPrivate::RunOnDisplay([&] {
            for (QWidget* window : QApplication::topLevelWidgets()) {
                for (QLabel* label : window->findChildren<QLabel*>()) {
                    if (label->text().startsWith(QStringLiteral("Shown ")))
                        shown.first =
                            (label->toolTip().isEmpty() ? label->text() : label->toolTip())
                                .toStdString();
                }
            }
            QWidget* tray = BPrivate::TrayItemWindow(VIEW_NAME);
            shown.second = tray != nullptr ? tray->toolTip().toStdString() : "";
        });
        return shown;
    }

    // The view's tint now, as its host's thread sees it; black when it is not in the tray.
    rgb_color Tint()
    {
        auto tint = std::make_shared<std::promise<rgb_color>>();
        std::future<rgb_color> answer = tint->get_future();
        if (BPrivate::RunOnTrayItem(
                VIEW_NAME, [tint](BView* view) { tint->set_value(view->ViewColor()); }) != B_OK ||
            answer.wait_for(std::chrono::seconds(20)) != std::future_status::ready)
            return rgb_color{0, 0, 0, 255};
        return answer.get();
    }

    std::thread fHost;
    std::atomic<status_t> fAddResult{B_ERROR};
    std::atomic<bool> fAddReturned{false};
    std::string fOutput;
};

TEST_F(TrayTest, PrimaryClicksBringTheWindowForwardAndNoMenuOpens)
{
    EXPECT_EQ(fOutput, "Bound Port " + std::to_string(fPort) + "... Listening\n");
    const uint32 clicks[] = {B_PRIMARY_MOUSE_BUTTON,
                             B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON,
                             B_TERTIARY_MOUSE_BUTTON};
    for (uint32 buttons : clicks) {
        SCOPED_TRACE(buttons);
        {
            std::lock_guard<std::mutex> guard(fEventMutex);
            fEvents.clear();
        }
        Choose(buttons);
        EXPECT_TRUE(WaitUntil([&] { return !Events().empty(); }));
        EXPECT_EQ(Events(), std::vector<std::string>{"activate"});
        QWidget* popup = nullptr;
        BPrivate::RunOnDisplay([&] { popup = QApplication::activePopupWidget(); });
        EXPECT_EQ(popup, nullptr);
    }
}

TEST_F(TrayTest, SecondaryClickMenuShowsAboutOrNothing)
{
    Choose(B_SECONDARY_MOUSE_BUTTON, nullptr);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(FindVisible<QMessageBox>(), nullptr);
    EXPECT_TRUE(BDeskbar().HasItem(VIEW_NAME));
    EXPECT_TRUE(Events().empty());

    Choose(B_SECONDARY_MOUSE_BUTTON, "Corvane Log Viewer");
    QMessageBox* about = WaitForVisible<QMessageBox>();
    ASSERT_NE(about, nullptr);
    std::string title;
    BPrivate::RunOnDisplay([&] { title = about->windowTitle().toStdString(); });
    EXPECT_EQ(title, "About");
    BPrivate::RunOnDisplay([about] { about->buttons().front()->click(); });
    EXPECT_TRUE(BDeskbar().HasItem(VIEW_NAME));
}

TEST_F(TrayTest, QuitRemovesTheItemFreesThePortAndEndsTheHost)
{
    const int windows = BPrivate::CountOpenWindowsAndAlerts();
    EXPECT_FALSE(PortIsFree(fPort));
    Choose(B_SECONDARY_MOUSE_BUTTON, "Quit");
    fHost.join();
    EXPECT_TRUE(fAddReturned);
    EXPECT_EQ(fAddResult.load(), B_OK);
    EXPECT_FALSE(BDeskbar().HasItem(VIEW_NAME));
    EXPECT_TRUE(PortIsFree(fPort));
    EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), windows - 1);
}

// With no pulse at the rate, only the trap's own arrival can wake the host: without that
// wake the row would never come.
TEST_F(TrayTest, TheHostPulsesTrapsIntoRowsAtOnce)
{
    BPrivate::SetTrayPulseRate(0);
    Send(fPort, Datagram("in 10.0.0.9 443 192.168.1.5 50000\n"));
    EXPECT_TRUE(WaitUntil([&] { return ReadLines(LogPath()).size() == 1; }));
}

TEST_F(TrayTest, TheTooltipSaysWhatTheStatusLineSays)
{
    Send(fPort, Datagram("in 10.0.0.9 443 192.168.1.5 50000\n"));
    Send(fPort, Datagram("out 192.168.1.5 50000 10.0.0.9 443\n"));
    const std::string expected = std::string("Corvane Log Viewer: Shown 2 of 2 rows  \xc2\xb7  ") +
                                 "Inbound 1  \xc2\xb7  Outbound 1  \xc2\xb7  Lost ";
    const std::string listening = "Listening on port " + std::to_string(fPort);
    std::string tip;
    EXPECT_TRUE(WaitUntil([&] {
        BPrivate::RunOnDisplay([&] {
            QWidget* window = BPrivate::TrayItemWindow(VIEW_NAME);
            tip = window != nullptr ? window->toolTip().toStdString() : "";
        });
        return tip.rfind(expected, 0) == 0 && tip.find(listening) != std::string::npos;
    })) << tip;
    EXPECT_EQ(tip.find('\n'), std::string::npos);
}

// A receive error while the icon rests grey, and another program takes the port for 3 s before
// the bind that follows: the tray host goes on pulsing, each pulse binds again, and the
// program listens again soon after the port is free.
TEST_F(TrayTest, ABindAfterAReceiveErrorIsTriedUntilThePortIsFreeAgain)
{
    TestFolder errorsFolder;
    const std::string errorsPath = errorsFolder / "stderr";
    const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(errors, 0);
    std::fflush(stderr);
    const int savedErrors = dup(2);
    dup2(errors, 2);
    close(errors);
    auto told = [&errorsPath](const std::string& text) {
        return ReadFile(errorsPath).find(text) != std::string::npos;
    };

    // What the seams share lives as long as they do: the receiver thread may still call one
    // after the test's own frame is gone, until the seams are taken away.
    struct Seams
    {
        std::atomic<bool> failReceive{false};
        std::atomic<int> binds{0};
        std::atomic<int> holder{-1};
    };
    const auto seams = std::make_shared<Seams>();
    const int port = fPort;
    BPrivate::SetEndpointFaults(
        [seams](BNetEndpoint*) { return seams->failReceive.exchange(false) ? EIO : 0; },
        [seams, port](BNetEndpoint*, int) {
            if (seams->binds++ == 0) {
                const int holder = socket(AF_INET6, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                const int off = 0;
                setsockopt(holder, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof(off));
                sockaddr_in6 address = {};
                address.sin6_family = AF_INET6;
                address.sin6_port = htons(static_cast<uint16_t>(port));
                address.sin6_addr = in6addr_any;
                bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                seams->holder = holder;
            }
            return 0;
        });

    ASSERT_TRUE(WaitUntil([&] { return Tint() == kGrey; }));
    seams->failReceive = true;
    Send(fPort, Datagram("in 10.0.0.9 443 192.168.1.5 50000\n"));
    const std::string portText = std::to_string(fPort);
    EXPECT_TRUE(WaitUntil([&] { return seams->holder >= 0; }));
    EXPECT_TRUE(told("Listening on UDP port " + portText + " stopped: " + std::strerror(EIO)));

    std::this_thread::sleep_for(std::chrono::seconds(3));
    const int bindsWhileHeld = seams->binds;
    close(seams->holder);
    const bool resumed =
        WaitUntil([&] { return told("Listening on UDP port " + portText + " resumed"); },
                  std::chrono::seconds(2));
    Send(fPort, Datagram("out 192.168.1.5 50001 10.0.0.9 80\n"));
    const bool listed = WaitUntil([&] { return ReadLines(LogPath()).size() == 1; });

    BPrivate::SetEndpointFaults(nullptr, nullptr);
    std::fflush(stderr);
    dup2(savedErrors, 2);
    close(savedErrors);
    EXPECT_TRUE(resumed) << ReadFile(errorsPath);
    EXPECT_TRUE(listed);
    // Once a pulse at the rate, not once for each turn of a loop.
    EXPECT_GE(bindsWhileHeld, 3);
    EXPECT_LE(bindsWhileHeld, 20);
}

// Batches of traps at 10 a second, a few seconds apart, so that the tray host rests between
// them: after each, the tooltip says what the status line says, the last rows counted too.
TEST_F(TrayTest, AfterEachBatchTheTooltipSaysWhatTheStatusLineSays)
{
    // The window in view, brought forward from the tray: a minimised window's status line is
    // laid out only once it is seen again.
    Choose(B_PRIMARY_MOUSE_BUTTON);
    int sent = 0;
    for (int batch : {1, 2, 3, 5, 10}) {
        SCOPED_TRACE(batch);
        for (int trap = 0; trap < batch; trap++) {
            Send(fPort,
                 Datagram("in 10.0.0.9 443 192.168.1.5 " + std::to_string(50000 + sent) + "\n"));
            sent++;
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        const std::string rows =
            "Shown " + std::to_string(sent) + " of " + std::to_string(sent) + " rows";
        std::pair<std::string, std::string> shown;
        EXPECT_TRUE(WaitUntil([&] {
            shown = StatusAndTip();
            return shown.first.rfind(rows, 0) == 0 &&
                   shown.second == std::string(VIEW_NAME) + ": " + shown.first;
        })) << shown.first
            << " | " << shown.second;
        std::this_thread::sleep_for(std::chrono::seconds(2));
        shown = StatusAndTip();
        EXPECT_EQ(shown.second, std::string(VIEW_NAME) + ": " + shown.first);
    }
}
