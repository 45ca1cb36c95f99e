#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QMouseEvent>
#include <QSystemTrayIcon>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <Alert.h>
#include <ArchiveRegistry.h>
#include <Bitmap.h>
#include <ColorMap.h>
#include <Deskbar.h>
#include <DeskbarPrivate.h>
#include <DisplayThread.h>
#include <Entry.h>
#include <InterfacePrivate.h>
#include <Looper.h>
#include <Menu.h>
#include <Message.h>
#include <Messenger.h>
#include <NetEndpoint.h>
#include <Node.h>
#include <NodeInfo.h>
#include <Roster.h>
#include <TrayIcon.h>
#include <View.h>

#include "TestSupport.h"

namespace {

constexpr char kSignature[] = "application/x-vnd.Mossgrave-CorvaneLogViewer2PR2.5";
constexpr char kClassName[] = "TestTrayView";
constexpr char kItemName[] = "Test Tray Item";
constexpr rgb_color kRed = {255, 0, 0, 255};
constexpr rgb_color kGreen = {0, 252, 0, 255};

// What the next views do, and what they saw. Reset by each test.
struct Script
{
    std::string addOn = kSignature;
    std::string className = kClassName;
    bool bindEndpoint = false;
    bool removeWhileBuilding = false;
    // As the program's view does when its port is taken: an alert that stays up, then removal.
    bool alertWhileBuilding = false;
    bool removeOnClick = false;
    bool tintOnClick = false;
    // The pulse with this number clicks the item (0: none does).
    int clickAtPulse = 0;
    // How long each pulse keeps the host's thread, as a view that drains for a while.
    std::chrono::microseconds pulseBusy{0};
    // As the program's view does: the live view keeps the plain one's colour, turns red for a
    // pulse that received something and back for one that did not.
    bool tintByReceipt = false;
};

// Each pulse sets this tint again (0 none, 1 red, 2 green) and asks for a redraw.
std::atomic<int> gPulseTint{0};

// Sends datagrams to a port on the loopback address.
class LoopbackSender
{
public:
    explicit LoopbackSender(int port) : fSocket(socket(AF_INET, SOCK_DGRAM, 0)), fTarget{}
    {
        fTarget.sin_family = AF_INET;
        fTarget.sin_port = htons(static_cast<uint16_t>(port));
        fTarget.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    }
    ~LoopbackSender()
    {
        if (fSocket >= 0)
            close(fSocket);
    }
    LoopbackSender(const LoopbackSender&) = delete;
    LoopbackSender& operator=(const LoopbackSender&) = delete;

    bool Ready() const { return fSocket >= 0; }
    ssize_t Send(const char* text) const
    {
        return sendto(fSocket, text, std::strlen(text), 0,
                      reinterpret_cast<const sockaddr*>(&fTarget), sizeof(fTarget));
    }

private:
    int fSocket;
    sockaddr_in fTarget;
};

struct Record
{
    std::mutex lock;
    std::vector<std::string> events;
    std::vector<uint32> clickButtons;
    std::vector<BPoint> clickPoints;
    BPoint screenPoint;
    std::string received;
    std::atomic<int> pulses{0};
    std::atomic<int> draws{0};
    std::atomic<int> liveViews{0};
    std::atomic<BView*> liveView{nullptr};
    std::atomic<int> deleted{0};
    std::atomic<int> port{0};
    std::atomic<bool> deletedDuringMouseDown{false};
    // How many pulses had begun when the click was posted, and when it reached MouseDown.
    std::atomic<int> pulsesAtClick{-1};
    std::atomic<int> pulsesAtMouseDown{-1};

    void Event(const std::string& event)
    {
        std::lock_guard<std::mutex> guard(lock);
        events.push_back(event);
    }
};

Script gScript;
Record* gRecord = nullptr;

class TestTrayView : public BView
{
public:
    TestTrayView()
        : BView(BRect(0, 0, 15, 15), kItemName, B_FOLLOW_ALL_SIDES, B_WILL_DRAW | B_PULSE_NEEDED),
          fLive(false), fInMouseDown(false), fBitmap(nullptr), fEndpoint(nullptr)
    {
        gRecord->Event("plain");
    }

