// View > Statistics (Ctrl+T): the top tables and the chart over the rows kept, and a click on an
// entry that finds its rows.
#include <QAction>
#include <QApplication>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTest>

#include <string>
#include <vector>

#include <DisplayThread.h>
#include <ListArea.h>
#include <MenuItem.h>

#include "CorvaneWindow.h"
#include "DnsStub.h"
#include "WindowTestSupport.h"

namespace {

const char* kTitle = "Corvane Log Viewer: Statistics";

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
