// View > Statistics (Ctrl+T): the top tables and the chart over the rows kept, and a click on an
// entry that finds its rows.
#include <QAbstractScrollArea>
#include <QAction>
#include <QApplication>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMouseEvent>
#include <QPushButton>
#include <QTest>

#include <algorithm>
#include <array>
#include <deque>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <string>
#include <tuple>
#include <vector>

#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <ListArea.h>
#include <MenuItem.h>
#include <ScrollBar.h>

#include "CorvaneWindow.h"
#include "DnsStub.h"
#include "StatisticsCount.h"
#include "WindowTestSupport.h"

namespace {

const char* kTitle = "Corvane Log Viewer: Statistics";

// A count as the tables show it: 40,000.
std::string Grouped(int value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > 0; at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

} // namespace

class StatisticsTest : public WindowFixture
{
protected:
    void PressStatistics()
    {
        BPrivate::RunOnDisplay(
            [this] { QTest::keyClick(fWindow->_NativeWindow(), Qt::Key_T, Qt::ControlModifier); });
        Sync();
    }

    // Its widgets, shown or not, until the window is gone.
    bool StatisticsWindowExists() const
    {
        bool found = false;
        BPrivate::RunOnDisplay([&] {
            for (QWidget* widget : QApplication::topLevelWidgets())
                found = found || widget->windowTitle() == kTitle;
        });
        return found;
    }

    QWidget* StatisticsWindow() const
    {
        QWidget* found = nullptr;
        BPrivate::RunOnDisplay([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->windowTitle() == kTitle && widget->isVisible())
                    found = widget;
            }
        });
        return found;
    }

    // The three tables, left to right.
    std::vector<BPrivate::ListArea*> Tables() const
    {
        std::vector<BPrivate::ListArea*> tables;
        BPrivate::RunOnDisplay([&] {
            QWidget* window = StatisticsWindow();
            if (window == nullptr)
                return;
            for (auto* area : window->findChildren<BPrivate::ListArea*>())
                tables.push_back(area);
            std::sort(tables.begin(), tables.end(), [window](QWidget* left, QWidget* right) {
                return left->mapTo(window, QPoint()).x() < right->mapTo(window, QPoint()).x();
            });
        });
        return tables;
    }

    std::string Shown(BPrivate::ListArea* table, int32 row, int32 column) const
    {
        std::string text;
        BPrivate::RunOnDisplay([&] { text = table->ShownText(row, column).toStdString(); });
        return text;
    }

    // The rows of a table as "entry in out".
    std::vector<std::string> Rows(BPrivate::ListArea* table) const
    {
        std::vector<std::string> rows;
        for (int32 row = 0;; row++) {
            const std::string entry = Shown(table, row, 0);
            if (entry.empty())
                return rows;
            rows.push_back(entry + " " + Shown(table, row, 1) + " " + Shown(table, row, 2));
        }
    }

    void Click(BPrivate::ListArea* table, int32 row)
    {
        BPrivate::RunOnDisplay([&] {
            QWidget* viewport = table->viewport();
            const int height = table->fontMetrics().height() + 4;
            const QPointF where(10, row * height + 3);
            QMouseEvent press(QEvent::MouseButtonPress, where, viewport->mapToGlobal(where),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &press);
        });
    }

    // The statistics window's frame as the kit counts it (inclusive edges); invalid while none
    // is shown, or while a window of the viewer before still goes.
    BRect StatisticsFrame() const
    {
        BRect frame;
        BPrivate::RunOnDisplay([&] {
            int shown = 0;
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->windowTitle() != kTitle || !widget->isVisible())
                    continue;
                const QRect geometry = widget->geometry();
                frame = BRect(geometry.left(), geometry.top(), geometry.right(), geometry.bottom());
                shown++;
            }
            if (shown != 1)
                frame = BRect();
        });
        return frame;
    }

    // As a window manager does when the user moves, resizes or tiles the window.
    void PlaceStatistics(int x, int y, int width, int height)
    {
        BPrivate::RunOnDisplay([&] { StatisticsWindow()->setGeometry(x, y, width, height); });
    }

    // The frames of what the window shows (the tables, the chart, the note), in the window.
    std::vector<QRect> Parts() const
    {
        std::vector<QRect> parts;
        BPrivate::RunOnDisplay([&] {
            QWidget* window = StatisticsWindow();
            auto* content = window != nullptr ? window->findChild<BPrivate::ListArea*>() : nullptr;
            if (content == nullptr)
                return;
            for (QObject* child : content->parentWidget()->children()) {
                auto* widget = qobject_cast<QWidget*>(child);
                if (widget != nullptr && widget->isVisible())
                    parts.push_back(QRect(widget->mapTo(window, QPoint()), widget->size()));
            }
        });
        return parts;
    }

    std::string LayoutPath() const { return fFolder + "/config/CorvaneLogLayout"; }

    // A click on the chart below the tables at the point `where` gives in its pixels, on the
    // widget that draws there, whatever holds it.
    void ClickChart(BPrivate::ListArea* table, const std::function<QPoint(QWidget*)>& where)
    {
        BPrivate::RunOnDisplay([&] {
            QWidget* window = StatisticsWindow();
            QWidget* chart = nullptr;
            for (QWidget* widget : window->findChildren<QWidget*>()) {
                if (widget->height() >= 150 &&
                    qobject_cast<QAbstractScrollArea*>(widget) == nullptr &&
                    widget->parentWidget() == table->parentWidget() &&
                    widget->mapTo(window, QPoint()).y() > table->mapTo(window, QPoint()).y())
                    chart = widget;
            }
            ASSERT_NE(chart, nullptr);
            const QPoint inWindow = chart->mapTo(window, where(chart));
            QWidget* drawn = window->childAt(inWindow);
            ASSERT_NE(drawn, nullptr);
            QTest::mouseClick(drawn, Qt::LeftButton, Qt::NoModifier,
                              drawn->mapFrom(window, inWindow));
        });
    }

    std::string FindText() const
    {
        std::string text;
        BPrivate::RunOnDisplay([&] {
            text = fWindow->_NativeWindow()->findChild<QLineEdit*>()->text().toStdString();
        });
        return text;
    }
};