    explicit TestTrayView(BMessage* archive)
        : BView(archive), fLive(true), fInMouseDown(false), fBitmap(nullptr), fEndpoint(nullptr)
    {
        gRecord->Event(std::string("live ") + (Name() != nullptr ? Name() : ""));
        gRecord->liveViews++;
        gRecord->liveView = this;
        fRestingColor = ViewColor();
        if (!gScript.tintByReceipt)
            SetViewColor(kRed);
        SetDrawingMode(B_OP_OVER);
        entry_ref ref;
        if (be_roster->FindApp(kSignature, &ref) == B_OK) {
            BNode node(&ref);
            fBitmap = new BBitmap(BRect(0, 0, 15, 15), B_CMAP8);
            BNodeInfo(&node).GetIcon(fBitmap, B_MINI_ICON);
        }
        if (gScript.bindEndpoint) {
            fEndpoint = new BNetEndpoint(SOCK_DGRAM);
            if (fEndpoint->Bind(0) == B_OK)
                gRecord->port = fEndpoint->_Port();
        }
        if (gScript.alertWhileBuilding) {
            (new BAlert("Port taken", "The port is taken.", "OK"))->Go(nullptr);
            // Long enough for the host to look at its items meanwhile.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
        }
        if (gScript.removeWhileBuilding)
            BDeskbar().RemoveItem(kItemName);
    }

    ~TestTrayView() override
    {
        if (fInMouseDown)
            gRecord->deletedDuringMouseDown = true;
        gRecord->Event(fLive ? "delete live" : "delete plain");
        gRecord->deleted++;
        delete fEndpoint;
        delete fBitmap;
    }

    static BView* Instantiate(BMessage* archive) { return new TestTrayView(archive); }

    status_t Archive(BMessage* archive, bool deep) const override
    {
        BView::Archive(archive, deep);
        archive->AddString("add_on", gScript.addOn.c_str());
        archive->AddString("class", gScript.className.c_str());
        gRecord->Event("archive");
        return B_OK;
    }

    void Draw(BRect) override
    {
        gRecord->draws++;
        if (fBitmap != nullptr)
            DrawBitmap(fBitmap);
    }

    void Pulse() override
    {
        const int pulse = ++gRecord->pulses;
        if (pulse == gScript.clickAtPulse) {
            gRecord->pulsesAtClick = pulse;
            BPrivate::SimulateTrayClick(kItemName, B_PRIMARY_MOUSE_BUTTON);
        }
        std::this_thread::sleep_for(gScript.pulseBusy);
        if (const int tint = gPulseTint.load(); tint != 0) {
            SetViewColor(tint == 1 ? kRed : kGreen);
            Invalidate();
        }
        if (fEndpoint == nullptr)
            return;
        char buffer[256];
        const int32 received = fEndpoint->Receive(buffer, sizeof(buffer));
        if (received > 0) {
            std::lock_guard<std::mutex> guard(gRecord->lock);
            gRecord->received.append(buffer, received);
        }
        if (gScript.tintByReceipt) {
            SetViewColor(received > 0 ? kRed : fRestingColor);
            Invalidate();
        }
    }

