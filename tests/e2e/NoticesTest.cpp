// The window's notices, on an X server and a session bus of the suite's own, given to a minimal
// notification server (corvane-test-notifications) in a process of its own: a new device is told
// once; a burst of them comes as one notice updated in place; the notice's "Show" brings the
// window with the find set to its rule; without a server nothing is said but one line.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <QDBusConnection>
#include <QDBusMessage>
#include <QLineEdit>
#include <QWidget>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>

#include <DisplayThread.h>
#include <InterfacePrivate.h>

#include "CorvaneWindow.h"
#include "DesktopSupport.h"
#include "TestsBesideTheDisplay.h"
#include "WindowTestSupport.h"

namespace {

constexpr bigtime_t kInterval = 1000000;

// Lines of the server's output that begin with "notify".
std::vector<std::string> Notices(const std::string& output)
{
    std::vector<std::string> notices;
    size_t at = 0;
    while ((at = output.find("notify ", at)) != std::string::npos) {
        const size_t end = output.find('\n', at);
        notices.push_back(output.substr(at, end - at));
        at = end;
    }
    return notices;
}

class NoticesTest : public WindowFixture
{
protected:
    void TearDown() override
    {
        WindowFixture::TearDown();
        fServer.Stop();
    }

    // Returns once the window has taken in what the bus had for it when called: the bus
    // answers a call on the window's own connection after every message it had queued to it,
    // and those are handled on the display thread before what is queued there after them.
    void HeardFromTheBus()
    {
        BPrivate::RunOnDisplay([] {
            QDBusConnection::sessionBus().call(QDBusMessage::createMethodCall(
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetId")));
        });
        BPrivate::RunOnDisplay([] {});
    }

    void StartServer()
    {
        ASSERT_TRUE(fServer.Start({NOTIFICATION_SERVER_PATH}));
        ASSERT_NE(fServer.WaitFor("serving\n"), std::string::npos) << fServer.Output();
    }

    void Open()
    {
        OpenWindow();
        BPrivate::RunOnDisplay([this] { fWindow->_NativeWindow()->show(); });
    }

    // Waits until the server was given `count` notices, and a moment longer (two intervals) to
    // see that no other follows.
    std::vector<std::string> NoticesAfterQuiet(size_t count)
    {
        EXPECT_TRUE(WaitUntil([&] { return Notices(fServer.Output()).size() >= count; }))
            << fServer.Output();
        const auto until =
            std::chrono::steady_clock::now() + std::chrono::microseconds(2 * kInterval);
        // Later notices would come within the interval; the wait is for their absence.
        while (std::chrono::steady_clock::now() < until)
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        return Notices(fServer.Output());
    }

    QLineEdit* Field() const
    {
        QLineEdit* field = nullptr;
        BPrivate::RunOnDisplay([&] { field = fWindow->_NativeWindow()->findChild<QLineEdit*>(); });
        return field;
    }

    Talker fServer;
};

TEST_F(NoticesTest, ANewDeviceIsToldOnceWithTheProgramsIconAndNoSound)
{
    StartServer();
    Open();
    SendHit("out 192.168.1.40 5000 198.51.100.9 443\n");
    SendHit("out 192.168.1.40 5001 198.51.100.9 443\n");
    SendHit("out 192.168.1.40 5002 198.51.100.10 443\n");
    const std::vector<std::string> notices = NoticesAfterQuiet(1);
    ASSERT_EQ(notices.size(), 1u) << fServer.Output();
    EXPECT_EQ(notices[0], "notify 1 replaces=0 icon=corvane-log-viewer actions=default,Show "
                          "sound=suppressed summary=New device body=1 new device: 192.168.1.40");
    // The entries' rows are as they came.
    EXPECT_EQ(Rows(), 3);
}

TEST_F(NoticesTest, FiftyNewDevicesInASecondAreOneNoticeUpdatedInPlace)
{
    StartServer();
    Open();
    for (int device = 1; device <= 50; device++)
        SendHit(("out 192.168.7." + std::to_string(device) + " 5000 198.51.100.9 443\n").c_str());
    const std::vector<std::string> notices = NoticesAfterQuiet(2);
    ASSERT_EQ(notices.size(), 2u) << fServer.Output();
    const std::string first = notices[0].substr(7, notices[0].find(' ', 7) - 7);
    EXPECT_NE(notices[0].find("body=1 new device: 192.168.7.1"), std::string::npos) << notices[0];
    EXPECT_EQ(notices[1].rfind("notify " + first + " replaces=" + first + " ", 0), 0u)
        << notices[1];
    EXPECT_NE(
        notices[1].find("body=50 new devices: 192.168.7.1, 192.168.7.2, 192.168.7.3, \xe2\x80\xa6"),
        std::string::npos)
        << notices[1];

    // Once the server took the notice away, the next burst is a notice of its own.
    fServer.Say("close " + first);
    ASSERT_NE(fServer.WaitFor("done close"), std::string::npos);
    HeardFromTheBus();
    SendHit("out 192.168.7.99 5000 198.51.100.9 443\n");
    EXPECT_TRUE(WaitUntil([&] { return Notices(fServer.Output()).size() == 3; }));
    EXPECT_NE(Notices(fServer.Output()).back().find(" replaces=0 "), std::string::npos)
        << fServer.Output();
    EXPECT_EQ(Notices(fServer.Output()).back().find("notify " + first + " "), std::string::npos)
        << fServer.Output();
}

TEST_F(NoticesTest, ShowBringsTheWindowWithTheFindSetToTheRule)
{
    StartServer();
    Open();
    BPrivate::RunOnDisplay([this] { fWindow->_NativeWindow()->showMinimized(); });
    SendHit("in 203.0.113.9 40000 192.168.1.2 80\n");
    SendHit("out 192.168.1.50 5000 198.51.100.9 443\n");
    ASSERT_TRUE(WaitUntil([&] { return Notices(fServer.Output()).size() == 2; }))
        << fServer.Output();
    // The first notice was the device of the inbound entry.
    fServer.Say("invoke 1");
    ASSERT_TRUE(WaitUntil([&] {
        bool shown = false;
        BPrivate::RunOnDisplay([&] {
            shown = !fWindow->_NativeWindow()->isMinimized() && Field()->isVisible() &&
                    Field()->text() == QStringLiteral("new");
        });
        return shown;
    }));
    ASSERT_TRUE(WaitUntil([&] { return !List()->IsFilterPending(); }));
    EXPECT_EQ(List()->CountShownItems(), 2);
    // The server's token went with the click to the window brought forward.
    std::string token = BPrivate::_TakeActivationToken();
    if (token.empty())
        token = qgetenv("XDG_ACTIVATION_TOKEN").toStdString();
    EXPECT_EQ(token, "token-1");

    // A token far longer than any compositor hands out is not passed on; the window still comes.
    qunsetenv("XDG_ACTIVATION_TOKEN");
    BPrivate::RunOnDisplay([this] { fWindow->_NativeWindow()->showMinimized(); });
    ASSERT_TRUE(WaitUntil([&] {
        bool minimized = false;
        BPrivate::RunOnDisplay([&] { minimized = fWindow->_NativeWindow()->isMinimized(); });
        return minimized;
    }));
    fServer.Say("invoke-long 1");
    ASSERT_NE(fServer.WaitFor("done invoke-long"), std::string::npos);
    ASSERT_TRUE(WaitUntil([&] {
        bool shown = false;
        BPrivate::RunOnDisplay([&] { shown = !fWindow->_NativeWindow()->isMinimized(); });
        return shown;
    }));
    EXPECT_EQ(BPrivate::_TakeActivationToken(), "");
    EXPECT_TRUE(qgetenv("XDG_ACTIVATION_TOKEN").isEmpty());
}

TEST_F(NoticesTest, WithoutAServerNothingIsShownAndOneLineSaysSo)
{
    // Standard error goes to a file for the test.
    StandardErrorCapture errors(fFolder + "/errors");
    Open();
    for (int burst = 0; burst < 3; burst++) {
        for (int device = 1; device <= 5; device++)
            SendHit(("out 10.9." + std::to_string(burst) + "." + std::to_string(device) +
                     " 5000 198.51.100.9 443\n")
                        .c_str());
        std::this_thread::sleep_for(std::chrono::microseconds(kInterval));
    }
    Sync();
    EXPECT_EQ(Rows(), 15);
    const std::string said = errors.Take();
    size_t lines = 0;
    for (size_t at = 0; (at = said.find("notices are not shown", at)) != std::string::npos; at++)
        lines++;
    EXPECT_EQ(lines, 1u) << said;
    EXPECT_EQ(said.find("\n", said.find('\n') + 1), std::string::npos) << said;
}

} // namespace

int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    if (GTEST_FLAG_GET(list_tests))
        return RUN_ALL_TESTS();

