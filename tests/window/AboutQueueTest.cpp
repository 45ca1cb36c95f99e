// The window's thread held in the About alert while traps keep coming: the tray's pulse waits
// for the window, while the endpoint goes on reading the socket into its own queue, each trap
// with the time it arrived; once the alert is answered every trap becomes a row, in the order
// it came, stamped with its arrival. Also: the endpoint's listening stopped by a receive error
// and a port taken meanwhile comes back once the port is free.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <DisplayThread.h>
#include <ListArea.h>
#include <Message.h>
#include <NetEndpoint.h>

#include "DeskbarView.h"
#include "TestSupport.h"

using namespace std::chrono_literals;

namespace {

constexpr size_t kPrefixLength = 74;

std::string Text(int number)
{
    return "out 192.168.1.2 " + std::to_string(10000 + number) + " 10.0.0.1 80\n";
}

std::string Rest(int number)
{
    return "\tOutbound\t192.168.1.2\t" + std::to_string(10000 + number) + "\t10.0.0.1\t80 (http)\t";
}

// The real-time clock as finely as the system keeps it (time() may lag it by a tick, while the
// system stamps datagrams on the fine clock).
time_t RealSeconds()
{
    timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return now.tv_sec;
}

// The time column of an entry stamped at the moment.
std::string TimeColumn(time_t moment)
{
    tm local = {};
    localtime_r(&moment, &local);
    char text[32];
    std::snprintf(text, sizeof(text), "%d/%d %d:%02d:%02d", local.tm_mon + 1, local.tm_mday,
                  local.tm_hour, local.tm_min, local.tm_sec);
    return text;
}

// The live tray view, pulsed as the tray host pulses it, with its window; the test learns of
// the view's endpoint through the network kit's observer.
class ListeningFixture : public testing::Test
{
protected:
    void SetUp() override
    {
        BPrivate::SetEndpointObserver([this](BNetEndpoint* endpoint, int) { fEndpoint = endpoint; },
                                      [this](BNetEndpoint*) { fEndpoint = nullptr; });
        setenv("XDG_CONFIG_HOME", (fFolder / "config").c_str(), 1);
        // Every row is also a line of the log file, which keeps the order for the test to read.
        WriteLoggingSettings(fFolder / "config", LogPath());

        fSocket = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
        ASSERT_GE(fSocket, 0);
        fPort = FreePort();
        ASSERT_NE(fPort, 0);
        DeskbarView::SetListenPort(fPort);
        DeskbarView::SetAllowedSenders({});

        DeskbarView plain;
        BMessage archive;
        plain.Archive(&archive, true);
        fView = DeskbarView::Instantiate(&archive);
        ASSERT_NE(fEndpoint.load(), nullptr) << "the view's endpoint did not bind";

        // Pulses as the tray host does while datagrams come in: one after the other, each
        // taking what waits, on a thread that the window may hold.
        fPulser = std::thread([this] {
            while (!fStopPulses) {
                fView->Pulse();
                std::this_thread::sleep_for(1ms);
            }
        });
    }

    void TearDown() override
    {
        fStopPulses = true;
        if (fPulser.joinable())
            fPulser.join();
        if (fView != nullptr) {
            fView->RemoveFromDeskbar();
            delete fView;
        }
        BPrivate::SetEndpointObserver(nullptr, nullptr);
        BPrivate::SetEndpointFaults(nullptr, nullptr);
        if (fSocket >= 0)
            close(fSocket);
    }

    std::string LogPath() const { return fFolder / "traffic.log"; }

    void Send(int number) { SendBytes(std::string(kPrefixLength, '\x30') + Text(number)); }

    // Counted in fSent.
    void SendBytes(const std::string& datagram)
    {
        fSent++;
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(fPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fSocket, datagram.data(), datagram.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof(address));
    }

