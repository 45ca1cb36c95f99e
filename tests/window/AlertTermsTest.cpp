// The find terms "new" and "scan:N", typed in the find bar: the first entry of a device not seen
// before, across restarts and seeded by the log file's history, and an outside host's entries
// once it reached N ports within a minute. The row menu marks a device known or unknown.
#include <QApplication>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QTest>

#include <filesystem>

#include <CLVContainerView.h>
#include <DisplayThread.h>
#include <ListArea.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

// One day of each month of a year, so that the entries' times are not all of today.
int64 TimeOfMonth(int month)
{
    return 1767225600 + static_cast<int64>(month) * 30 * 86400 + 3600 * month;
}

} // namespace

class AlertTermsTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        WriteLoggingSettings(fFolder + "/config", LogPath());
    }

    std::string LogPath() const { return fFolder + "/traffic.log"; }
    std::string KnownPath() const { return fFolder + "/state/corvane-log-viewer/known-addresses"; }

    void Open()
    {
        OpenWindow();
        BPrivate::RunOnDisplay([this] { fWindow->_NativeWindow()->show(); });
    }

    QLineEdit* Field() const
    {
        QLineEdit* field = nullptr;
        BPrivate::RunOnDisplay([&] { field = fWindow->_NativeWindow()->findChild<QLineEdit*>(); });
        return field;
    }

    // Ctrl+F and the text typed, as the user does; the rows shown once they follow it.
    int32 Find(const char* text)
    {
        BPrivate::RunOnDisplay([this, text] {
            QTest::keyClick(fWindow->_NativeWindow(), Qt::Key_F, Qt::ControlModifier);
            Field()->selectAll();
            QTest::keyClick(Field(), Qt::Key_Backspace);
            QTest::keyClicks(Field(), QString::fromUtf8(text));
        });
        Sync();
        EXPECT_TRUE(WaitUntil([this] {
            Sync();
            return !List()->IsFilterPending();
        }));
        return List()->CountShownItems();
    }

    std::vector<std::string> ShownSources()
    {
        std::vector<std::string> sources;
        List()->ShownRows().ForEach([&](const std::string_view* cells, int32 count) {
            sources.emplace_back(count > 4 ? cells[1] == "Inbound" ? cells[4] : cells[2] : "");
            return true;
        });
        return sources;
    }

    void Listen()
    {
        BMessage listening(kMsgListening);
        listening.AddInt32("port", 162);
        fWindow->PostMessage(&listening);
    }

    // The secondary button on the first row shown, and the item chosen from its menu; the
    // menu's labels come back.
    std::vector<std::string> ChooseFromRowMenu(const char* label)
    {
        const float height = List()->ItemHeight();
        BPrivate::RunOnDisplay([&] {
            QWidget* viewport = List()->ContainerView()->_NativeWidget();
            viewport = static_cast<BPrivate::ListArea*>(viewport)->viewport();
            const QPointF where(10, 0.5 * height);
            QMouseEvent press(QEvent::MouseButtonPress, where, viewport->mapToGlobal(where),
                              Qt::RightButton, Qt::RightButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &press);
        });
        QMenu* menu = nullptr;
        EXPECT_TRUE(WaitUntil([&] {
            BPrivate::RunOnDisplay(
                [&] { menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); });
            return menu != nullptr;
        }));
        std::vector<std::string> labels;
        if (menu == nullptr)
            return labels;
        BPrivate::RunOnDisplay([&] {
            for (QAction* action : menu->actions())
                labels.push_back(action->isSeparator() ? "-" : action->text().toStdString());
            for (QAction* action : menu->actions()) {
                if (action->text() == QString::fromUtf8(label))
                    action->trigger();
            }
        });
        Sync();
        return labels;
    }
};