    void MouseDown(BPoint where) override
    {
        fInMouseDown = true;
        gRecord->pulsesAtMouseDown = gRecord->pulses.load();
        uint32 buttons = 0;
        BPoint location;
        GetMouse(&location, &buttons);
        {
            std::lock_guard<std::mutex> guard(gRecord->lock);
            gRecord->clickButtons.push_back(buttons);
            gRecord->clickPoints.push_back(where);
            gRecord->screenPoint = ConvertToScreen(where);
        }
        if (gScript.tintOnClick) {
            SetViewColor(kGreen);
            Invalidate();
        }
        if (gScript.removeOnClick)
            BDeskbar().RemoveItem(Name());
        fInMouseDown = false;
    }

private:
    bool fLive;
    bool fInMouseDown;
    rgb_color fRestingColor = {};
    BBitmap* fBitmap;
    BNetEndpoint* fEndpoint;
};

const bool kRegistered =
    (BPrivate::RegisterArchivable(kClassName, &TestTrayView::Instantiate), true);

QImage GrabTrayWindow()
{
    QImage image;
    BPrivate::RunOnDisplay([&] {
        if (QWidget* window = BPrivate::TrayItemWindow(kItemName))
            image = window->grab().toImage();
    });
    return image;
}

int CountTrayWindows()
{
    int count = 0;
    BPrivate::RunOnDisplay([&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            count += widget->objectName() == QStringLiteral("corvane-tray-item");
    });
    return count;
}

QRgb Rgb(rgb_color color)
{
    return qRgba(color.red, color.green, color.blue, color.alpha);
}

class TrayHostTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(kRegistered);
        gScript = Script();
        gPulseTint = 0;
        gRecord = new Record();
    }

    void TearDown() override
    {
        if (fHost.joinable()) {
            BDeskbar().RemoveItem(kItemName);
            fHost.join();
        }
        BPrivate::SetTrayPulseRate(500000);
        delete gRecord;
        gRecord = nullptr;
    }

    // AddItem blocks until the host ends, so it runs on a thread of its own.
    void StartHost()
    {
        fReturned = false;
        fHost = std::thread([this] {
            entry_ref ref;
            be_roster->FindApp(kSignature, &ref);
            fResult = BDeskbar().AddItem(&ref, &fId);
            fReturned = true;
        });
    }

    status_t JoinHost()
    {
        fHost.join();
        return fResult;
    }

    std::thread fHost;
    std::atomic<bool> fReturned{false};
    status_t fResult = B_ERROR;
    int32 fId = -1;
};

TEST_F(TrayHostTest, BuildsTheLiveViewFromTheArchiveOfThePlainOne)
{
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return BDeskbar().HasItem(kItemName) && gRecord->draws > 0; }));
    EXPECT_EQ(BDeskbar().CountItems(), 1);
    {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        const std::vector<std::string> order = {"plain", "archive",
                                                std::string("live ") + kItemName, "delete plain"};
        EXPECT_EQ(gRecord->events, order);
    }
    EXPECT_FALSE(fReturned);

    EXPECT_EQ(BDeskbar().RemoveItem(kItemName), B_OK);
    EXPECT_EQ(JoinHost(), B_OK);
    EXPECT_GT(fId, 0);
    EXPECT_EQ(gRecord->liveViews, 1);
    EXPECT_EQ(gRecord->deleted, 2);
    EXPECT_FALSE(BDeskbar().HasItem(kItemName));
    EXPECT_EQ(BDeskbar().CountItems(), 0);
    EXPECT_EQ(CountTrayWindows(), 0);
}

TEST_F(TrayHostTest, PulsesRepeatedly)
{
    StartHost();
    EXPECT_TRUE(WaitUntil([] { return gRecord->pulses >= 3; }));
}

TEST_F(TrayHostTest, PulsesAtOnceWhenADatagramWaitsOnTheViewsEndpoint)
{
    // With no regular pulse, only the datagram can cause one.
    BPrivate::SetTrayPulseRate(0);
    gScript.bindEndpoint = true;
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->port != 0 && gRecord->draws > 0; }));
    EXPECT_EQ(gRecord->pulses, 0);

    const LoopbackSender sender(gRecord->port);
    ASSERT_TRUE(sender.Ready());
    ASSERT_GT(sender.Send("first"), 0);
    EXPECT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        return gRecord->received == "first";
    }));
    EXPECT_GE(gRecord->pulses, 1);
    ASSERT_GT(sender.Send("second"), 0);
    EXPECT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        return gRecord->received == "firstsecond";
    }));
}