    // Help > About in the window's menu, as the user chooses it; returns the alert.
    QMessageBox* OpenAbout()
    {
        BPrivate::RunOnDisplay([] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* window = qobject_cast<QMainWindow*>(widget);
                if (window == nullptr || window->windowTitle() != "Corvane Log Viewer")
                    continue;
                for (QAction* menu : window->menuBar()->actions()) {
                    if (menu->text() != "Help" || menu->menu() == nullptr)
                        continue;
                    for (QAction* item : menu->menu()->actions()) {
                        if (item->text() == "About")
                            item->trigger();
                    }
                }
            }
        });
        QMessageBox* box = nullptr;
        WaitUntil([&box] {
            BPrivate::RunOnDisplay([&box] {
                for (QWidget* widget : QApplication::topLevelWidgets()) {
                    if (auto* candidate = qobject_cast<QMessageBox*>(widget);
                        candidate != nullptr && candidate->isVisible())
                        box = candidate;
                }
            });
            return box != nullptr;
        });
        return box;
    }

    void Answer(QMessageBox* box)
    {
        BPrivate::RunOnDisplay([box] { box->buttons().front()->click(); });
    }

    // The rows of the window's list, as its widget holds them.
    int32 Rows()
    {
        int32 rows = 0;
        BPrivate::RunOnDisplay([&rows] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                for (auto* list : widget->findChildren<BPrivate::ListArea*>()) {
                    int32 low = 0;
                    int32 high = 1 << 24;
                    // The first row without a direction is the end of the list.
                    while (low < high) {
                        const int32 middle = low + (high - low) / 2;
                        if (list->ShownText(middle, 1).isEmpty())
                            high = middle;
                        else
                            low = middle + 1;
                    }
                    rows = low;
                }
            }
        });
        return rows;
    }

    // Returns once the view has taken this many datagrams in all, and handled all but the last
    // (the pulse hands each to the window before it takes the next); false when it has not
    // within the deadline.
    bool WaitUntilTaken(uint64 count)
    {
        return WaitUntil([this, count] {
            BNetEndpoint* endpoint = fEndpoint;
            return endpoint != nullptr && endpoint->_TakenCount() >= count;
        });
    }

    // Takes a datagram too short to be listed through the view, after everything sent before:
    // once it is taken, every trap before it has been handled.
    bool Sync()
    {
        SendBytes("sync");
        return WaitUntilTaken(fSent);
    }

    // Sends the traps while the alert is open, `pace` apart, answers it, and returns the rows
    // listed once everything sent has been taken. The moments around each send are kept.
    int32 SendWhileAboutIsOpen(int count, std::chrono::microseconds pace = 0us)
    {
        QMessageBox* box = OpenAbout();
        EXPECT_NE(box, nullptr) << "the About alert did not open";
        if (box == nullptr)
            return 0;
        const auto start = std::chrono::steady_clock::now();
        for (int number = 0; number < count; number++) {
            if (pace.count() > 0)
                std::this_thread::sleep_until(start + number * pace);
            const time_t before = RealSeconds();
            Send(number);
            fSendTimes.emplace_back(before, RealSeconds());
        }
        // The pulse waits for the window, yet the socket is read on: nothing waits there.
        EXPECT_TRUE(WaitUntil([this] { return ReceiveQueue(fPort).queued == 0; }));
        EXPECT_EQ(ReadLines(LogPath()).size(), 0u);
        fAnswered = RealSeconds();
        Answer(box);
        EXPECT_TRUE(Sync());
        return Rows();
    }

    // The log holds exactly the traps 0 to count - 1, in order.
    void ExpectInOrder(size_t count)
    {
        const std::vector<std::string> lines = ReadLines(LogPath());
        ASSERT_EQ(lines.size(), count);
        for (size_t number = 0; number < count; number++) {
            const std::string& line = lines[number];
            ASSERT_EQ(line.substr(line.find('\t')), Rest(static_cast<int>(number)))
                << "line " << number;
        }
    }

    TestFolder fFolder;
    int fSocket = -1;
    int fPort = 0;
    std::atomic<BNetEndpoint*> fEndpoint{nullptr};
    uint64 fSent = 0;
    std::vector<std::pair<time_t, time_t>> fSendTimes;
    time_t fAnswered = 0;
    DeskbarView* fView = nullptr;
    std::atomic<bool> fStopPulses{false};
    std::thread fPulser;
};

} // namespace

class AboutQueueTest : public ListeningFixture
{
};

TEST_F(AboutQueueTest, TrapsThatCameWhileTheAlertWasOpenAllBecomeRowsInOrder)
{
    constexpr int kTraps = 1000;
    EXPECT_EQ(SendWhileAboutIsOpen(kTraps), kTraps);
    ExpectInOrder(kTraps);
    EXPECT_EQ(ReceiveQueue(fPort).drops, 0);

    // The window goes on as before.
    Send(kTraps);
    EXPECT_TRUE(WaitUntil([this] { return ReadLines(LogPath()).size() == kTraps + 1; }));
}

