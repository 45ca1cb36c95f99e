// The window's thread held in the About alert while traps keep coming: the tray's pulse waits
// for the window, the traps wait in the socket's receive queue, and once the alert is answered
// every trap that the queue held becomes a row, in the order it came.

#include <gtest/gtest.h>

#include <DisplayThread.h>
#include <ListArea.h>
#include <Message.h>

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QMainWindow>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "DeskbarView.h"
#include "TestSupport.h"

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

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

// The bytes waiting in the receive queue of the socket on the port, and its drops, as the
// kernel tells in /proc/net/udp6 ("sl local:PORT remote:PORT st tx:rx ... drops").
class AboutQueueTest : public testing::Test
{
protected:
    void SetUp() override
    {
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
        if (fSocket >= 0)
            close(fSocket);
    }

    std::string LogPath() const { return fFolder / "traffic.log"; }

    void Send(int number)
    {
        const std::string datagram = std::string(kPrefixLength, '\x30') + Text(number);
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

    // Sends the traps while the alert is open, answers it, and returns the rows listed once the
    // queue is empty again.
    int32 SendWhileAboutIsOpen(int count)
    {
        QMessageBox* box = OpenAbout();
        EXPECT_NE(box, nullptr) << "the About alert did not open";
        if (box == nullptr)
            return 0;
        for (int number = 0; number < count; number++)
            Send(number);
        // The pulse waits for the window; the traps wait in the queue.
        EXPECT_GT(ReceiveQueue(fPort).queued, 0);
        EXPECT_EQ(ReadLines(LogPath()).size(), 0u);
        Answer(box);
        EXPECT_TRUE(WaitUntil([this] { return ReceiveQueue(fPort).queued == 0; }));
        // The last trap taken has been handled once a datagram sent after it has been taken.
        const std::string mark = "sync";
        sockaddr_in address = {};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<uint16_t>(fPort));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        sendto(fSocket, mark.data(), mark.size(), 0, reinterpret_cast<sockaddr*>(&address),
               sizeof(address));
        EXPECT_TRUE(WaitUntil([this] { return ReceiveQueue(fPort).queued == 0; }));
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
    DeskbarView* fView = nullptr;
    std::atomic<bool> fStopPulses{false};
    std::thread fPulser;
};

} // namespace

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

TEST_F(AboutQueueTest, AsManyTrapsAsTheQueueHoldsBecomeRowsAndTheRestIsDroppedByTheSystem)
{
    // Far more than the queue can hold: the system drops what does not fit.
    constexpr int kTraps = 100000;
    const int32 rows = SendWhileAboutIsOpen(kTraps);
    const QueueState state = ReceiveQueue(fPort);
    std::cout << "the receive queue held " << rows << " traps of " << kPrefixLength + Text(0).size()
              << " bytes while the About alert was open (" << state.drops
              << " dropped by the system)" << std::endl;
    EXPECT_GT(rows, 0);
    EXPECT_EQ(rows + state.drops, kTraps) << "traps lost that the queue had taken";
    ExpectInOrder(static_cast<size_t>(rows));
}