TEST_F(AlertTermsTest, ADeviceSeenBeforeARestartIsNotNewAfterIt)
{
    Open();
    SendHit("out 192.168.1.20 5000 198.51.100.9 443\n", TimeOfMonth(0));
    SendHit("in 203.0.113.7 51515 192.168.1.21 80\n", TimeOfMonth(3));
    SendHit("out 192.168.1.20 5001 198.51.100.10 443\n", TimeOfMonth(6));
    // The local side is the device: the source going out, the destination coming in.
    EXPECT_EQ(Find("new"), 2);
    EXPECT_EQ(ShownSources(), (std::vector<std::string>{"192.168.1.20", "192.168.1.21"}));
    CloseWindow();
    EXPECT_EQ(ReadFile(KnownPath()), "192.168.1.21\n192.168.1.20\n");

    Open();
    SendHit("in 198.51.100.3 40000 192.168.1.21 22\n", TimeOfMonth(8));
    SendHit("out 192.168.1.20 5002 198.51.100.9 443\n", TimeOfMonth(10));
    SendHit("out 192.168.1.22 5003 198.51.100.9 443\n", TimeOfMonth(11));
    EXPECT_EQ(Find("new"), 1);
    EXPECT_EQ(ShownSources(), (std::vector<std::string>{"192.168.1.22"}));
    EXPECT_EQ(Find("new out 443"), 1);
    EXPECT_EQ(Find("new in"), 0);
}

TEST_F(AlertTermsTest, TheLogFilesHistorySeedsTheKnownDevices)
{
    Open();
    SendHit("out 192.168.1.30 5000 198.51.100.9 443\n", TimeOfMonth(1));
    SendHit("in 203.0.113.7 51515 192.168.1.31 80\n", TimeOfMonth(5));
    CloseWindow();
    // As at the first start with a log file from before: nothing known yet.
    std::filesystem::remove(KnownPath());

    Open();
    Listen();
    ASSERT_TRUE(WaitUntil([this] { return List()->CountEarlierRows() == 2; }));
    SendHit("out 192.168.1.30 5001 198.51.100.9 443\n", TimeOfMonth(7));
    SendHit("in 203.0.113.8 51515 192.168.1.31 80\n", TimeOfMonth(9));
    SendHit("out 192.168.1.32 5002 198.51.100.9 443\n", TimeOfMonth(11));
    EXPECT_EQ(Find("new"), 1);
    EXPECT_EQ(ShownSources(), (std::vector<std::string>{"192.168.1.32"}));
}

TEST_F(AlertTermsTest, AScanIsAnOutsideHostReachingManyPortsWithinAMinute)
{
    Open();
    const int64 start = TimeOfMonth(4);
    for (int port = 1; port <= 12; port++) {
        const std::string text =
            "in 203.0.113.66 40000 192.168.1.2 " + std::to_string(1000 + port) + "\n";
        SendHit(text.c_str(), start + port * 4);
    }
    // Another host, and the same host again after a quiet minute.
    SendHit("in 198.51.100.1 40000 192.168.1.2 22\n", start + 50);
    SendHit("in 203.0.113.66 40000 192.168.1.2 2000\n", start + 200);
    SendHit("out 192.168.1.2 40000 203.0.113.66 2001\n", start + 201);
    EXPECT_EQ(Find("scan:10"), 3);
    EXPECT_EQ(Find("scan:12 in"), 1);
    EXPECT_EQ(Find("scan:2"), 11);
    EXPECT_EQ(Find("scan:13"), 0);
}

TEST_F(AlertTermsTest, TheRowMenuMarksADeviceUnknownAndKnownAgain)
{
    Open();
    SendHit("out 192.168.1.40 5000 198.51.100.9 443\n", TimeOfMonth(2));
    const std::vector<std::string> labels = ChooseFromRowMenu("Mark Device Unknown");
    ASSERT_FALSE(labels.empty());
    EXPECT_EQ(std::vector<std::string>(labels.end() - 2, labels.end()),
              (std::vector<std::string>{"-", "Mark Device Unknown"}));
    SendHit("out 192.168.1.40 5001 198.51.100.9 443\n", TimeOfMonth(3));
    EXPECT_EQ(Find("new"), 2);

    // Known again by hand before its next entry: that entry is not new.
    Find("");
    const std::vector<std::string> forgotten = [&] {
        ChooseFromRowMenu("Mark Device Unknown");
        return ChooseFromRowMenu("Mark Device Known");
    }();
    ASSERT_FALSE(forgotten.empty());
    EXPECT_EQ(forgotten.back(), "Mark Device Known");
    SendHit("out 192.168.1.40 5002 198.51.100.9 443\n", TimeOfMonth(4));
    EXPECT_EQ(Find("new"), 2);
    CloseWindow();
    EXPECT_EQ(ReadFile(KnownPath()), "192.168.1.40\n");
}