// An item in the plain view's colour with nothing waiting is not pulsed at the rate: a
// datagram pulses it at once, and the pulses at the rate go on only until it is back at rest.
TEST_F(TrayHostTest, PulsesAtTheRateOnlyWhileTheItemIsAwayFromItsRestingTint)
{
    BPrivate::SetTrayPulseRate(10000);
    gScript.bindEndpoint = true;
    gScript.tintByReceipt = true;
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->port != 0 && gRecord->pulses >= 1; }));
    // Many intervals of the rate pass without a pulse.
    auto quiet = [] {
        int pulses = gRecord->pulses;
        for (int tries = 0; tries < 20; tries++) {
            std::this_thread::sleep_for(std::chrono::milliseconds(150));
            if (gRecord->pulses == pulses)
                return true;
            pulses = gRecord->pulses;
        }
        return false;
    };
    ASSERT_TRUE(quiet());
    const int resting = gRecord->pulses;

    const LoopbackSender sender(gRecord->port);
    ASSERT_TRUE(sender.Ready());
    ASSERT_GT(sender.Send("trap"), 0);
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        return gRecord->received == "trap";
    }));
    // The pulse at the rate that found nothing took the red away, and was the last.
    EXPECT_TRUE(quiet());
    EXPECT_GE(gRecord->pulses - resting, 2);
    EXPECT_LE(gRecord->pulses - resting, 3);
    const QImage shown = GrabTrayWindow();
    ASSERT_FALSE(shown.isNull());
    EXPECT_NE(shown.pixel(1, 1), Rgb(kRed));
}

TEST_F(TrayHostTest, UnderAStreamNoMoreThanOneQueuedPulseRunsAheadOfAClick)
{
    // Timed pulses come due during every pulse while the endpoint keeps the host pulsing: each
    // pulse takes one datagram of many.
    BPrivate::SetTrayPulseRate(100);
    gScript.pulseBusy = std::chrono::microseconds(500);
    gScript.bindEndpoint = true;
    gScript.clickAtPulse = 300;
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->port != 0; }));
    {
        const LoopbackSender sender(gRecord->port);
        ASSERT_TRUE(sender.Ready());
        for (int index = 0; index < 2000; index++)
            sender.Send("trap");
    }

    ASSERT_TRUE(WaitUntil([] { return gRecord->pulsesAtMouseDown >= 0; }));
    // After the pulse that clicked, only the one pulse that a waiting datagram may have queued
    // before the click, and a timed pulse that came due, run ahead of it.
    EXPECT_LE(gRecord->pulsesAtMouseDown - gRecord->pulsesAtClick, 2);
}

TEST_F(TrayHostTest, ClicksReachMouseDownWithTheirButtons)
{
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return BDeskbar().HasItem(kItemName) && gRecord->draws > 0; }));
    const std::vector<uint32> presses = {B_PRIMARY_MOUSE_BUTTON, B_SECONDARY_MOUSE_BUTTON,
                                         B_TERTIARY_MOUSE_BUTTON,
                                         B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON};
    for (uint32 buttons : presses)
        ASSERT_EQ(BPrivate::SimulateTrayClick(kItemName, buttons, BPoint(3, 4)), B_OK);
    ASSERT_TRUE(WaitUntil([&] {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        return gRecord->clickButtons.size() == presses.size();
    }));
    std::lock_guard<std::mutex> guard(gRecord->lock);
    EXPECT_EQ(gRecord->clickButtons, presses);
    EXPECT_EQ(gRecord->clickPoints.back(), BPoint(3, 4));
    EXPECT_EQ(BPrivate::SimulateTrayClick("no such item", B_PRIMARY_MOUSE_BUTTON),
              B_NAME_NOT_FOUND);
}

TEST_F(TrayHostTest, RemovalFromMouseDownEndsTheHostAfterTheHookReturns)
{
    gScript.removeOnClick = true;
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return BDeskbar().HasItem(kItemName) && gRecord->draws > 0; }));
    ASSERT_EQ(BPrivate::SimulateTrayClick(kItemName, B_PRIMARY_MOUSE_BUTTON), B_OK);
    EXPECT_EQ(JoinHost(), B_OK);
    EXPECT_EQ(gRecord->deleted, 2);
    EXPECT_FALSE(gRecord->deletedDuringMouseDown);
    EXPECT_FALSE(BDeskbar().HasItem(kItemName));
}