TEST_F(StatisticsTest, TablesFollowTheRowsAndAClickFindsTheEntrysRows)
{
    ColumnListView::SetDefaultMaxItems(6);
    OpenWindow();
    ColumnListView::SetDefaultMaxItems(0);
    // The first row is let go by the time the window opens.
    SendHit("in 198.51.100.1 4000 192.168.1.30 80\n");
    for (int i = 0; i < 3; i++)
        SendHit("in 203.0.113.7 51515 192.168.1.20 22\n");
    SendHit("out 192.168.1.20 50000 203.0.113.7 443\n");
    SendHit("out 192.168.1.30 50001 198.51.100.9 443\n");
    SendHit("out 192.168.1.30 5353 10.0.0.1 53\n");
    PressStatistics();
    ASSERT_NE(StatisticsWindow(), nullptr);

    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && !Rows(tables[0]).empty();
    }));
    EXPECT_EQ(Rows(tables[0]), (std::vector<std::string>{"203.0.113.7 3 1", "198.51.100.9 0 1"}));
    EXPECT_EQ(Rows(tables[1]),
              (std::vector<std::string>{"192.168.1.20 3 1", "192.168.1.30 0 2", "10.0.0.1 0 1"}));
    EXPECT_EQ(Rows(tables[2]), (std::vector<std::string>{"22 3 0", "443 (https) 0 2", "53 0 1"}));

    // Live: the next row shows within a second or so, and the one it lets go leaves.
    SendHit("in 203.0.113.50 4000 192.168.1.20 22\n");
    const std::vector<std::string> hosts = {"203.0.113.7 2 1", "198.51.100.9 0 1",
                                            "203.0.113.50 1 0"};
    EXPECT_TRUE(WaitUntil([&] { return Rows(tables[0]) == hosts; })) << Rows(tables[0])[0];

    // A click on the top host finds its rows, on either side, and nothing else.
    Click(tables[0], 0);
    ASSERT_TRUE(WaitUntil([&] { return FindText() == "host:203.0.113.7"; })) << FindText();
    ASSERT_TRUE(WaitUntil([&] {
        Sync();
        return !List()->IsFilterPending() && List()->CountShownItems() == 3;
    })) << List()->CountShownItems();
    Click(tables[2], 0);
    ASSERT_TRUE(WaitUntil([&] { return FindText() == "port:22"; })) << FindText();

    // Clear empties the tables.
    Post('LCLR');
    EXPECT_TRUE(WaitUntil([&] { return Rows(tables[0]).empty(); }));
}

// The rows kept when the window first opens are counted then; from there on every row is
// counted as it comes, also while the window is closed, and opening it again counts none twice.
TEST_F(StatisticsTest, RowsFromBeforeTheFirstOpeningAndWhileClosedAreEachCountedOnce)
{
    OpenWindow();
    SendHit("in 203.0.113.7 51515 192.168.1.20 22\n");
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]) == std::vector<std::string>{"203.0.113.7 1 0"};
    }));
    BPrivate::RunOnDisplay([this] { StatisticsWindow()->close(); });
    ASSERT_TRUE(WaitUntil([&] { return StatisticsWindow() == nullptr; }));
    SendHit("in 203.0.113.7 51516 192.168.1.20 22\n");
    SendHit("out 192.168.1.20 50000 198.51.100.9 443\n");
    // The statistics window is the active one now: the menu opens it again.
    BMenuItem* statistics = Item("View", "Statistics");
    BPrivate::RunOnDisplay([statistics] { statistics->_Action()->trigger(); });
    EXPECT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 &&
               Rows(tables[0]) == std::vector<std::string>{"203.0.113.7 2 0", "198.51.100.9 0 1"} &&
               Rows(tables[1]) == std::vector<std::string>{"192.168.1.20 2 1"};
    })) << (tables.size() == 3 ? ::testing::PrintToString(Rows(tables[0])) : "");
    StatisticsCount::SetStartHookForTests(nullptr);
}

// Thousands of rows through a list that keeps the last 100: what the tables show is what those
// 100 rows say, however the rows that came and went were taken in.
TEST_F(StatisticsTest, ManyRowsComingAndGoingLeaveTheCountsOfTheRowsKept)
{
    ColumnListView::SetDefaultMaxItems(100);
    OpenWindow();
    ColumnListView::SetDefaultMaxItems(0);
    PressStatistics();
    const int rows = 5000;
    for (int i = 0; i < rows; i++) {
        const std::string text = "in 203.0.113." + std::to_string(i % 7) + " 4000 192.168.1." +
                                 std::to_string(i % 3) + " 22\n";
        SendHit(text.c_str());
    }
    std::map<std::string, int> hosts;
    for (int i = rows - 100; i < rows; i++)
        hosts["203.0.113." + std::to_string(i % 7)]++;
    std::vector<std::pair<int, std::string>> order;
    for (const auto& [host, count] : hosts)
        order.emplace_back(-count, host);
    std::sort(order.begin(), order.end());
    std::vector<std::string> expected;
    for (const auto& [count, host] : order)
        expected.push_back(host + " " + std::to_string(-count) + " 0");

    std::vector<BPrivate::ListArea*> tables;
    EXPECT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]) == expected &&
               Rows(tables[2]) == std::vector<std::string>{"22 100 0"};
    })) << (tables.size() == 3 ? ::testing::PrintToString(Rows(tables[0])) : "");
}

