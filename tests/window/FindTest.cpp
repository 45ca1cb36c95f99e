// The find bar: Ctrl+F opens it above the list, typing filters the rows shown, Escape closes it.
#include <QApplication>
#include <QLineEdit>
#include <QTest>

#include <CLVContainerView.h>
#include <DisplayThread.h>
#include <ListArea.h>
#include <ScrollBar.h>

#include "CorvaneWindow.h"
#include "WindowTestSupport.h"

namespace {

const char* kInbound = "in 203.0.113.7 51515 192.168.1.20 80\n";
const char* kOutbound = "out 192.168.1.20 1080 198.51.100.9 443\n";
const char* kOther = "out 10.0.0.5 22 10.0.0.9 8080\n";

} // namespace

class FindTest : public WindowFixture
{
protected:
    void SetUp() override
    {
        WindowFixture::SetUp();
        WriteLoggingSettings(fFolder + "/config", fFolder + "/traffic.log");
        OpenWindow();
        BPrivate::RunOnDisplay([this] {
            fWindow->_NativeWindow()->show();
            fWindow->_NativeWindow()->activateWindow();
        });
    }

    QLineEdit* Field() const
    {
        QLineEdit* field = nullptr;
        BPrivate::RunOnDisplay([&] { field = fWindow->_NativeWindow()->findChild<QLineEdit*>(); });
        return field;
    }

    bool FieldVisible() const
    {
        bool visible = false;
        BPrivate::RunOnDisplay([&] { visible = Field()->isVisible(); });
        return visible;
    }

    // The keys as the user presses them, through the window's shortcuts.
    void PressFind()
    {
        BPrivate::RunOnDisplay(
            [this] { QTest::keyClick(fWindow->_NativeWindow(), Qt::Key_F, Qt::ControlModifier); });
        Sync();
    }

    void PressEscape()
    {
        BPrivate::RunOnDisplay([this] { QTest::keyClick(Field(), Qt::Key_Escape); });
        Sync();
    }

    void Type(const char* text)
    {
        BPrivate::RunOnDisplay([this, text] {
            Field()->selectAll();
            QTest::keyClick(Field(), Qt::Key_Backspace);
            QTest::keyClicks(Field(), QString::fromUtf8(text));
        });
        Sync();
    }

    // Waits until the rows shown follow the filter typed.
    int32 Shown()
    {
        EXPECT_TRUE(WaitUntil([this] {
            Sync();
            return !List()->IsFilterPending();
        }));
        return List()->CountShownItems();
    }
};

TEST_F(FindTest, TypingFiltersTheRowsShownWithoutChangingTheRowsKept)
{
    SendHit(kInbound, 1797948307);
    SendHit(kOutbound, 1797948307);
    SendHit(kOther, 1797948307);
    EXPECT_FALSE(FieldVisible());
    PressFind();
    ASSERT_TRUE(FieldVisible());

    struct Case
    {
        const char* text;
        int32 shown;
    };
    const Case cases[] = {
        {"203.0.113", 1},   {"192.168.1.20", 2}, {"HTTP", 2},         {"socks", 1}, {"outbound", 2},
        {"12/22 14:05", 3}, {"8080", 1},         {"no such text", 0}, {"", 3},
    };
    for (const Case& each : cases) {
        Type(each.text);
        EXPECT_EQ(Shown(), each.shown) << each.text;
        EXPECT_EQ(Rows(), 3) << each.text;
    }

    // Rows that arrive meanwhile are shown when they match, and kept and logged all the same.
    Type("203.0.113");
    EXPECT_EQ(Shown(), 1);
    SendHit(kOther);
    SendHit(kInbound);
    EXPECT_EQ(Shown(), 2);
    EXPECT_EQ(Rows(), 5);
    EXPECT_EQ(ReadLines(fFolder + "/traffic.log").size(), 5u);

    // Escape closes the bar and shows every row again.
    PressEscape();
    EXPECT_FALSE(FieldVisible());
    EXPECT_EQ(Shown(), 5);
    EXPECT_EQ(Field()->text().toStdString(), "");
    // Find opens it again, empty.
    PressFind();
    EXPECT_TRUE(FieldVisible());
    EXPECT_EQ(Shown(), 5);
}

TEST_F(FindTest, WithAFilterSetTheListFollowsTheBottomOnlyWhileTheUserIsThere)
{
    PressFind();
    Type("inbound");
    BScrollBar* bar = VerticalScrollBar();
    float minimum = 0;
    float maximum = 0;
    for (int count = 0; count < 200 && maximum == 0; count++) {
        SendHit(kInbound);
        SendHit(kOutbound);
        Shown();
        bar->GetRange(&minimum, &maximum);
    }
    ASSERT_GT(maximum, 0) << "the rows shown never overflowed";
    EXPECT_EQ(bar->Value(), maximum);
    SendHit(kInbound);
    Shown();
    float grown = 0;
    bar->GetRange(&minimum, &grown);
    EXPECT_GT(grown, maximum);
    EXPECT_EQ(bar->Value(), grown);

    // Scrolled up: new matching rows leave the view where it is.
    fWindow->Lock();
    bar->SetValue(grown - 1);
    fWindow->Unlock();
    SendHit(kInbound);
    Shown();
    EXPECT_EQ(bar->Value(), grown - 1);
}