TEST_F(TrayHostTest, RemovalWhileBuildingKeepsTheViewOutOfTheTray)
{
    gScript.removeWhileBuilding = true;
    StartHost();
    EXPECT_EQ(JoinHost(), B_ERROR);
    EXPECT_EQ(gRecord->liveViews, 1);
    EXPECT_EQ(gRecord->deleted, 2);
    EXPECT_EQ(gRecord->draws, 0);
    EXPECT_EQ(gRecord->pulses, 0);
    EXPECT_FALSE(BDeskbar().HasItem(kItemName));
    EXPECT_EQ(CountTrayWindows(), 0);
}

TEST_F(TrayHostTest, WaitsForTheLastWindowAfterTheLastItem)
{
    // Stands for the viewer window that is still open.
    BPrivate::_AddOpenWindowOrAlert();
    StartHost();
    // Drawn once it is live: a removal that came while it was still being built would end the
    // add with an error instead.
    ASSERT_TRUE(WaitUntil([] { return BDeskbar().HasItem(kItemName) && gRecord->draws > 0; }));
    ASSERT_EQ(BDeskbar().RemoveItem(kItemName), B_OK);
    ASSERT_TRUE(WaitUntil([] { return gRecord->deleted == 2; }));
    EXPECT_FALSE(fReturned);
    BPrivate::_RemoveOpenWindowOrAlert();
    EXPECT_EQ(JoinHost(), B_OK);
}

// The alert that an item opened while it was being built is answered after the item has left:
// the host ends then, however the answer and the removal fall in time.
TEST_F(TrayHostTest, EndsOnceTheAlertOfAnItemRemovedWhileBuildingIsAnswered)
{
    gScript.alertWhileBuilding = true;
    gScript.removeWhileBuilding = true;
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->deleted == 2; }));
    EXPECT_FALSE(fReturned);
    bool answered = false;
    BPrivate::RunOnDisplay([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* box = qobject_cast<QMessageBox*>(widget);
            if (box != nullptr && box->isVisible() && !box->buttons().isEmpty()) {
                box->buttons().first()->click();
                answered = true;
            }
        }
    });
    ASSERT_TRUE(answered);
    EXPECT_TRUE(WaitUntil([this] { return fReturned.load(); }));
    EXPECT_EQ(JoinHost(), B_ERROR);
}

TEST_F(TrayHostTest, RefusesAddOnsItCannotLoad)
{
    BDeskbar deskbar;
    EXPECT_EQ(deskbar.AddItem(nullptr), B_BAD_VALUE);
    entry_ref other("/bin/true");
    EXPECT_EQ(deskbar.AddItem(&other), B_BAD_VALUE);
    entry_ref missing("/nonexistent/program");
    EXPECT_EQ(deskbar.AddItem(&missing), B_ENTRY_NOT_FOUND);

    const struct
    {
        const char* addOn;
        const char* className;
        status_t expected;
    } archives[] = {
        {"application/x-vnd.Other-Program", kClassName, B_BAD_VALUE},
        {kSignature, "UnknownClass", B_NAME_NOT_FOUND},
    };
    for (const auto& archive : archives) {
        gScript.addOn = archive.addOn;
        gScript.className = archive.className;
        StartHost();
        EXPECT_EQ(JoinHost(), archive.expected) << archive.addOn << " " << archive.className;
    }
    EXPECT_EQ(gRecord->liveViews, 0);
    EXPECT_EQ(BDeskbar().RemoveItem(kItemName), B_NAME_NOT_FOUND);
    EXPECT_EQ(BDeskbar().RemoveItem(12345), B_NAME_NOT_FOUND);
}