TEST_F(StatisticsTest, HostsAndDevicesShowTheirNamesWhenNamesAreOn)
{
    DnsStub stub;
    stub.AddName("203.0.113.7", "knocker.example");
    stub.AddName("192.168.1.20", "laptop.lan");
    CorvaneWindow::SetNameServers(stub.Server().c_str());
    OpenWindow();
    for (int i = 0; i < 2; i++)
        SendHit("in 203.0.113.7 51515 192.168.1.20 22\n");
    BMenuItem* names = Item("View", "Host Names");
    BPrivate::RunOnDisplay([names] { names->_Action()->trigger(); });
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    EXPECT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && !Rows(tables[0]).empty() &&
               Rows(tables[0]).front() == "203.0.113.7 (knocker.example) 2 0" &&
               Rows(tables[1]).front() == "192.168.1.20 (laptop.lan) 2 0";
    })) << (tables.size() == 3 && !Rows(tables[0]).empty() ? Rows(tables[0]).front() : "");
    // The click still finds the address, not the name.
    Click(tables[0], 0);
    EXPECT_TRUE(WaitUntil([&] { return FindText() == "host:203.0.113.7"; })) << FindText();
    CorvaneWindow::SetNameServers(nullptr);
}

// Tiled to half of the screen, to its top half, or made as small as it goes, the window shows
// its three tables side by side, each under its filter box, above the chart and the note,
// nothing of it outside the window and nothing over anything else; the tables keep a few rows
// and the chart room for its axes.
TEST_F(StatisticsTest, TheWindowFitsAHalfScreenTileAndWhatItShowsFollowsItsSize)
{
    OpenWindow();
    for (int i = 0; i < 40; i++)
        SendHit(("in 203.0.113." + std::to_string(i + 1) + " 4000 192.168.1." +
                 std::to_string(i + 2) + " " + std::to_string(20 + i) + "\n")
                    .c_str());
    PressStatistics();
    ASSERT_TRUE(WaitUntil([&] { return StatisticsFrame().IsValid(); }));
    // Its first frame fits half of a 1920 x 1080 screen, and the title bar with it.
    const BRect first = StatisticsFrame();
    EXPECT_LE(first.Width() + 1, 940);
    EXPECT_LE(first.Height() + 1, 1000);

    struct Tile
    {
        const char* name;
        int x, y, width, height;
        // What the window takes: it goes no smaller than 600 x 320.
        int takenWidth, takenHeight;
    };
    const Tile tiles[] = {
        {"left half of this 1280 x 800 screen", 10, 30, 630, 760, 630, 760},
        {"right half", 650, 30, 620, 760, 620, 760},
        {"top half", 10, 30, 1260, 360, 1260, 360},
        {"a quarter", 650, 430, 620, 360, 620, 360},
        {"smaller than it goes", 100, 100, 300, 200, 600, 320},
    };
    for (const Tile& tile : tiles) {
        PlaceStatistics(tile.x, tile.y, tile.width, tile.height);
        const BRect taken(tile.x, tile.y, tile.x + tile.takenWidth - 1,
                          tile.y + tile.takenHeight - 1);
        ASSERT_TRUE(WaitUntil([&] { return StatisticsFrame() == taken; })) << tile.name;
        // The filter boxes, the tables, the chart and the note, top to bottom and left to right.
        std::vector<QRect> parts;
        std::string wrong;
        const auto arranged = [&] {
            parts = Parts();
            std::sort(parts.begin(), parts.end(), [](const QRect& a, const QRect& b) {
                return a.top() != b.top() ? a.top() < b.top() : a.left() < b.left();
            });
            const QRect window(0, 0, tile.takenWidth, tile.takenHeight);
            if (parts.size() != 8)
                return (wrong = std::to_string(parts.size()) + " parts").empty();
            for (size_t i = 0; i < parts.size(); i++) {
                if (!window.contains(parts[i]))
                    return (wrong = "part " + std::to_string(i) + " outside").empty();
                for (size_t j = i + 1; j < parts.size(); j++) {
                    if (parts[i].intersects(parts[j]))
                        return (wrong = "parts " + std::to_string(i) + " and " + std::to_string(j) +
                                        " overlap")
                            .empty();
                }
            }
            // Three filter boxes in a row and three tables in a row under them, a few rows high,
            // across the window; the chart below them across it too, with room for its axes;
            // the note under the chart.
            wrong = "not as it should be";
            return parts[0].top() == parts[2].top() && parts[3].top() > parts[0].bottom() &&
                   parts[3].top() == parts[5].top() && parts[3].height() >= 4 * 18 &&
                   parts[5].right() >= tile.takenWidth - 20 && parts[6].height() >= 150 &&
                   parts[6].width() >= tile.takenWidth - 20 && parts[7].top() > parts[6].bottom();
        };
        EXPECT_TRUE(WaitUntil(arranged)) << tile.name << ": " << wrong;
    }
}