TEST_F(FindTest, FieldTermsMatchTheirFieldExactlyAndAllTermsMustHold)
{
    SendHit("in 192.0.2.1 51515 192.168.1.20 80\n");
    SendHit("in 192.0.2.10 40000 192.168.1.21 443\n");
    SendHit("out 192.168.1.20 1080 192.0.2.100 8080\n");
    SendHit("out 192.168.1.21 5353 192.0.2.1 53\n");
    PressFind();

    struct Case
    {
        const char* text;
        int32 shown;
    };
    const Case cases[] = {
        // The address as a whole, never a longer one that starts with it.
        {"host:192.0.2.1", 2},
        {"src:192.0.2.1", 1},
        {"dst:192.0.2.1", 1},
        {"dst:192.0.2.10", 0},
        {"HOST:192.0.2.100", 1},
        // A port by its number or its label, never a number that holds it.
        {"port:80", 1},
        {"port:HTTP", 1},
        {"port:53", 1},
        {"port:5353", 1},
        {"port:8", 0},
        {"in", 2},
        {"out", 2},
        // Terms and text together.
        {"in host:192.0.2.1", 1},
        {"out port:8080", 1},
        {"in out", 0},
        {"host:192.168.1.20 192.0.2", 2},
        {"  out   192.168.1.21  ", 1},
        // What is not a term is text.
        {"host:", 0},
        {"nosuch:1", 0},
        {"inbound", 2},
        {"51515", 1},
    };
    for (const Case& each : cases) {
        Type(each.text);
        EXPECT_EQ(Shown(), each.shown) << each.text;
    }

    // Rows that arrive while a term is set are shown only when it holds.
    Type("host:192.0.2.1");
    EXPECT_EQ(Shown(), 2);
    SendHit("in 192.0.2.11 51515 192.168.1.20 80\n");
    SendHit("out 192.168.1.20 51515 192.0.2.1 443\n");
    EXPECT_EQ(Shown(), 3);
}

TEST_F(FindTest, TheEmptyBarShowsWhatItTakes)
{
    PressFind();
    QString placeholder;
    BPrivate::RunOnDisplay([&] { placeholder = Field()->placeholderText(); });
    for (const char* term : {"src:", "dst:", "host:", "port:", "in", "out"})
        EXPECT_TRUE(placeholder.contains(QLatin1String(term))) << term;
}

// "time:START..END" over rows the program made at times around the last New Year: a table of
// spans, each written as a user types it, and the rows it shows.
TEST_F(FindTest, TimeTermsShowTheRowsOfTheirSpanAcrossTheNewYear)
{
    // The New Year at least two days ago, in local time, and the rows around it.
    const time_t twoDaysAgo = time(nullptr) - 2 * 86400;
    tm local{};
    localtime_r(&twoDaysAgo, &local);
    const int year = local.tm_year + 1900;
    tm newYear{};
    newYear.tm_year = year - 1900;
    newYear.tm_mday = 1;
    newYear.tm_isdst = -1;
    const time_t midnight = mktime(&newYear);
    const struct
    {
        const char* trap;
        time_t at;
    } rows[] = {
        {"in 192.0.2.1 51515 192.168.1.20 80\n", midnight - 600},
        {"out 192.168.1.20 1080 192.0.2.100 8080\n", midnight - 1},
        {"in 192.0.2.10 40000 192.168.1.21 443\n", midnight},
        {"out 192.168.1.21 5353 192.0.2.1 53\n", midnight + 600},
        {"in 192.0.2.1 51515 192.168.1.20 80\n", midnight + 86400 + 12 * 3600},
    };
    for (const auto& row : rows)
        SendHit(row.trap, static_cast<int64>(row.at));
    PressFind();

    const std::string before = std::to_string(year - 1);
    const std::string after = std::to_string(year);
    struct Case
    {
        std::string text;
        int32 shown;
    };
    const Case cases[] = {
        {"time:" + before + "-12-31T23:50.." + after + "-01-01T00:00", 2},
        {"time:" + after + "-01-01", 2},
        {"time:" + after + "-01-01T00:00", 1},
        {"time:" + before + "-12-31T23:59:59", 1},
        {"time:.." + after + "-01-01T00:00", 2},
        {"time:" + after + "-01-01T00:05..", 2},
        {"time:" + before + "-12-31.." + after + "-01-03", 5},
        {"in time:" + after + "-01-01..", 2},
        {"time:" + after + "-01-01 5353", 1},
        // What is no span is text, found nowhere.
        {"time:" + after + "-02-30", 0},
        {"time:" + after + "-01-02.." + after + "-01-01", 0},
        {"time:..", 0},
        {"time:" + after + "-1-1", 0},
    };
    for (const Case& each : cases) {
        Type(each.text.c_str());
        EXPECT_EQ(Shown(), each.shown) << each.text;
    }
}