// Pulses that redraw the view in the tint it has already cost the display nothing; a new tint
// is painted once.
TEST_F(TrayHostTest, TheIconIsPaintedOnlyWhenItsPictureChanges)
{
    struct PaintCounter : QObject
    {
        std::atomic<int> paints{0};
        bool eventFilter(QObject*, QEvent* event) override
        {
            if (event->type() == QEvent::Paint)
                paints++;
            return false;
        }
    };
    // Made on the display thread, where the window lives.
    PaintCounter* counter = nullptr;
    BPrivate::SetTrayPulseRate(10000);
    gPulseTint = 1;
    StartHost();
    ASSERT_TRUE(WaitUntil([] {
        const QImage image = GrabTrayWindow();
        return !image.isNull() && image.pixel(1, 1) == Rgb(kRed);
    }));
    BPrivate::RunOnDisplay([&] {
        counter = new PaintCounter;
        BPrivate::TrayItemWindow(kItemName)->installEventFilter(counter);
    });
    // Whatever the display still has to do from before is done after two turns of its loop.
    auto settle = [] {
        for (int turn = 0; turn < 2; turn++)
            BPrivate::RunOnDisplay([] {});
    };
    auto waitPulses = [](int count) {
        const int until = gRecord->pulses + count;
        const int drawsUntil = gRecord->draws + count;
        return WaitUntil([&] { return gRecord->pulses >= until && gRecord->draws >= drawsUntil; });
    };
    settle();
    counter->paints = 0;

    ASSERT_TRUE(waitPulses(10));
    settle();
    EXPECT_EQ(counter->paints.load(), 0) << "the same red was painted again";

    gPulseTint = 2;
    ASSERT_TRUE(WaitUntil([&] { return counter->paints > 0; }));
    ASSERT_TRUE(waitPulses(10));
    settle();
    const int paints = counter->paints;
    BPrivate::RunOnDisplay([&] { delete counter; });
    EXPECT_EQ(paints, 1) << "the green was painted more than once";
    EXPECT_EQ(GrabTrayWindow().pixel(1, 1), Rgb(kGreen));
}

TEST_F(TrayHostTest, WithoutATrayAWindowOfItsOwnShowsTheDrawnIcon)
{
    bool trayAvailable = true;
    BPrivate::RunOnDisplay([&] { trayAvailable = QSystemTrayIcon::isSystemTrayAvailable(); });
    ASSERT_FALSE(trayAvailable);

    gScript.tintOnClick = true;
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->draws > 0; }));

    // Pixel (4, 4) of the small icon is the figure's; its edge is transparent.
    BBitmap icon(BRect(0, 0, 15, 15), B_CMAP8);
    BNode node("/proc/self/exe");
    ASSERT_EQ(BNodeInfo(&node).GetIcon(&icon, B_MINI_ICON), B_OK);
    const rgb_color picture =
        BPrivate::SystemColorMap()[static_cast<const uint8*>(icon.Bits())[4 * 16 + 4]];
    QImage image;
    EXPECT_TRUE(WaitUntil([&] {
        image = GrabTrayWindow();
        return !image.isNull() && image.pixel(1, 1) == Rgb(kRed) &&
               image.pixel(9, 9) == Rgb(picture);
    }));
    ASSERT_FALSE(image.isNull());
    // 16 x 16 shown at 32 x 32, each pixel a sharp 2 x 2 block.
    EXPECT_EQ(image.size(), QSize(32, 32));
    EXPECT_EQ(image.pixel(8, 8), image.pixel(9, 9));

    // A real press on the window: the right button at window point (20, 10) is view point
    // (10, 5); the view answers with the green tint.
    QPoint origin;
    BPrivate::RunOnDisplay([&] {
        QWidget* window = BPrivate::TrayItemWindow(kItemName);
        ASSERT_NE(window, nullptr);
        EXPECT_TRUE(window->isVisible());
        EXPECT_TRUE(window->windowFlags() & Qt::WindowStaysOnTopHint);
        origin = window->mapToGlobal(QPoint(0, 0));
        QMouseEvent press(QEvent::MouseButtonPress, QPointF(20, 10),
                          QPointF(window->mapToGlobal(QPoint(20, 10))), Qt::RightButton,
                          Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(window, &press);
    });
    ASSERT_TRUE(WaitUntil([] {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        return !gRecord->clickButtons.empty();
    }));
    {
        std::lock_guard<std::mutex> guard(gRecord->lock);
        EXPECT_EQ(gRecord->clickButtons.front(), B_SECONDARY_MOUSE_BUTTON);
        EXPECT_EQ(gRecord->clickPoints.front(), BPoint(10, 5));
        EXPECT_EQ(gRecord->screenPoint, BPoint(origin.x() + 20, origin.y() + 10));
    }
    EXPECT_TRUE(WaitUntil([&] {
        image = GrabTrayWindow();
        return !image.isNull() && image.pixel(1, 1) == Rgb(kGreen) &&
               image.pixel(9, 9) == Rgb(picture);
    }));
}