// Moved and resized, the window opens there again at the next start, from the window's own
// layout file; the settings file is not where it went. A frame that the screen cannot show
// gives the first frame.
TEST_F(StatisticsTest, TheWindowOpensWhereTheUserLeftItAtTheNextStart)
{
    OpenWindow();
    PressStatistics();
    ASSERT_TRUE(WaitUntil([&] { return StatisticsFrame().IsValid(); }));
    const BRect first = StatisticsFrame();
    PlaceStatistics(630, 40, 650, 700);
    const BRect placed(630, 40, 1279, 739);
    ASSERT_TRUE(WaitUntil([&] { return StatisticsFrame() == placed; }));
    EXPECT_TRUE(WaitUntil([&] {
        return ReadFile(LayoutPath()).find("Statistics Frame=630 40 1279 739\n") !=
               std::string::npos;
    })) << ReadFile(LayoutPath());

    // Closed and opened again in the same run, it stays where it was.
    BPrivate::RunOnDisplay([this] { StatisticsWindow()->close(); });
    ASSERT_TRUE(WaitUntil([&] { return !StatisticsFrame().IsValid(); }));
    // Ctrl+T is the viewer's: the user goes back to it first.
    fWindow->Activate(true);
    PressStatistics();
    EXPECT_TRUE(WaitUntil([&] { return StatisticsFrame() == placed; }))
        << StatisticsFrame().left << " " << StatisticsFrame().top << " " << StatisticsFrame().right
        << " " << StatisticsFrame().bottom;

    CloseWindow();
    OpenWindow();
    PressStatistics();
    EXPECT_TRUE(WaitUntil([&] { return StatisticsFrame() == placed; }))
        << StatisticsFrame().left << " " << StatisticsFrame().top << " " << StatisticsFrame().right
        << " " << StatisticsFrame().bottom;
    EXPECT_FALSE(SettingsExist());

    // A frame off every screen, as after a larger screen went.
    CloseWindow();
    std::string layout = ReadFile(LayoutPath());
    layout.replace(layout.find("Statistics Frame=630 40 1279 739"), 32,
                   "Statistics Frame=3000 40 3649 739");
    WriteFile(LayoutPath(), layout);
    OpenWindow();
    PressStatistics();
    EXPECT_TRUE(WaitUntil([&] { return StatisticsFrame() == first; }));
}

// A click finds as typing does: the list keeps the newest matching rows in view and goes on
// following them, whichever way the find was set.
TEST_F(StatisticsTest, AClickKeepsTheNewestMatchesInViewAsATypedFindDoes)
{
    OpenWindow();
    BPrivate::RunOnDisplay([this] { fWindow->_NativeWindow()->show(); });
    BScrollBar* bar = VerticalScrollBar();
    float minimum = 0;
    float maximum = 0;
    // A third of the rows, those of one host, fill the list more than twice.
    const float height = List()->ItemHeight();
    const auto filled = [&] {
        const int32 rows = WindowFixture::Rows();
        return maximum > 0 && rows / 3 * height > 2 * (rows * height - maximum);
    };
    for (int count = 0; count < 2000 && !filled(); count++) {
        SendHit("in 203.0.113.7 51515 192.168.1.20 22\n");
        SendHit("out 192.168.1.20 50000 198.51.100.9 443\n");
        SendHit("out 192.168.1.30 50001 198.51.100.9 443\n");
        Sync();
        bar->GetRange(&minimum, &maximum);
    }
    ASSERT_TRUE(filled()) << "the rows never overflowed the list";
    EXPECT_EQ(bar->Value(), maximum);
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]).size() == 2;
    }));
    // The second outside host, the one of the inbound rows.
    ASSERT_EQ(Shown(tables[0], 1, 0), "203.0.113.7");

    const auto filtered = [&](int32 rows) {
        return WaitUntil([&] {
            Sync();
            return !List()->IsFilterPending() && List()->CountShownItems() == rows;
        });
    };
    struct Way
    {
        const char* name;
        std::function<void()> find;
    };
    const Way ways[] = {
        {"typed",
         [&] {
             // Edit > Find in the viewer's window, which the statistics window covers.
             BMenuItem* find = Item("Edit", "Find");
             ASSERT_NE(find, nullptr);
             BPrivate::RunOnDisplay([find] { find->_Action()->trigger(); });
             Sync();
             BPrivate::RunOnDisplay([this] {
                 QTest::keyClicks(fWindow->_NativeWindow()->findChild<QLineEdit*>(),
                                  "host:203.0.113.7");
             });
         }},
        {"clicked", [&] { Click(tables[0], 1); }},
    };
    for (const Way& way : ways) {
        Post('LFNX');
        ASSERT_TRUE(filtered(WindowFixture::Rows())) << way.name;
        bar->GetRange(&minimum, &maximum);
        ASSERT_EQ(bar->Value(), maximum) << way.name;

        way.find();
        ASSERT_TRUE(WaitUntil([&] { return FindText() == "host:203.0.113.7"; })) << way.name;
        const int32 matches = WindowFixture::Rows() / 3;
        ASSERT_TRUE(filtered(matches)) << way.name << ": " << List()->CountShownItems();
        bar->GetRange(&minimum, &maximum);
        ASSERT_GT(maximum, 0) << way.name;
        EXPECT_EQ(bar->Value(), maximum) << way.name << ": the list left the newest matching rows";

        // A match that arrives now is shown at the bottom, in view.
        SendHit("in 203.0.113.7 51516 192.168.1.20 22\n");
        SendHit("out 192.168.1.20 50000 198.51.100.9 443\n");
        SendHit("out 192.168.1.30 50001 198.51.100.9 443\n");
        ASSERT_TRUE(filtered(matches + 1)) << way.name;
        float grown = 0;
        bar->GetRange(&minimum, &grown);
        EXPECT_GT(grown, maximum) << way.name;
        EXPECT_EQ(bar->Value(), grown) << way.name << ": the list stopped following";
    }
}