    const XServer server("1280x800x24");
    if (server.Display().empty()) {
        std::fprintf(stderr, "no X server could be started (Xvfb is in scripts/install-deps.sh)\n");
        return 1;
    }
    // A bus that starts no service of its own: without the test's server there is none.
    const TestFolder folder;
    const std::string address =
        WriteQuietBusConfig(folder.Path() + "/bus.conf", folder.Path() + "/bus");
    Talker bus;
    if (!bus.Start({"dbus-daemon", "--nofork", "--nopidfile",
                    "--config-file=" + folder.Path() + "/bus.conf", "--print-address=1"}) ||
        bus.WaitFor("\n") == std::string::npos) {
        std::fprintf(stderr, "no session bus could be started (dbus-daemon is in "
                             "scripts/install-deps.sh)\n");
        return 1;
    }
    setenv("DBUS_SESSION_BUS_ADDRESS", address.c_str(), 1);
    setenv("DISPLAY", server.Display().c_str(), 1);
    setenv("QT_QPA_PLATFORM", "xcb", 1);
    unsetenv("WAYLAND_DISPLAY");
    // Every variable a test sets later is there before Qt's threads start. The bus's thread reads
    // the environment (libdbus's getenv) while a test's set-up gives each test folders of its
    // own; a value replaced in place is safe, but a variable added then makes the C library move
    // the whole environment, which that thread may be reading: a SEGV in getenv, seen under load.
    for (const char* name :
         {"XDG_CONFIG_HOME", "XDG_CACHE_HOME", "XDG_STATE_HOME", "XDG_ACTIVATION_TOKEN"}) {
        if (getenv(name) == nullptr)
            setenv(name, "", 1);
    }
    CorvaneWindow::SetNoticeInterval(kInterval);
    return RunTestsBesideTheDisplay(argc, argv);
}