// A press, a move or a release on the tray's window, as the user makes them on screen.
void SendMouse(QWidget* window, QEvent::Type type, QPoint where, Qt::MouseButton button,
               Qt::MouseButtons held)
{
    QMouseEvent event(type, QPointF(where), QPointF(window->mapToGlobal(where)), button, held,
                      Qt::NoModifier);
    QCoreApplication::sendEvent(window, &event);
}

std::vector<uint32> ClickButtons()
{
    std::lock_guard<std::mutex> guard(gRecord->lock);
    return gRecord->clickButtons;
}

TEST_F(TrayHostTest, TheTraysWindowMovesWhenDraggedAndReportsBothButtonsHeld)
{
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->draws > 0 && CountTrayWindows() == 1; }));
    QPoint before;
    QPoint after;
    BPrivate::RunOnDisplay([&] {
        QWidget* window = BPrivate::TrayItemWindow(kItemName);
        ASSERT_NE(window, nullptr);
        before = window->pos();
        // A drag with the primary button: the window follows, and no click is reported.
        SendMouse(window, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        SendMouse(window, QEvent::MouseMove, QPoint(-30, -50), Qt::NoButton, Qt::LeftButton);
        SendMouse(window, QEvent::MouseButtonRelease, QPoint(-30, -50), Qt::LeftButton,
                  Qt::NoButton);
        after = window->pos();
    });
    EXPECT_EQ(after, before + QPoint(-40, -60));
    // The host has had the time to take a click, had there been one.
    ASSERT_EQ(BPrivate::SimulateTrayClick(kItemName, B_TERTIARY_MOUSE_BUTTON), B_OK);
    ASSERT_TRUE(WaitUntil([] { return ClickButtons().size() == 1; }));
    EXPECT_EQ(ClickButtons(), std::vector<uint32>{B_TERTIARY_MOUSE_BUTTON});

    BPrivate::RunOnDisplay([&] {
        QWidget* window = BPrivate::TrayItemWindow(kItemName);
        // A primary click counts once the button is up.
        SendMouse(window, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        SendMouse(window, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);
        // Primary, then secondary while it is held: one click with both.
        SendMouse(window, QEvent::MouseButtonPress, QPoint(10, 10), Qt::LeftButton, Qt::LeftButton);
        SendMouse(window, QEvent::MouseButtonPress, QPoint(10, 10), Qt::RightButton,
                  Qt::LeftButton | Qt::RightButton);
        SendMouse(window, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::RightButton,
                  Qt::LeftButton);
        SendMouse(window, QEvent::MouseButtonRelease, QPoint(10, 10), Qt::LeftButton, Qt::NoButton);
    });
    ASSERT_TRUE(WaitUntil([] { return ClickButtons().size() >= 3; }));
    const std::vector<uint32> clicks = {B_TERTIARY_MOUSE_BUTTON, B_PRIMARY_MOUSE_BUTTON,
                                        B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON};
    EXPECT_EQ(ClickButtons(), clicks);
}

TEST_F(TrayHostTest, ItemsMoveOutOfATrayThatGoesAndBackIntoOneThatComes)
{
    StartHost();
    ASSERT_TRUE(WaitUntil([] { return gRecord->draws > 0 && CountTrayWindows() == 1; }));
    BPrivate::RunOnDisplay([] { BPrivate::TrayIcon::TrayAvailabilityChanged(true); });
    EXPECT_EQ(CountTrayWindows(), 0);
    BPrivate::RunOnDisplay([] { BPrivate::TrayIcon::TrayAvailabilityChanged(false); });
    EXPECT_EQ(CountTrayWindows(), 1);
    // The window shows the icon as drawn before, without a new draw.
    const QImage image = GrabTrayWindow();
    ASSERT_FALSE(image.isNull());
    EXPECT_EQ(image.pixel(1, 1), Rgb(kRed));
    // Clicks on the new window reach the view.
    BPrivate::RunOnDisplay([] {
        QWidget* window = BPrivate::TrayItemWindow(kItemName);
        SendMouse(window, QEvent::MouseButtonPress, QPoint(4, 4), Qt::RightButton, Qt::RightButton);
    });
    EXPECT_TRUE(
        WaitUntil([] { return ClickButtons() == std::vector<uint32>{B_SECONDARY_MOUSE_BUTTON}; }));
}

struct ActivationCase
{
    QSystemTrayIcon::ActivationReason reason;
    Qt::MouseButtons held;
    uint32 buttons;
};

TEST(TrayIconTest, AClickOnTheTrayIconCarriesTheButtonsHeldWithIt)
{
    const ActivationCase cases[] = {
        {QSystemTrayIcon::Trigger, Qt::NoButton, B_PRIMARY_MOUSE_BUTTON},
        {QSystemTrayIcon::Context, Qt::RightButton, B_SECONDARY_MOUSE_BUTTON},
        {QSystemTrayIcon::Context, Qt::LeftButton | Qt::RightButton,
         B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON},
        {QSystemTrayIcon::Trigger, Qt::RightButton,
         B_PRIMARY_MOUSE_BUTTON | B_SECONDARY_MOUSE_BUTTON},
        {QSystemTrayIcon::MiddleClick, Qt::NoButton, B_TERTIARY_MOUSE_BUTTON},
        {QSystemTrayIcon::DoubleClick, Qt::LeftButton, 0},
    };
    for (const ActivationCase& test : cases) {
        EXPECT_EQ(BPrivate::TrayIcon::ButtonsOf(test.reason, test.held), test.buttons)
            << test.reason << " " << test.held.toInt();
    }
}

} // namespace