// The viewer's quit ends the statistics window, open or closed, before it returns: nothing of it
// is left for the program's end to meet, once the viewer has gone.
TEST_F(StatisticsTest, TheStatisticsWindowIsGoneOnceTheViewerHasQuit)
{
    const int before = BPrivate::CountOpenWindowsAndAlerts();
    for (const bool closed : {false, true, false, false}) {
        SCOPED_TRACE(closed ? "closed by the user" : "open");
        OpenWindow();
        PressStatistics();
        ASSERT_TRUE(WaitUntil([&] { return StatisticsWindow() != nullptr; }));
        // Work that waits for the window's thread as the viewer quits: each move and resize
        // has the window lay itself out again.
        for (int step = 0; step < 100; step++)
            PlaceStatistics(100 + step, 40, 650 + step, 700 - step);
        if (closed) {
            BPrivate::RunOnDisplay([this] { StatisticsWindow()->close(); });
            ASSERT_TRUE(WaitUntil([&] { return StatisticsWindow() == nullptr; }));
        }
        CloseWindow();
        EXPECT_EQ(BPrivate::CountOpenWindowsAndAlerts(), before);
        EXPECT_FALSE(StatisticsWindowExists());
    }
}

// A click on a column's header sorts the table by it, a second click the other way round; the
// order and the chart's range chosen with a click above the chart are kept in the layout file
// and are there again at the next start.
TEST_F(StatisticsTest, AHeaderClickSortsATableAndTheNextStartKeepsTheOrderAndTheChartsRange)
{
    OpenWindow();
    // 198.51.100.9 has the most rows; by their numbers .9 comes before .10 and .100.
    const char* traps[] = {
        "in 198.51.100.10 4000 192.168.1.2 22\n",  "in 198.51.100.9 4000 192.168.1.2 22\n",
        "in 198.51.100.9 4000 192.168.1.2 22\n",   "in 198.51.100.9 4000 192.168.1.2 22\n",
        "in 198.51.100.100 4000 192.168.1.2 22\n", "in 198.51.100.100 4000 192.168.1.2 22\n"};
    for (const char* trap : traps)
        SendHit(trap);
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]).size() == 3;
    }));
    const auto order = [&] {
        std::vector<std::string> entries;
        for (const std::string& row : Rows(tables[0]))
            entries.push_back(row.substr(0, row.find(' ')));
        return entries;
    };
    EXPECT_EQ(order(),
              (std::vector<std::string>{"198.51.100.9", "198.51.100.100", "198.51.100.10"}));

    const auto clickHeader = [&](int32 column) {
        BPrivate::RunOnDisplay([&] {
            QHeaderView* header = tables[0]->Header();
            const QPoint where(header->sectionViewportPosition(column) + 5, header->height() / 2);
            QTest::mouseClick(header->viewport(), Qt::LeftButton, Qt::NoModifier, where);
        });
    };
    clickHeader(0);
    EXPECT_TRUE(WaitUntil([&] {
        return order() ==
               std::vector<std::string>{"198.51.100.9", "198.51.100.10", "198.51.100.100"};
    })) << ::testing::PrintToString(order());
    clickHeader(0);
    const std::vector<std::string> descending = {"198.51.100.100", "198.51.100.10", "198.51.100.9"};
    EXPECT_TRUE(WaitUntil([&] { return order() == descending; }))
        << ::testing::PrintToString(order());
    // By the inbound rows, the most first.
    clickHeader(1);
    EXPECT_TRUE(WaitUntil([&] {
        return order() ==
               std::vector<std::string>{"198.51.100.9", "198.51.100.100", "198.51.100.10"};
    })) << ::testing::PrintToString(order());
    clickHeader(0);
    clickHeader(0);
    EXPECT_TRUE(WaitUntil([&] { return order() == descending; }));

    // "Last week", the third choice above the chart.
    ClickChart(tables[0], [](QWidget* chart) {
        const QFontMetrics metrics = chart->fontMetrics();
        int x = 0;
        for (const char* label : {"Last hour", "Last day"})
            x += metrics.horizontalAdvance(label) + 12 + 4;
        return QPoint(x + 6, 6);
    });
    EXPECT_TRUE(WaitUntil([&] {
        const std::string layout = ReadFile(LayoutPath());
        return layout.find("Statistics Sort=0 0 1 0 1 0\n") != std::string::npos &&
               layout.find("Statistics Chart=2\n") != std::string::npos;
    })) << ReadFile(LayoutPath());

    CloseWindow();
    OpenWindow();
    for (const char* trap : traps)
        SendHit(trap);
    PressStatistics();
    EXPECT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && order() == descending;
    }));
}