// 20,000 traps over four seconds while the alert stays open: each row carries the second its
// trap arrived in, not the second the alert was answered.
TEST_F(AboutQueueTest, EachRowCarriesTheTimeItsTrapArrivedNotTheTimeItWasTaken)
{
    constexpr int kTraps = 20000;
    EXPECT_EQ(SendWhileAboutIsOpen(kTraps, 200us), kTraps);
    ExpectInOrder(kTraps);
    const std::vector<std::string> lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), static_cast<size_t>(kTraps));
    for (int number = 0; number < kTraps; number++) {
        const std::string stamp = lines[number].substr(0, lines[number].find('\t'));
        const auto [from, to] = fSendTimes[number];
        bool arrival = false;
        for (time_t moment = from; moment <= to && !arrival; moment++)
            arrival = stamp == TimeColumn(moment);
        ASSERT_TRUE(arrival) << "trap " << number << " stamped " << stamp << ", sent at "
                             << TimeColumn(from);
    }
    // The first traps came seconds before the alert was answered.
    EXPECT_LE(fSendTimes.front().second + 3, fAnswered);
}

// Far more than the socket's own buffer holds, sent at once while the alert is open: the
// endpoint's queue takes them all, and anything lost on the way is counted, never silent.
TEST_F(AboutQueueTest, EveryTrapOfAFloodBecomesARowOrACountedDrop)
{
    constexpr int kTraps = 40000;
    const int32 rows = SendWhileAboutIsOpen(kTraps);
    const uint64 dropped = fEndpoint.load()->_DroppedCount();
    std::cout << rows << " of " << kTraps << " traps of " << kPrefixLength + Text(0).size()
              << " bytes sent at once while the About alert was open became rows, " << dropped
              << " were dropped" << std::endl;
    EXPECT_GT(rows, 0);
    EXPECT_EQ(static_cast<uint64>(rows) + dropped, static_cast<uint64>(kTraps));
    ExpectInOrder(static_cast<size_t>(rows));
}

class RebindTest : public ListeningFixture
{
};

// A receive error stops the listening; the pulse binds again, but the port has been taken
// meanwhile. Every later pulse tries again, and once the port is free the view listens again.
TEST_F(RebindTest, ListeningResumesOnceThePortIsFreeAndStandardErrorSaysSo)
{
    char errorsPath[] = "/tmp/corvane-rebind-XXXXXX";
    const int errors = mkstemp(errorsPath);
    ASSERT_GE(errors, 0);
    std::fflush(stderr);
    const int savedErrors = dup(2);
    dup2(errors, 2);

    // What the seams share lives as long as they do: the receiver thread may still call one
    // after the test's own frame is gone, until the fixture takes them away.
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
            // The first bind after the error finds the port taken by another program.
            if (seams->binds++ == 0) {
                const int holder = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
                sockaddr_in address = {};
                address.sin_family = AF_INET;
                address.sin_port = htons(static_cast<uint16_t>(port));
                address.sin_addr.s_addr = htonl(INADDR_ANY);
                bind(holder, reinterpret_cast<sockaddr*>(&address), sizeof(address));
                seams->holder = holder;
            }
            return 0;
        });

    Send(0);
    EXPECT_TRUE(Sync());
    seams->failReceive = true;
    Send(1);
    fSent--;
    // Bound again and again while the port is held, the endpoint reports an error every time.
    EXPECT_TRUE(WaitUntil([&] { return seams->binds >= 5; }));
    EXPECT_EQ(fEndpoint.load(), nullptr);
    close(seams->holder);
    EXPECT_TRUE(WaitUntil([&] { return fEndpoint.load() != nullptr; }));
    Send(2);
    Send(3);
    EXPECT_TRUE(Sync());

    std::fflush(stderr);
    dup2(savedErrors, 2);
    close(savedErrors);
    close(errors);
    const std::string told = ReadFile(errorsPath);
    std::remove(errorsPath);
    const std::string portText = std::to_string(fPort);
    EXPECT_NE(told.find("Listening on UDP port " + portText + " stopped: " + std::strerror(EIO)),
              std::string::npos)
        << told;
    EXPECT_NE(told.find("Listening on UDP port " + portText + " resumed"), std::string::npos)
        << told;
    // One line each, not one per pulse.
    EXPECT_EQ(told.find("stopped", told.find("stopped") + 1), std::string::npos) << told;

    const std::vector<std::string> lines = ReadLines(LogPath());
    ASSERT_EQ(lines.size(), 3u) << "trap 1 went with the error; 0, 2 and 3 are rows";
    EXPECT_EQ(lines[0].substr(lines[0].find('\t')), Rest(0));
    EXPECT_EQ(lines[1].substr(lines[1].find('\t')), Rest(2));
    EXPECT_EQ(lines[2].substr(lines[2].find('\t')), Rest(3));
}