extern "C" BView* instantiate_deskbar_item()
{
    return new TestTrayView();
}

namespace {

// Runs work on a looper thread of its own, as a window's or another looper's handler would.
class WorkLooper : public BLooper
{
public:
    explicit WorkLooper(std::function<void()> work) : BLooper("work"), fWork(std::move(work)) {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what == 'work')
            fWork();
        BMessage reply('done');
        message->SendReply(&reply);
    }

private:
    std::function<void()> fWork;
};

void RunOnLooper(std::function<void()> work)
{
    WorkLooper* looper = new WorkLooper(std::move(work));
    looper->Run();
    BMessage request('work');
    BMessage reply;
    BMessenger(looper).SendMessage(&request, &reply);
    looper->Lock();
    looper->Quit();
}

struct BreachCase
{
    const char* name;
    std::function<void()> call;
    const char* report;
};

// In the test build a breach of the thread rules ends the process at once, naming the operation,
// instead of letting the call return as if it had done its work.
TEST_F(TrayHostTest, OperationsReservedForOneThreadAbortOnAnother)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    const auto liveView = [this] {
        StartHost();
        EXPECT_TRUE(WaitUntil(
            [] { return gRecord->liveView != nullptr && BDeskbar().HasItem(kItemName); }));
        return gRecord->liveView.load();
    };
    const std::vector<BreachCase> cases = {
        {"a menu built off the display thread",
         [] {
             RunOnLooper([] {
                 BMenu menu("File");
                 menu._Realize(nullptr);
             });
         },
         "BMenu::_Realize called off the display thread"},
        {"the tray's window looked up off the display thread",
         [] { RunOnLooper([] { BPrivate::TrayItemWindow(kItemName); }); },
         "TrayItemWindow called off the display thread"},
        {"a tray item drawn off the host's thread",
         [liveView] {
             BView* view = liveView();
             BBitmap bitmap(BRect(0, 0, 15, 15), B_CMAP8);
             RunOnLooper([view, &bitmap] { view->DrawBitmap(&bitmap); });
         },
         "BView::DrawBitmap of a tray item called off the tray host's thread"},
        {"the mouse of a tray item read off the host's thread",
         [liveView] {
             BView* view = liveView();
             RunOnLooper([view] {
                 BPoint where;
                 uint32 buttons = 0;
                 view->GetMouse(&where, &buttons);
             });
         },
         "BView::GetMouse of a tray item called off the tray host's thread"},
    };
    for (const BreachCase& breach : cases)
        EXPECT_DEATH(breach.call(), breach.report) << breach.name;
}

} // namespace