// A click on the chart's last bar, this minute's, sets the find bar to a `time:` term of that
// minute, which shows its rows and no others.
TEST_F(StatisticsTest, AClickOnABarFindsTheRowsOfItsSpan)
{
    OpenWindow();
    const time_t now = time(nullptr);
    SendHit("in 203.0.113.7 51515 192.168.1.20 22\n", static_cast<int64>(now) - 2 * 3600);
    SendHit("in 203.0.113.8 51515 192.168.1.20 22\n", static_cast<int64>(now));
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]).size() == 2;
    }));
    // The last bar, at the right end of the bars.
    ClickChart(tables[0],
               [](QWidget* chart) { return QPoint(chart->width() - 12, chart->height() / 2); });
    // The last bar is the minute of the last summary, which may be the one before now.
    const auto minuteTerm = [](time_t at) {
        tm local{};
        const time_t minute = at / 60 * 60;
        localtime_r(&minute, &local);
        char start[32];
        strftime(start, sizeof(start), "time:%Y-%m-%dT%H:%M..", &local);
        return std::string(start);
    };
    std::string found;
    ASSERT_TRUE(WaitUntil([&] {
        found = FindText();
        const time_t later = time(nullptr);
        return found.rfind(minuteTerm(later), 0) == 0 ||
               found.rfind(minuteTerm(later - 60), 0) == 0;
    })) << FindText();
    const int32 expected = found.rfind(minuteTerm(now), 0) == 0 ? 1 : 0;
    EXPECT_TRUE(WaitUntil([&] {
        Sync();
        return !List()->IsFilterPending() && List()->CountShownItems() == expected;
    })) << List()->CountShownItems();
}

// Tiled to half of a 1366-pixel screen, the tables show their counts whole however many digits
// they have, and the entries share the width by their length: the services' names are not cut
// for room that the counts beside them do not need.
TEST_F(StatisticsTest, CountsShowWholeAndTheEntriesShareTheWidthByWhatTheyHold)
{
    OpenWindow();
    for (int i = 0; i < 22512; i++)
        SendHit("in 203.0.113.7 51515 192.168.1.20 443\n");
    for (int i = 0; i < 1024; i++)
        SendHit("out 192.168.1.30 50001 198.51.100.10 162\n");
    SendHit("in 198.51.100.200 4000 192.168.1.30 123\n");
    PressStatistics();
    ASSERT_TRUE(WaitUntil([&] { return StatisticsFrame().IsValid(); }));
    PlaceStatistics(10, 30, 683, 738);
    ASSERT_TRUE(WaitUntil([&] { return StatisticsFrame() == BRect(10, 30, 692, 767); }));

    const std::vector<std::string> expected[] = {
        {"203.0.113.7 22,512 0", "198.51.100.10 0 1,024", "198.51.100.200 1 0"},
        {"192.168.1.20 22,512 0", "192.168.1.30 1 1,024"},
        {"443 (https) 22,512 0", "162 (snmp-trap) 0 1,024", "123 (ntp) 1 0"},
    };
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]) == expected[0] &&
               Rows(tables[1]) == expected[1] && Rows(tables[2]) == expected[2];
    })) << (tables.size() == 3 ? ::testing::PrintToString(Rows(tables[2])) : "");

    // Every cell fits its column as the list draws it: nothing is cut or shortened, neither in
    // the columns shown at once nor in those a scroll away.
    const auto unfit = [&] {
        std::string found;
        BPrivate::RunOnDisplay([&] {
            for (size_t table = 0; table < 3 && found.empty(); table++) {
                const auto* header = tables[table]->findChild<QHeaderView*>();
                for (int32 row = 0; row < static_cast<int32>(expected[table].size()); row++) {
                    // The entry, its rows in and out, all its rows, its ports (not a
                    // service's) and its peers.
                    for (int32 column : {0, 1, 2, 3, 4, 5}) {
                        if (header->isSectionHidden(column))
                            continue;
                        const QString text = tables[table]->ShownText(row, column);
                        const int needed =
                            BPrivate::ListArea::CellWidthFor(tables[table]->font(), text);
                        if (needed > header->sectionSize(column))
                            found = text.toStdString() + " needs " + std::to_string(needed) +
                                    ", has " + std::to_string(header->sectionSize(column));
                    }
                }
            }
        });
        return found;
    };
    EXPECT_TRUE(WaitUntil([&] { return unfit().empty(); })) << unfit();
}

// A double click on an entry, or Enter on it, opens its page: its rows, its services and its
// peers with their rows, each as a count of the rows kept made here from the rows sent; "Show
// Rows" sets the main window's find bar to it.
TEST_F(StatisticsTest, AnEntrysPageCountsItsRowsAndShowRowsFindsThem)
{
    const size_t kept = 40;
    ColumnListView::SetDefaultMaxItems(static_cast<int64>(kept));
    OpenWindow();
    ColumnListView::SetDefaultMaxItems(0);
    // 203.0.113.7 is the busiest outside host of the rows kept.
    std::deque<std::array<std::string, 4>> rows;
    const char* devices[] = {"192.168.1.20", "192.168.1.30", "192.168.1.40"};
    const char* ports[] = {"22", "443", "80", "8080"};
    for (int index = 0; index < 70; index++) {
        const bool inbound = index % 3 != 0;
        const std::string outside = index % 4 == 3 ? "198.51.100.9" : "203.0.113.7";
        const std::string device = devices[index % 3];
        const std::string port = ports[index % 4];
        const std::string trap = inbound
                                     ? "in " + outside + " 4000 " + device + " " + port + "\n"
                                     : "out " + device + " 50000 " + outside + " " + port + "\n";
        SendHit(trap.c_str());
        rows.push_back({inbound ? "in" : "out", outside, device, port});
        if (rows.size() > kept)
            rows.pop_front();
    }
    std::map<std::string, int> peers;
    std::map<std::string, int> services;
    int inbound = 0;
    int outbound = 0;
    for (const auto& [direction, outside, device, port] : rows) {
        if (outside != "203.0.113.7")
            continue;
        peers[device]++;
        services[port == "443" ? "443 (https)" : port == "80" ? "80 (http)" : port]++;
        (direction == "in" ? inbound : outbound)++;
    }
    const auto listed = [](const std::map<std::string, int>& counts) {
        std::vector<std::string> texts;
        for (const auto& [key, count] : counts)
            texts.push_back(key + " " + std::to_string(count));
        std::sort(texts.begin(), texts.end());
        return texts;
    };

    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && !Rows(tables[0]).empty() &&
               Shown(tables[0], 0, 0) == "203.0.113.7";
    }));
    // As the window system gives a double click: a press, a release, then the second press
    // as a double click.
    BPrivate::RunOnDisplay([&] {
        QWidget* viewport = tables[0]->viewport();
        const QPointF where(10, 3);
        for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease,
                                  QEvent::MouseButtonDblClick, QEvent::MouseButtonRelease}) {
            QMouseEvent event(type, where, viewport->mapToGlobal(where), Qt::LeftButton,
                              type == QEvent::MouseButtonRelease ? Qt::NoButton : Qt::LeftButton,
                              Qt::NoModifier);
            QCoreApplication::sendEvent(viewport, &event);
        }
    });
    // The page's two tables, services and peers, as "entry rows", sorted.
    const auto page = [&](const char* title) {
        std::vector<std::vector<std::string>> lists;
        BPrivate::RunOnDisplay([&] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                if (widget->windowTitle() != title || !widget->isVisible())
                    continue;
                for (auto* area : widget->findChildren<BPrivate::ListArea*>()) {
                    if (!area->isVisible())
                        continue;
                    std::vector<std::string> texts;
                    for (int32 row = 0; !area->ShownText(row, 0).isEmpty(); row++) {
                        texts.push_back(area->ShownText(row, 0).toStdString() + " " +
                                        area->ShownText(row, 1).toStdString());
                    }
                    std::sort(texts.begin(), texts.end());
                    lists.push_back(texts);
                }
            }
        });
        std::sort(lists.begin(), lists.end());
        return lists;
    };
    std::vector<std::vector<std::string>> expected = {listed(services), listed(peers)};
    std::sort(expected.begin(), expected.end());
    EXPECT_TRUE(WaitUntil([&] { return page("Corvane Log Viewer: 203.0.113.7") == expected; }))
        << ::testing::PrintToString(page("Corvane Log Viewer: 203.0.113.7"));
    std::string summary;
    BPrivate::RunOnDisplay([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle() == "Corvane Log Viewer: 203.0.113.7") {
                for (auto* label : widget->findChildren<QLabel*>())
                    summary += label->toolTip().isEmpty() ? label->text().toStdString()
                                                          : label->toolTip().toStdString();
            }
        }
    });
    EXPECT_NE(summary.find(std::to_string(inbound + outbound) + " rows (" +
                           std::to_string(inbound) + " in, " + std::to_string(outbound) + " out)"),
              std::string::npos)
        << summary;

    // Show Rows: the main window finds the host's rows.
    BPrivate::RunOnDisplay([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            if (widget->windowTitle() != "Corvane Log Viewer: 203.0.113.7")
                continue;
            for (auto* button : widget->findChildren<QPushButton*>())
                button->click();
        }
    });
    ASSERT_TRUE(WaitUntil([&] { return FindText() == "host:203.0.113.7"; })) << FindText();
    EXPECT_TRUE(WaitUntil([&] {
        Sync();
        return !List()->IsFilterPending() &&
               List()->CountShownItems() == static_cast<int32>(inbound + outbound);
    })) << List()->CountShownItems();

    // Enter on the selected service, the first: its page has its peers alone.
    Click(tables[2], 0);
    const std::string service = Shown(tables[2], 0, 0);
    BPrivate::RunOnDisplay([&] { QTest::keyClick(tables[2], Qt::Key_Return); });
    std::map<std::string, int> servicePeers;
    const std::string port = service.substr(0, service.find(' '));
    for (const auto& [direction, outside, device, each] : rows) {
        if (each == port) {
            servicePeers[outside]++;
            servicePeers[device]++;
        }
    }
    const std::string title = "Corvane Log Viewer: " + service;
    EXPECT_TRUE(WaitUntil([&] {
        return page(title.c_str()) == std::vector<std::vector<std::string>>{listed(servicePeers)};
    })) << ::testing::PrintToString(page(title.c_str()));
}

// The entry menu's "Save Table As…" writes the table as it is shown, sorted and filtered, as
// CSV through the real file panel, whatever the name ends in.
TEST_F(StatisticsTest, ATableIsSavedAsCsvAsItIsShown)
{
    OpenWindow();
    SendHit("in 203.0.113.7 51515 192.168.1.20 22\n", 1798761600);
    SendHit("in 203.0.113.7 51515 192.168.1.20 22\n", 1798761660);
    SendHit("out 192.168.1.20 50000 198.51.100.9 443\n", 1798761720);
    SendHit("out 192.168.1.20 50000 198.51.100.19 443\n", 1798761780);
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]).size() == 3;
    }));
    // Only the hosts of 198.51.100.
    BPrivate::RunOnDisplay([&] {
        QWidget* window = StatisticsWindow();
        QList<QLineEdit*> filters = window->findChildren<QLineEdit*>();
        std::sort(filters.begin(), filters.end(), [window](QWidget* left, QWidget* right) {
            return left->mapTo(window, QPoint()).x() < right->mapTo(window, QPoint()).x();
        });
        QTest::keyClicks(filters[0], "198.51.100");
    });
    ASSERT_TRUE(WaitUntil([&] { return Rows(tables[0]).size() == 2; }));

    BPrivate::RunOnDisplay([&] {
        QWidget* viewport = tables[0]->viewport();
        const QPointF where(10, 3);
        QMouseEvent press(QEvent::MouseButtonPress, where, viewport->mapToGlobal(where),
                          Qt::RightButton, Qt::RightButton, Qt::NoModifier);
        QCoreApplication::sendEvent(viewport, &press);
    });
    QMenu* menu = nullptr;
    ASSERT_TRUE(WaitUntil([&] {
        BPrivate::RunOnDisplay(
            [&] { menu = qobject_cast<QMenu*>(QApplication::activePopupWidget()); });
        return menu != nullptr;
    }));
    BPrivate::RunOnDisplay([&] {
        for (QAction* action : menu->actions()) {
            if (action->text() == QString::fromUtf8("Save Table As\xe2\x80\xa6"))
                action->trigger();
        }
    });
    ASSERT_TRUE(WaitUntil([this] { return FilePanelVisible(); }));
    const std::string path = fFolder + "/hosts.txt";
    BPrivate::RunOnDisplay([&] {
        for (QWidget* widget : QApplication::topLevelWidgets()) {
            auto* dialog = qobject_cast<QFileDialog*>(widget);
            if (dialog == nullptr || !dialog->isVisible())
                continue;
            dialog->findChild<QLineEdit*>("fileNameEdit")->setText(QString::fromStdString(path));
            dialog->findChild<QDialogButtonBox*>("buttonBox")
                ->button(QDialogButtonBox::Save)
                ->click();
        }
    });
    const std::string expected = "Outside host,In,Out,Rows,Ports,Peers,First seen,Last seen\r\n"
                                 "198.51.100.9,0,1,1,1,1,1/1 0:02:00,1/1 0:02:00\r\n"
                                 "198.51.100.19,0,1,1,1,1,1/1 0:03:00,1/1 0:03:00\r\n";
    EXPECT_TRUE(WaitUntil([&] { return ReadFile(path) == expected; })) << ReadFile(path);
}

// The rows kept are first counted on a thread of their own while rows keep coming and going:
// once that count is in, the tables say what the rows kept then say, each row counted once.
TEST_F(StatisticsTest, TheFirstCountRunsBesideTheRowsThatComeAndGo)
{
    const int kept = 40000;
    ColumnListView::SetDefaultMaxItems(kept);
    OpenWindow();
    ColumnListView::SetDefaultMaxItems(0);
    std::deque<std::string> rows;
    const auto send = [&](int index) {
        const std::string host = "203.0.113." + std::to_string(index % 11);
        SendHit(("in " + host + " 4000 192.168.1.2 22\n").c_str());
        rows.push_back(host);
        if (rows.size() > static_cast<size_t>(kept))
            rows.pop_front();
    };
    for (int index = 0; index < kept + 3000; index++)
        send(index);
    // The count waits until these rows have come, and let as many of those it counts go.
    std::promise<void> go;
    std::shared_future<void> released = go.get_future().share();
    StatisticsCount::SetStartHookForTests([released] { released.wait(); });
    PressStatistics();
    for (int index = 0; index < 3000; index++)
        send(index * 7 + 3);
    Sync();
    go.set_value();
    std::map<std::string, int> hosts;
    for (const std::string& host : rows)
        hosts[host]++;
    // The most rows first, then by the address's numbers.
    std::vector<std::tuple<int, int, std::string>> order;
    for (const auto& [host, count] : hosts)
        order.emplace_back(-count, std::stoi(host.substr(host.rfind('.') + 1)), host);
    std::sort(order.begin(), order.end());
    std::vector<std::string> expected;
    for (const auto& [count, last, host] : order)
        expected.push_back(host + " " + Grouped(-count) + " 0");

    std::vector<BPrivate::ListArea*> tables;
    EXPECT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[0]) == expected &&
               Rows(tables[1]) == std::vector<std::string>{"192.168.1.2 " + Grouped(kept) + " 0"};
    })) << (tables.size() == 3 ? ::testing::PrintToString(Rows(tables[0])) : "");
}

// Counts of one digit need less than a column's least width: the columns in view still end
// inside the table, the Out column's counts whole on screen, not a few pixels under its edge.
TEST_F(StatisticsTest, TheColumnsInViewEndInsideTheirTable)
{
    OpenWindow();
    SendHit("in 203.0.113.7 51515 192.168.1.20 22\n");
    SendHit("out 192.168.1.20 50000 198.51.100.9 443\n");
    PressStatistics();
    std::vector<BPrivate::ListArea*> tables;
    ASSERT_TRUE(WaitUntil([&] {
        tables = Tables();
        return tables.size() == 3 && Rows(tables[2]).size() == 2;
    }));
    PlaceStatistics(10, 30, 683, 700);
    const auto overflow = [&] {
        std::string found;
        BPrivate::RunOnDisplay([&] {
            for (size_t index = 0; index < tables.size(); index++) {
                QHeaderView* header = tables[index]->Header();
                // Out, the third column, the last one in view.
                const int end = header->sectionViewportPosition(2) + header->sectionSize(2);
                if (end > tables[index]->viewport()->width())
                    found += "table " + std::to_string(index) + ": Out ends at " +
                             std::to_string(end) + " of " +
                             std::to_string(tables[index]->viewport()->width()) + "; ";
            }
        });
        return found;
    };
    EXPECT_TRUE(WaitUntil([&] { return overflow().empty(); })) << overflow();
}
