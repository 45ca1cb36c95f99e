/*
 * Drives a column list from two sides at once: the test thread acts as the program, adding rows,
 * setting widths and reading scroll ranges, while the widgets that draw the list are touched
 * inside RunOnDisplay. A shared fixture builds the list in its container with the log window's
 * columns and hands both sides to the tests. Values on the program's side are expected to be right
 * as soon as a call returns, whereas the widgets catch up later, so tests call Flush before they
 * look at what a program call did on screen. Helper event filters, a looper and a watcher count
 * what the list causes elsewhere: paints, queued calls, messages and row events.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QHeaderView>
#include <QImage>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <initializer_list>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ColumnListView.h>
#include <DisplayThread.h>
#include <InterfacePrivate.h>
#include <ListArea.h>
#include <Looper.h>
#include <Message.h>
#include <Messenger.h>
#include <ScrollBar.h>
#include <ThinScrollBar.h>

#include "LogColumns.h"
#include "TestSupport.h"

using BPrivate::ListArea;
using BPrivate::RunOnDisplay;
using BPrivate::ThinScrollBar;

namespace {

// BRect edges are inclusive, so this is 527 pixels wide and 167 high, not 526 by 166. Several
// expected numbers below rest on that extra pixel.
const BRect kListFrame(0, 20, 526, 186);
const char* kLongAddress = "2001:0db8:85a3:0000:0000:8a2e:0370:7334";

// Cells are filled from column 0 on; with fewer texts than columns the remaining cells are left
// without content. The callers hand the new row straight to the list and do not delete it.
CLVEasyItem* Row(std::initializer_list<const char*> texts)
{
    CLVEasyItem* row = new CLVEasyItem(0, false, false, 0);
    int column = 0;
    for (const char* text : texts)
        row->SetColumnContent(column++, text, true, false);
    return row;
}

CLVEasyItem* Row(int number)
{
    std::string source = "10.0.0." + std::to_string(number % 256);
    return Row({"3/3 14:05:07", "Inbound", source.c_str(), "1080", "10.0.0.9", "80 (http)"});
}

// Waits until the display thread has handled what the lists queued for it, updates held back
// to the next frame included.
void Flush()
{
    // On a timeout Flush simply returns without failing the test, so a stuck update shows up in
    // the expectations that follow rather than as a hang.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        bool pending = false;
        // The widgets belong to the display thread, so they are asked there. Any list area in the
        // application with a sync outstanding keeps the wait going.
        RunOnDisplay([&pending] {
            for (QWidget* widget : QApplication::allWidgets()) {
                if (auto* area = qobject_cast<ListArea*>(widget); area != nullptr)
                    pending = pending || area->SyncPending();
            }
        });
        if (!pending || std::chrono::steady_clock::now() > deadline)
            return;
        // The pause is taken outside RunOnDisplay, which leaves the display thread free to carry
        // out the very updates being waited for.
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
}

// Must run on the display thread, since sendEvent delivers straight to the widget before it
// returns. `buttons` is what is held after the event: the left button for a press or a move in a
// drag, none for a release.
void SendMouse(QWidget* target, QEvent::Type type, QPoint where, Qt::MouseButtons buttons)
{
    // Qt expects a move to name no button of its own; the one held down is given by `buttons`
    // alone.
    Qt::MouseButton button = type == QEvent::MouseMove ? Qt::NoButton : Qt::LeftButton;
    QMouseEvent event(type, QPointF(where), QPointF(target->mapToGlobal(where)), button, buttons,
                      Qt::NoModifier);
    QApplication::sendEvent(target, &event);
}

// Presses at `from`, moves to `to` in small steps and lets go, as a user drags.
void Drag(QWidget* target, QPoint from, QPoint to)
{
    SendMouse(target, QEvent::MouseButtonPress, from, Qt::LeftButton);
    // A drag of 700 pixels becomes ten moves of 70, so the header sees the pointer travel and not
    // just jump.
    const int steps = 10;
    for (int step = 1; step <= steps; step++) {
        // The product comes before the division: step / steps on its own would be 0 in whole
        // numbers until the last step. At step 10 the point is exactly `to`.
        QPoint at = from + (to - from) * step / steps;
        SendMouse(target, QEvent::MouseMove, at, Qt::LeftButton);
    }
    SendMouse(target, QEvent::MouseButtonRelease, to, Qt::NoButton);
}

// SetUp leaves a list with its columns and no rows, and nothing waiting to be synced. The test
// body runs on the test thread, so anything reached through fArea or fHeader has to go through
// RunOnDisplay.
class ColumnListViewTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The list makes its own container and stores it through the second argument; fContainer
        // is null until this line has run.
        fList =
            new ColumnListView(kListFrame, &fContainer, nullptr, B_FOLLOW_ALL_SIDES,
                               B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST,
                               false, true, true, false, B_NO_BORDER, be_plain_font);
        for (const LogColumn& spec : kLogColumns)
            fList->AddColumn(new CLVColumn(spec.label, spec.width, spec.flags, kLogColumnMinWidth));
        fVertical = fContainer->ScrollBar(B_VERTICAL);
        fHorizontal = fContainer->ScrollBar(B_HORIZONTAL);
        // The native widget is the display's half of the container. It is fetched, shown and asked
        // for its header on the display thread.
        RunOnDisplay([this] {
            fArea = qobject_cast<ListArea*>(fContainer->_NativeWidget());
            if (fShow)
                fArea->show();
            fHeader = fArea->Header();
        });
        // Later checks of the widgets start from a settled state, with the columns added above
        // already on the display's side.
        Flush();
    }

    // The list is a child of the container and goes with it, so fList is not deleted separately.
    void TearDown() override { delete fContainer; }

    // The viewport leaves out the header and the horizontal scroll bar, which makes this the
    // height the vertical range is reckoned from.
    float RowAreaHeight()
    {
        int height = 0;
        RunOnDisplay([&] { height = fArea->viewport()->height(); });
        return static_cast<float>(height);
    }

    // The cast drops the fraction, so a row that is cut off at the bottom does not count as
    // fitting.
    int32 RowsThatFit() { return static_cast<int32>(RowAreaHeight() / fList->ItemHeight()); }

    // Checks on the way that the range starts at 0. The -1 put in first makes that check fail if
    // GetRange leaves the values alone.
    float Max(BScrollBar* bar)
    {
        float min = -1;
        float max = -1;
        bar->GetRange(&min, &max);
        EXPECT_EQ(min, 0);
        return max;
    }

    // The window's steps for every new entry: append, and follow the bottom if it was there.
    void AppendFollowing(CLVListItem* row)
    {
        // The position has to be compared with the range as it was before the row came. Once
        // AddItem has raised the maximum, a view at the old bottom would no longer look as if it
        // were there.
        float min = 0;
        float max = 0;
        fVertical->GetRange(&min, &max);
        float value = fVertical->Value();
        fList->AddItem(row);
        // While the rows still fit, value and maximum are both 0, which counts as being at the
        // bottom. That is why the first row too many is followed without any scrolling beforehand.
        if (value == max) {
            fVertical->GetRange(&min, &max);
            fVertical->SetValue(max);
        }
    }

    // Gives the program's view of the order: the entry at a display position is the column shown
    // there. {2, 3, 0, 1, 4, 5} means column 2 comes first.
    std::vector<int32> Order()
    {
        std::vector<int32> order(fList->CountColumns());
        fList->GetDisplayOrder(order.data());
        return order;
    }

    // The same order as the header widget has it. Comparing it with Order() shows that the two
    // sides agree after a move.
    std::vector<int32> HeaderOrder()
    {
        std::vector<int32> order;
        RunOnDisplay([&] {
            for (int visual = 0; visual < fHeader->count(); visual++)
                order.push_back(fHeader->logicalIndex(visual));
        });
        return order;
    }

    // What the display draws, shortening included. `row` counts the rows shown, so under a filter
    // it differs from the row number CellText takes.
    std::string ShownText(int32 row, int32 column)
    {
        std::string text;
        RunOnDisplay([&] { text = fArea->ShownText(row, column).toStdString(); });
        return text;
    }

    // The full text of a kept row's cell as ItemAt gives it; "<no row>" outside the list.
    std::string CellText(int32 row, int column)
    {
        // ItemAt gives null outside the list, and dynamic_cast passes null on; an item of another
        // type ends up as "<no row>" too.
        auto* item = dynamic_cast<CLVEasyItem*>(fList->ItemAt(row));
        if (item == nullptr)
            return "<no row>";
        const char* text = item->GetColumnContentText(column);
        return text != nullptr ? text : "";
    }

    std::string ShownLabel(int32 column)
    {
        std::string text;
        RunOnDisplay([&] { text = fArea->ShownLabel(column).toStdString(); });
        return text;
    }

    // Read once in SetUp, so a derived fixture has to change it in its constructor; in the test
    // body it would be too late.
    bool fShow = true;
    ColumnListView* fList = nullptr;
    CLVContainerView* fContainer = nullptr;
    BScrollBar* fVertical = nullptr;
    BScrollBar* fHorizontal = nullptr;
    ListArea* fArea = nullptr;
    QHeaderView* fHeader = nullptr;
};

TEST_F(ColumnListViewTest, ContainerFrameAddsTheScrollBars)
{
    // The container is the list frame plus 14 pixels for a bar on each side: 526 + 14 = 540 and
    // 186 + 14 = 200.
    EXPECT_EQ(fContainer->Frame(), BRect(0, 20, 540, 200));
    EXPECT_EQ(fContainer->CountChildren(), 1);
    EXPECT_EQ(fContainer->ChildAt(0), fList);
    // The list was made with B_NAVIGABLE, but the container around it must not carry the flag as
    // well.
    EXPECT_FALSE(fContainer->Flags() & B_NAVIGABLE);
    EXPECT_EQ(fContainer->ResizingMode(), B_FOLLOW_ALL_SIDES);
    int barWidth = 0;
    int barHeight = 0;
    int rowAreaWidth = 0;
    RunOnDisplay([&] {
        barWidth = fArea->verticalScrollBar()->width();
        barHeight = fArea->horizontalScrollBar()->height();
        rowAreaWidth = fArea->viewport()->width();
    });
    EXPECT_EQ(barWidth, 14);
    EXPECT_EQ(barHeight, 14);
    // The edges 0 to 540 are 541 pixels, less the 14 of the vertical bar: the 527 pixels the list
    // frame asked for.
    EXPECT_EQ(rowAreaWidth, 527);
}

TEST_F(ColumnListViewTest, ColumnsAtStartFillTheWidthWithoutHorizontalScrolling)
{
    ASSERT_EQ(fList->CountColumns(), 6);
    // A column takes its width plus one pixel, and `end` is the last pixel used, hence the start
    // at -1. The widths add up to 520, so the columns end at -1 + 520 + 6 = 525, within the 527
    // pixels of the row area.
    float end = -1;
    for (int32 i = 0; i < fList->CountColumns(); i++) {
        CLVColumn* column = fList->ColumnAt(i);
        EXPECT_EQ(column->Width(), kLogColumns[i].width);
        EXPECT_STREQ(column->GetLabel(), kLogColumns[i].label);
        EXPECT_EQ(column->MinWidth(), 20);
        EXPECT_EQ(column->Flags(), kLogColumns[i].flags);
        end += column->Width() + 1;
    }
    EXPECT_EQ(end, 525);
    EXPECT_EQ(Max(fHorizontal), 0);
    EXPECT_EQ(Order(), (std::vector<int32>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ShownLabel(1), "In / Out");
    // A column already in the list is refused, as is null, and the caller can tell from the
    // result.
    EXPECT_FALSE(fList->AddColumn(fList->ColumnAt(0)));
    EXPECT_FALSE(fList->AddColumn(nullptr));
}

TEST_F(ColumnListViewTest, VerticalRangeIsRightWhenAddItemReturns)
{
    // There is deliberately no Flush in this test: the program reads the range right after adding
    // a row, before the display thread need have done anything.
    int32 fit = RowsThatFit();
    ASSERT_GT(fit, 2);
    for (int32 i = 0; i < fit; i++) {
        ASSERT_TRUE(fList->AddItem(Row(i)));
        EXPECT_EQ(Max(fVertical), 0) << "row " << i;
    }
    fList->AddItem(Row(fit));
    EXPECT_GT(Max(fVertical), 0);
    // With an area of 150 and rows of 20, for example, seven rows fit; the eighth makes the range
    // 8 * 20 - 150 = 10, just enough to bring its bottom edge into view.
    EXPECT_EQ(Max(fVertical), (fit + 1) * fList->ItemHeight() - RowAreaHeight());
    EXPECT_EQ(fVertical->Value(), 0);
    EXPECT_FALSE(fList->AddItem(nullptr));
    EXPECT_EQ(fList->CountItems(), fit + 1);
}

TEST_F(ColumnListViewTest, RowsStayInOrderOfArrival)
{
    for (int i = 0; i < 5; i++)
        fList->AddItem(Row(i));
    // The list keeps its rows' contents, not the objects handed to it.
    for (int32 i = 0; i < 5; i++)
        EXPECT_EQ(CellText(i, 2), "10.0.0." + std::to_string(i));
    // One past the end and below zero both give null, so a caller can walk the rows until ItemAt
    // runs out.
    EXPECT_EQ(fList->ItemAt(5), nullptr);
    EXPECT_EQ(fList->ItemAt(-1), nullptr);
    EXPECT_EQ(ShownText(2, 2), "10.0.0.2");
}

TEST_F(ColumnListViewTest, FollowingTheBottom)
{
    int32 fit = RowsThatFit();
    float rowHeight = fList->ItemHeight();
    for (int32 i = 0; i < fit; i++) {
        AppendFollowing(Row(i));
        EXPECT_EQ(fVertical->Value(), 0);
    }
    for (int32 i = fit; i < fit + 5; i++) {
        AppendFollowing(Row(i));
        // The last row's bottom edge is the bottom of the row area.
        EXPECT_EQ(fVertical->Value(), Max(fVertical));
        // Value plus area is the lower edge of what is seen; it has to fall exactly on the bottom
        // of row i, with neither a gap nor a cut row.
        EXPECT_EQ(fVertical->Value() + RowAreaHeight(), (i + 1) * rowHeight);
    }
    // The program's value was right at once; the scroll bar on screen gets it with the next sync.
    Flush();
    int screenValue = -1;
    RunOnDisplay([&] { screenValue = fArea->verticalScrollBar()->value(); });
    EXPECT_EQ(screenValue, static_cast<int>(Max(fVertical)));

    // Scrolled up by one pixel: new rows leave the view where it is.
    float up = Max(fVertical) - 1;
    // One pixel is the smallest distance that counts as having left the bottom, so this is the
    // strictest case for not following.
    fVertical->SetValue(up);
    for (int i = 0; i < 3; i++)
        AppendFollowing(Row(i));
    EXPECT_EQ(fVertical->Value(), up);
    // fit + 5 rows came before and 3 after, so the range has grown although the view stayed put.
    EXPECT_EQ(Max(fVertical), (fit + 8) * rowHeight - RowAreaHeight());

    // Back at the very bottom, the next row is followed again.
    fVertical->SetValue(Max(fVertical));
    AppendFollowing(Row(0));
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
}

TEST_F(ColumnListViewTest, UserScrollingIsSeenByTheList)
{
    for (int i = 0; i < 100; i++)
        fList->AddItem(Row(i));
    // The bar on screen must know about the 100 rows first; Qt would otherwise cut setValue(37)
    // down to its old maximum.
    Flush();
    // This is the way from the display to the program: the bar moves as if the user had moved it,
    // and fVertical must have the new value once RunOnDisplay returns.
    RunOnDisplay([&] { fArea->verticalScrollBar()->setValue(37); });
    EXPECT_EQ(fVertical->Value(), 37);
    float max = Max(fVertical);
    RunOnDisplay(
        [&] { fArea->verticalScrollBar()->setValue(fArea->verticalScrollBar()->maximum()); });
    EXPECT_EQ(fVertical->Value(), max);
    AppendFollowing(Row(100));
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
}

TEST_F(ColumnListViewTest, MakeEmptyWhileScrolledUp)
{
    for (int i = 0; i < 50; i++)
        AppendFollowing(Row(i));
    // Leaves the view neither at the top nor at the bottom, so that MakeEmpty has an old position
    // to get rid of. If it survived, the next rows would not be followed.
    fVertical->SetValue(10);
    fList->MakeEmpty();
    EXPECT_EQ(fList->CountItems(), 0);
    EXPECT_EQ(Max(fVertical), 0);
    EXPECT_EQ(fVertical->Value(), 0);

    AppendFollowing(Row(7));
    EXPECT_EQ(CellText(0, 2), "10.0.0.7");
    EXPECT_EQ(fVertical->Value(), 0);
    // Starts at 1 because one row is in the list already, which brings it to three rows more than
    // fit.
    for (int32 i = 1; i < RowsThatFit() + 3; i++)
        AppendFollowing(Row(i));
    EXPECT_GT(Max(fVertical), 0);
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
    fList->MakeEmpty();
    // Emptying a list that is already empty is allowed and changes nothing.
    fList->MakeEmpty();
    EXPECT_EQ(fList->CountItems(), 0);
}

TEST_F(ColumnListViewTest, BlankRowsAndEmptyCells)
{
    // Three kinds of missing text: an item whose cells were never set, a row with an empty cell
    // and fewer cells than columns, and an item that has no cell texts at all.
    fList->AddItem(new CLVEasyItem(0, false, false, 0));
    fList->AddItem(Row({"3/3 14:05:07", "", "10.0.0.5"}));
    fList->AddItem(new CLVListItem());
    EXPECT_EQ(fList->CountItems(), 3);
    EXPECT_EQ(ShownText(0, 0), "");
    EXPECT_EQ(ShownText(1, 1), "");
    EXPECT_EQ(ShownText(1, 2), "10.0.0.5");
    EXPECT_EQ(ShownText(2, 0), "");
    bool painted = false;
    // grab draws the widget right away, which takes the painting code through the blank rows
    // above.
    RunOnDisplay([&] { painted = !fArea->grab().isNull(); });
    EXPECT_TRUE(painted);
}

TEST_F(ColumnListViewTest, ResizingStopsAtTheMinimumWidth)
{
    fList->ColumnAt(2)->SetWidth(3);
    EXPECT_EQ(fList->ColumnAt(2)->Width(), 20);
    // Back to the starting width, so that the drag below begins from a wide column and has to
    // cross the minimum.
    fList->ColumnAt(2)->SetWidth(120);

    // The minimum must hold whichever side asks: SetWidth above is the program, resizeSection here
    // is the header.
    RunOnDisplay([&] { fHeader->resizeSection(4, 5); });
    EXPECT_EQ(fList->ColumnAt(4)->Width(), 20);

    // Dragging the boundary to the right of "Source" far to the left.
    QPoint from;
    RunOnDisplay([&] {
        // The last pixel of section 2, where a press takes hold of the boundary and so resizes the
        // column instead of moving it.
        from = QPoint(fHeader->sectionViewportPosition(2) + fHeader->sectionSize(2) - 1,
                      fHeader->height() / 2);
        Drag(fHeader->viewport(), from, QPoint(5, from.y()));
    });
    EXPECT_EQ(fList->ColumnAt(2)->Width(), 20);
    int sectionSize = 0;
    RunOnDisplay([&] { sectionSize = fHeader->sectionSize(2); });
    // A header section is one pixel wider than its column, the same extra pixel that counts in the
    // horizontal range.
    EXPECT_EQ(sectionSize, 21);

    // No maximum: widening goes as far as the user drags, and the range follows.
    RunOnDisplay([&] {
        // The boundary has moved with the shrinking, so its place is worked out again.
        QPoint edge(fHeader->sectionViewportPosition(2) + fHeader->sectionSize(2) - 1,
                    fHeader->height() / 2);
        Drag(fHeader->viewport(), edge, edge + QPoint(700, 0));
    });
    EXPECT_EQ(fList->ColumnAt(2)->Width(), 720);
    // Column 2 is now 20 + 700 = 720 wide and column 4 is still at the 20 it was squeezed to. The
    // columns take 1026 pixels, 499 more than the row area.
    EXPECT_EQ(Max(fHorizontal), 80 + 80 + 720 + 60 + 20 + 60 + 6 - 527);
}

// `toVisual` is where the header is asked to put the column; `expected` is the order once the
// pairs have been brought together again.
struct MoveCase
{
    const char* name;
    int32 column;
    int toVisual;
    std::vector<int32> expected;
};

TEST_F(ColumnListViewTest, LockedPairsMoveTogetherAndAreNeverSplit)
{
    // The pairs are columns 2 and 3, and columns 4 and 5. Moving Time to position 2 would by
    // itself give {1, 2, 0, 3, 4, 5} and split the first pair, so Time has to end up behind it:
    // {1, 2, 3, 0, 4, 5}. Where a pair's own member moves, its partner comes along and the source
    // stays in front of its port.
    const MoveCase cases[] = {
        {"Source to the front takes its port", 2, 0, {2, 3, 0, 1, 4, 5}},
        {"its port to the front takes Source", 3, 0, {2, 3, 0, 1, 4, 5}},
        {"Time dropped inside the pair lands after it", 0, 2, {1, 2, 3, 0, 4, 5}},
        {"Destination onto Source swaps the pairs", 4, 2, {0, 1, 4, 5, 2, 3}},
        {"the last port dropped inside the first pair", 5, 3, {0, 1, 4, 5, 2, 3}},
        {"a single column to the end", 1, 5, {0, 2, 3, 4, 5, 1}},
        {"Source onto its own port changes nothing", 2, 3, {0, 1, 2, 3, 4, 5}},
    };
    const int32 start[] = {0, 1, 2, 3, 4, 5};
    for (const MoveCase& test : cases) {
        SCOPED_TRACE(test.name);
        // Each case starts from the same order. The Flush after it matters, because the move below
        // reads visualIndex from the header, which must show that order by then.
        fList->SetDisplayOrder(start);
        Flush();
        RunOnDisplay(
            [&] { fHeader->moveSection(fHeader->visualIndex(test.column), test.toVisual); });
        EXPECT_EQ(Order(), test.expected);
        EXPECT_EQ(HeaderOrder(), test.expected);
    }
}

TEST_F(ColumnListViewTest, DraggingEitherHeaderOfAPairMovesThePair)
{
    fList->AddItem(Row({"3/3 14:05:07", "Outbound", "10.0.0.5", "1080", "10.0.0.9", "80 (http)"}));
    for (int32 column : {2, 3}) {
        SCOPED_TRACE(column);
        const int32 start[] = {0, 1, 2, 3, 4, 5};
        fList->SetDisplayOrder(start);
        Flush();
        RunOnDisplay([&] {
            int y = fHeader->height() / 2;
            // The middle of the section is clear of the boundaries, where a drag would resize. The
            // drag ends at x = 3, inside whichever column is first.
            int x = fHeader->sectionViewportPosition(column) + fHeader->sectionSize(column) / 2;
            Drag(fHeader->viewport(), QPoint(x, y), QPoint(3, y));
        });
        EXPECT_EQ(Order(), (std::vector<int32>{2, 3, 0, 1, 4, 5}));
        // The cells travel with their columns.
        EXPECT_EQ(ShownText(0, 2), "10.0.0.5");
        EXPECT_EQ(ShownText(0, 3), "1080");
    }
}

TEST_F(ColumnListViewTest, HeaderClickDoesNotReorder)
{
    // Out of order on purpose: if a click sorted the rows, "07" or "09" would change places with
    // its neighbours and the first cell would show it.
    const char* times[] = {"09", "07", "08"};
    for (const char* time : times)
        fList->AddItem(Row({time, "Inbound"}));
    RunOnDisplay([&] {
        for (int column = 0; column < fHeader->count(); column++) {
            QPoint at(fHeader->sectionViewportPosition(column) + fHeader->sectionSize(column) / 2,
                      fHeader->height() / 2);
            // Press and release at the same point with no move between them, so the header gets a
            // click and not a drag.
            SendMouse(fHeader->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
            SendMouse(fHeader->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        }
    });
    for (int32 i = 0; i < 3; i++)
        EXPECT_EQ(CellText(i, 0), times[i]);
    EXPECT_EQ(Order(), (std::vector<int32>{0, 1, 2, 3, 4, 5}));
    EXPECT_EQ(ShownText(0, 0), "09");
}

TEST_F(ColumnListViewTest, LongAddressIsShortenedAndWholeAgainWhenWidened)
{
    fList->AddItem(Row({"3/3 14:05:07", "Inbound", kLongAddress, "1080", "10.0.0.9", "80"}));
    std::string shown = ShownText(0, 2);
    // Stops the test before size() - 3 below could wrap around on a shorter text.
    ASSERT_GT(shown.size(), 3u);
    EXPECT_EQ(shown.substr(shown.size() - 3), "...");
    // rfind with position 0 tests for a prefix: what stands before the dots must be the beginning
    // of the address, not a part from its middle or end.
    EXPECT_EQ(std::string(kLongAddress).rfind(shown.substr(0, shown.size() - 3), 0), 0u);

    RunOnDisplay([&] { fHeader->resizeSection(2, 500); });
    EXPECT_EQ(ShownText(0, 2), kLongAddress);
    // A section of 121 is a column of 120, the width it started with, so exactly the first
    // shortened text must come back even though other texts were shown in between.
    RunOnDisplay([&] { fHeader->resizeSection(2, 121); });
    EXPECT_EQ(ShownText(0, 2), shown);
    // Shortening is a matter of display; the row itself still holds the whole address.
    EXPECT_STREQ(static_cast<CLVEasyItem*>(fList->ItemAt(0))->GetColumnContentText(2),
                 kLongAddress);

    // The program can widen it too.
    fList->ColumnAt(2)->SetWidth(499);
    // A width set by the program reaches the display with the next sync, while the resizeSection
    // calls above ran on the display thread itself.
    Flush();
    EXPECT_EQ(ShownText(0, 2), kLongAddress);
}

TEST_F(ColumnListViewTest, HeaderLabelIsShortenedWhenNarrow)
{
    EXPECT_EQ(ShownLabel(4), "Destination");
    fList->ColumnAt(4)->SetWidth(40);
    Flush();
    std::string shown = ShownLabel(4);
    EXPECT_NE(shown, "Destination");
    // An empty label would satisfy the check above, and back() must not be called on it.
    ASSERT_FALSE(shown.empty());
    EXPECT_EQ(shown.back(), '.');
    fList->ColumnAt(4)->SetWidth(120);
    Flush();
    EXPECT_EQ(ShownLabel(4), "Destination");
}

TEST_F(ColumnListViewTest, NarrowWindowScrollsRowsAndHeaderTogether)
{
    RunOnDisplay([&] { fArea->resize(300, 181); });
    // The columns take 526 pixels and the row area is 300 - 14 = 286, so 240 remain to scroll.
    EXPECT_EQ(Max(fHorizontal), 526 - (300 - 14));
    fHorizontal->SetValue(100);
    Flush();
    int headerOffset = -1;
    int barValue = -1;
    // The header is a widget of its own; unless its offset follows the bar, the labels stand over
    // the wrong cells.
    RunOnDisplay([&] {
        headerOffset = fHeader->offset();
        barValue = fArea->horizontalScrollBar()->value();
    });
    EXPECT_EQ(headerOffset, 100);
    EXPECT_EQ(barValue, 100);

    // Back at the full width the 526 pixels fit into 527. The range drops to 0 and must take the
    // value of 100 down with it.
    RunOnDisplay([&] { fArea->resize(541, 181); });
    EXPECT_EQ(Max(fHorizontal), 0);
    EXPECT_EQ(fHorizontal->Value(), 0);
    EXPECT_EQ(fList->ColumnAt(2)->Width(), 120);
}

TEST_F(ColumnListViewTest, ClickSelectsOneRow)
{
    for (int i = 0; i < 5; i++)
        fList->AddItem(Row(i));
    EXPECT_EQ(fList->CurrentSelection(), -1);
    int rowHeight = static_cast<int>(fList->ItemHeight());
    for (int32 row : {1, 3}) {
        RunOnDisplay([&] {
            // The vertical centre of the row in a list that is not scrolled; x = 30 falls in the
            // first column.
            QPoint at(30, row * rowHeight + rowHeight / 2);
            SendMouse(fArea->viewport(), QEvent::MouseButtonPress, at, Qt::LeftButton);
            SendMouse(fArea->viewport(), QEvent::MouseButtonRelease, at, Qt::NoButton);
        });
        // The press on row 3 has to replace row 1 as the selection, not add to it.
        EXPECT_EQ(fList->CurrentSelection(), row);
    }
    fList->MakeEmpty();
    EXPECT_EQ(fList->CurrentSelection(), -1);
}

// One thing the user does: a press on the row shown at `row`, or a key when `row` is -1.
struct Step
{
    // Negative for a key, in which case `key` is used; otherwise the row is pressed and `key` is
    // ignored.
    int32 row;
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

Step Press(int32 row, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    return {row, Qt::Key_unknown, modifiers};
}

// Shift is the default here, unlike in Press, because the keys under test extend the selection; a
// plain key has to say Qt::NoModifier.
Step Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::ShiftModifier)
{
    return {-1, key, modifiers};
}

// Both ends are included: Rows(5, 7) is 5, 6, 7. The order is rising, as the selection is compared
// with it entry by entry.
std::vector<int32> Rows(int32 first, int32 last)
{
    std::vector<int32> rows;
    for (int32 row = first; row <= last; row++)
        rows.push_back(row);
    return rows;
}

// The expected rows are a function and not a list because a page depends on the font's row height,
// which is known only once the test runs.
struct ShiftKeys
{
    const char* name;
    std::vector<Step> steps;
    // The rows selected afterwards, given how many rows a page holds and how many there are.
    std::function<std::vector<int32>(int32 page, int32 count)> selected;
};

// googletest finds this by its name and prints it for the parameter in place of the struct's raw
// bytes.
void PrintTo(const ShiftKeys& keys, std::ostream* out)
{
    *out << keys.name;
}

class ShiftKeysTest : public ColumnListViewTest, public testing::WithParamInterface<ShiftKeys>
{
};

// Shift with the keys that move the selection extends it from the row it started from, as in
// any list where several rows can be selected; without Shift the keys go on from where the
// range ended.
TEST_P(ShiftKeysTest, ExtendTheSelectionFromWhereItStarted)
{
    constexpr int32 kCount = 40;
    for (int32 i = 0; i < kCount; i++)
        fList->AddItem(Row(i));
    Flush();
    const int32 page = std::max(1, RowsThatFit());
    // Page down from row 5 must land before the last row; if it were stopped by the end of the
    // list, the test could not tell a page from End.
    ASSERT_LT(5 + page, kCount);
    const float height = fList->ItemHeight();
    for (const Step& step : GetParam().steps) {
        RunOnDisplay([&] {
            if (step.row < 0) {
                // Keys go to the area itself, whereas the mouse events below go to its viewport,
                // as Qt delivers them.
                QTest::keyClick(fArea, step.key, step.modifiers);
                return;
            }
            QWidget* viewport = fArea->viewport();
            // The position takes no account of scrolling, so a press meets the intended row only
            // while the view is at the top.
            const QPointF where(30, (step.row + 0.5) * height);
            for (QEvent::Type type : {QEvent::MouseButtonPress, QEvent::MouseButtonRelease}) {
                // Built by hand because SendMouse sends its events without modifiers, and the
                // press with Shift needs one.
                QMouseEvent event(type, where, viewport->mapToGlobal(where), Qt::LeftButton,
                                  type == QEvent::MouseButtonPress ? Qt::LeftButton : Qt::NoButton,
                                  step.modifiers);
                QApplication::sendEvent(viewport, &event);
            }
        });
    }
    std::vector<int32> selected;
    // CurrentSelection(index) gives the selected rows one after another and a negative number when
    // there are no more.
    for (int32 index = 0; fList->CurrentSelection(index) >= 0; index++)
        selected.push_back(fList->CurrentSelection(index));
    EXPECT_EQ(selected, GetParam().selected(page, kCount));
}

// The row pressed first stays one end of the range while the keys move the other. From 5, two
// downs reach 7 and three ups then reach 4, which leaves 4 to 5. A plain Down after 5 to 7 goes to
// 8 and selects it alone. With nothing selected, the first Down takes row 0 and the second extends
// to 1. The names become part of the test names, so they must be letters, digits or underscores.
INSTANTIATE_TEST_SUITE_P(
    ColumnList, ShiftKeysTest,
    testing::Values(
        ShiftKeys{"Down",
                  {Press(5), Key(Qt::Key_Down), Key(Qt::Key_Down)},
                  [](int32, int32) { return Rows(5, 7); }},
        ShiftKeys{"Up",
                  {Press(5), Key(Qt::Key_Up), Key(Qt::Key_Up)},
                  [](int32, int32) { return Rows(3, 5); }},
        ShiftKeys{"BackPastWhereItStarted",
                  {Press(5), Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Up), Key(Qt::Key_Up),
                   Key(Qt::Key_Up)},
                  [](int32, int32) { return Rows(4, 5); }},
        ShiftKeys{"PageDown",
                  {Press(5), Key(Qt::Key_PageDown)},
                  [](int32 page, int32) { return Rows(5, 5 + page); }},
        ShiftKeys{"PageUp",
                  {Press(5), Key(Qt::Key_PageUp)},
                  [](int32 page, int32) { return Rows(std::max(0, 5 - page), 5); }},
        ShiftKeys{"Home", {Press(5), Key(Qt::Key_Home)}, [](int32, int32) { return Rows(0, 5); }},
        ShiftKeys{"End",
                  {Press(5), Key(Qt::Key_End)},
                  [](int32, int32 count) { return Rows(5, count - 1); }},
        ShiftKeys{
            "WithoutShiftGoesOnFromTheEnd",
            {Press(5), Key(Qt::Key_Down), Key(Qt::Key_Down), Key(Qt::Key_Down, Qt::NoModifier)},
            [](int32, int32) { return Rows(8, 8); }},
        ShiftKeys{"AfterAShiftPress",
                  {Press(5), Press(8, Qt::ShiftModifier), Key(Qt::Key_Down)},
                  [](int32, int32) { return Rows(5, 9); }},
        ShiftKeys{"NothingSelectedYet",
                  {Key(Qt::Key_Down), Key(Qt::Key_Down)},
                  [](int32, int32) { return Rows(0, 1); }}),
    [](const testing::TestParamInfo<ShiftKeys>& info) { return info.param.name; });

TEST_F(ColumnListViewTest, MillionRowsAppendAndPaintOnlyTheVisibleOnes)
{
    const int32 count = 1000000;
    // Blank items keep the loop cheap; the last row alone has a text, by which the end of the list
    // is recognised.
    for (int32 i = 0; i < count - 1; i++)
        fList->AddItem(new CLVListItem());
    fList->AddItem(Row({"last"}));
    EXPECT_EQ(fList->CountItems(), count);
    float max = Max(fVertical);
    // A float holds whole numbers exactly only up to 16,777,216, which a million rows can pass.
    // The expected value is worked out in double and rounded once, at the end; rounding in between
    // could give a neighbouring float.
    EXPECT_EQ(max, static_cast<float>(count * static_cast<double>(fList->ItemHeight()) -
                                      RowAreaHeight()));
    fVertical->SetValue(max);
    Flush();
    bool painted = false;
    RunOnDisplay([&] { painted = !fArea->grab().isNull(); });
    EXPECT_TRUE(painted);
    EXPECT_EQ(ShownText(count - 1, 0), "last");
    fList->MakeEmpty();
    EXPECT_EQ(Max(fVertical), 0);
}

// Counts the messages it is sent.
class CountingLooper : public BLooper
{
public:
    CountingLooper() : BLooper("counting") {}

    void MessageReceived(BMessage* message) override
    {
        if (message->what == 'FIND')
            fCount++;
    }

    // Counted on the looper's thread and read from the test's, hence atomic.
    std::atomic<int> fCount = 0;
};

// Waits, with a deadline, until the search for the filter set last has shown its rows.
bool WaitForFilter(ColumnListView* list)
{
    return WaitUntil([list] { return !list->IsFilterPending(); });
}

TEST_F(ColumnListViewTest, FilterShowsMatchingRowsOfAnyCellWithoutCase)
{
    fList->AddItem(Row({"3/3 14:05:07", "Inbound", "10.0.0.5", "1080", "10.0.0.9", "80 (http)"}));
    fList->AddItem(
        Row({"3/3 14:05:08", "Outbound", "192.168.1.2", "51234", "203.0.113.7", "443 (https)"}));
    fList->AddItem(Row({"3/3 14:05:09", "Inbound", "2001:db8::1", "53", "Straße", "ÄRGER"}));
    fList->AddItem(Row({"3/3 14:05:10"}));
    struct Case
    {
        const char* filter;
        std::vector<std::string> sources;
    };
    // The last row has no source, so it appears as "" where it is found. Case is folded letter by
    // letter: the capital sharp s finds the small one, but "STRASSE" does not find "Straße". "108"
    // is found inside the port 1080, and "3 14:05:0" leaves out the row at 14:05:10. The empty
    // filter shows all four rows.
    const Case cases[] = {
        {"HTTP", {"10.0.0.5", "192.168.1.2"}},
        {"https", {"192.168.1.2"}},
        {"inbound", {"10.0.0.5", "2001:db8::1"}},
        {"DB8::", {"2001:db8::1"}},
        {"STRASSE", {}},
        {"straẞe", {"2001:db8::1"}},
        {"ärger", {"2001:db8::1"}},
        {"14:05:1", {""}},
        {"3 14:05:0", {"10.0.0.5", "192.168.1.2", "2001:db8::1"}},
        {"0.0.9", {"10.0.0.5"}},
        {"108", {"10.0.0.5"}},
        {"51234", {"192.168.1.2"}},
        {"not there", {}},
        {"", {"10.0.0.5", "192.168.1.2", "2001:db8::1", ""}},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.filter);
        fList->SetFilter(test.filter);
        ASSERT_TRUE(WaitForFilter(fList));
        // The filter is given back as it was typed, not in the folded form used for the search.
        EXPECT_STREQ(fList->Filter(), test.filter);
        ASSERT_EQ(fList->CountShownItems(), static_cast<int32>(test.sources.size()));
        for (size_t i = 0; i < test.sources.size(); i++)
            EXPECT_EQ(ShownText(static_cast<int32>(i), 2), test.sources[i]);
        // The rows kept never change.
        EXPECT_EQ(fList->CountItems(), 4);
        // Row 1 of the kept rows is the same whatever the filter shows; ShownText above went by
        // the shown rows instead.
        EXPECT_EQ(CellText(1, 2), "192.168.1.2");
        // The range is reckoned from the rows shown, and is 0 rather than negative when they fit.
        EXPECT_EQ(Max(fVertical),
                  std::max(0.0f, test.sources.size() * fList->ItemHeight() - RowAreaHeight()));
    }
}

TEST_F(ColumnListViewTest, RowsAppendedWhileFilteredAreShownWhenTheyMatch)
{
    for (int i = 0; i < 200; i++)
        AppendFollowing(Row(i));
    CountingLooper* looper = new CountingLooper();
    looper->Run();
    // Set before the first filter so that its message is counted too.
    fList->SetFilterMessage(new BMessage('FIND'), BMessenger(looper));

    fList->SetFilter("10.0.0.1");
    ASSERT_TRUE(WaitForFilter(fList));
    // 10.0.0.1 and 10.0.0.10 to 10.0.0.19 and 10.0.0.100 to 10.0.0.199.
    EXPECT_EQ(fList->CountShownItems(), 111);
    // The view was at the bottom before the filter, and still is.
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
    AppendFollowing(Row(1));
    AppendFollowing(Row(2));
    EXPECT_EQ(fList->CountShownItems(), 112);
    EXPECT_EQ(ShownText(111, 2), "10.0.0.1");

    // Following the bottom works on the rows shown.
    AppendFollowing(Row(12));
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
    EXPECT_EQ(Max(fVertical), 113 * fList->ItemHeight() - RowAreaHeight());

    fList->SetFilter(nullptr);
    // Taking the filter away needs no search, so there is nothing to wait for. The 203 rows are
    // the first 200 and the three added under the filter, hidden or not.
    EXPECT_FALSE(fList->IsFilterPending());
    EXPECT_EQ(fList->CountShownItems(), 203);
    // One message for the filter set and one for its removal; the rows appended in between must
    // not add any. The exact count is checked on the next line, which also catches a wait that
    // timed out.
    WaitUntil([&looper] { return looper->fCount >= 2; });
    EXPECT_EQ(looper->fCount, 2);
    // Quit needs the looper locked, ends its thread and deletes it, which is why it was made with
    // new and is not deleted here.
    looper->Lock();
    looper->Quit();
}

TEST_F(ColumnListViewTest, MaxItemsKeepsTheNewestAndFollowingStillWorks)
{
    fList->SetMaxItems(100);
    for (int i = 0; i < 250; i++)
        AppendFollowing(Row(i));
    EXPECT_EQ(fList->CountItems(), 100);
    // 250 rows came and 100 are kept, so numbers 0 to 149 have gone and the first one left is 150.
    EXPECT_EQ(fList->CountItemsLetGo(), 150);
    EXPECT_EQ(CellText(0, 2), "10.0.0.150");
    EXPECT_EQ(CellText(99, 2), "10.0.0.249");
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
    EXPECT_EQ(ShownText(99, 2), "10.0.0.249");

    // A lower limit lets go at once; Clear starts the count again.
    fList->SetMaxItems(10);
    EXPECT_EQ(fList->CountItems(), 10);
    EXPECT_EQ(CellText(0, 2), "10.0.0.240");
    fList->MakeEmpty();
    // The count belongs to the rows since the list was last emptied, not to its whole life.
    EXPECT_EQ(fList->CountItemsLetGo(), 0);
    // Zero means no limit, and from here on all 250 rows stay.
    fList->SetMaxItems(0);
    for (int i = 0; i < 250; i++)
        fList->AddItem(Row(i));
    EXPECT_EQ(fList->CountItems(), 250);
}

// What a watcher is told: "+" and the source of each row taken in, "-" and the source of each
// row let go, "clear".
class RecordingWatcher : public ColumnListView::Watcher
{
public:
    void RowAdded(const std::string_view* cells, int32 count) override
    {
        // The text is copied into a string of its own, since the views need not outlast the call.
        // A row with fewer than three cells is recorded with an empty source.
        fEvents.push_back("+" + std::string(count > 2 ? cells[2] : ""));
    }
    void RowLetGo(const std::string_view* cells, int32 count) override
    {
        fEvents.push_back("-" + std::string(count > 2 ? cells[2] : ""));
    }
    void RowsCleared() override { fEvents.push_back("clear"); }

    std::vector<std::string> fEvents;
};

TEST_F(ColumnListViewTest, AWatcherIsToldOfEveryRowTakenInAndLetGo)
{
    RecordingWatcher watcher;
    // The watcher lives on the test's stack, and the list outlives it; it is therefore taken off
    // again before the test ends.
    fList->SetWatcher(&watcher);
    fList->SetMaxItems(3);
    for (int i = 0; i < 5; i++)
        fList->AddItem(Row(i));
    EXPECT_EQ(watcher.fEvents,
              (std::vector<std::string>{"+10.0.0.0", "+10.0.0.1", "+10.0.0.2", "+10.0.0.3",
                                        "-10.0.0.0", "+10.0.0.4", "-10.0.0.1"}));

    // A lower limit, and one far lower than the rows kept, let go the oldest in order.
    watcher.fEvents.clear();
    fList->SetMaxItems(0);
    for (int i = 5; i < 3000; i++)
        fList->AddItem(Row(i));
    watcher.fEvents.clear();
    fList->SetMaxItems(1);
    ASSERT_EQ(watcher.fEvents.size(), 2997u);
    EXPECT_EQ(watcher.fEvents.front(), "-10.0.0.2");
    EXPECT_EQ(watcher.fEvents.back(), "-10.0.0.182");
    EXPECT_EQ(fList->CountItems(), 1);

    watcher.fEvents.clear();
    fList->MakeEmpty();
    fList->SetWatcher(nullptr);
    fList->AddItem(Row(1));
    // Emptying is told as one event and not row by row, and the row added after the watcher was
    // taken off leaves no trace.
    EXPECT_EQ(watcher.fEvents, (std::vector<std::string>{"clear"}));
}

// Counts the paint events of a widget. Made, used and deleted on the display thread, as an
// event filter must live on the thread of what it watches.
class PaintCounter : public QObject
{
public:
    explicit PaintCounter(QWidget* watched) : fWatched(watched)
    {
        watched->installEventFilter(this);
    }
    // Touches the watched widget, so the counter has to be deleted before that widget is.
    ~PaintCounter() override { fWatched->removeEventFilter(this); }

    bool eventFilter(QObject*, QEvent* event) override
    {
        if (event->type() == QEvent::Paint)
            fPaints++;
        // False lets the event go on to the widget; the counter looks on without holding anything
        // back.
        return false;
    }

    QWidget* fWatched;
    int fPaints = 0;
};

// The list goes out of sight: the program runs headless, or its window is minimised.
void GoUnseen(ListArea* area, bool headless)
{
    // Headless is a setting of the program and not of this list, so a test that turns it on must
    // go through SeeAgain before others run.
    RunOnDisplay([&] {
        if (headless)
            BPrivate::SetHeadless(true);
        else
            area->showMinimized();
    });
}

// The list is seen again, and has synced what it holds.
void SeeAgain(ListArea* area, bool headless)
{
    RunOnDisplay([&] {
        BPrivate::SetHeadless(false);
        area->showNormal();
    });
    // Going headless did not minimise the window, so showNormal alone need not bring about a sync;
    // it is asked for here.
    if (headless)
        RunOnDisplay([&] { area->ScheduleSync(); });
    Flush();
}

TEST_F(ColumnListViewTest, NothingIsPaintedWhileMinimisedOrHeadless)
{
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "minimised");
        fList->MakeEmpty();
        Flush();
        PaintCounter* counter = nullptr;
        GoUnseen(fArea, headless);
        // A paint asked for before the list went unseen reaches the window a few milliseconds
        // later (the platform delivers update requests on a timer): let it land uncounted.
        for (int round = 0; round < 20; round++) {
            RunOnDisplay([] { QApplication::processEvents(); });
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        // Made after the waiting loop, so that paints left over from the time in view are not
        // counted.
        RunOnDisplay([&] { counter = new PaintCounter(fArea->viewport()); });
        for (int i = 0; i < 10000; i++)
            AppendFollowing(Row(i));
        Flush();
        int paints = -1;
        RunOnDisplay([&] {
            // A paint already posted would otherwise be delivered after the count was read and be
            // missed.
            QApplication::processEvents();
            paints = counter->fPaints;
        });
        EXPECT_EQ(paints, 0);

        // Seen again, the list shows where the rows are now.
        SeeAgain(fArea, headless);
        int maximum = -1;
        RunOnDisplay([&] {
            QApplication::processEvents();
            maximum = fArea->verticalScrollBar()->maximum();
            paints = counter->fPaints;
            delete counter;
        });
        EXPECT_EQ(maximum, static_cast<int>(Max(fVertical)));
        // The same counter must move once the list is seen, which also proves that the 0 above was
        // not due to a counter that does not work.
        EXPECT_GT(paints, 0);
    }
}

// Counts the calls that other threads queue for the display thread.
class DisplayCallCounter : public QObject
{
public:
    DisplayCallCounter() { QCoreApplication::instance()->installEventFilter(this); }
    ~DisplayCallCounter() override { QCoreApplication::instance()->removeEventFilter(this); }

    bool eventFilter(QObject* watched, QEvent* event) override
    {
        // A filter on the application object sees events for other objects as well. Calls queued
        // for the application itself arrive as MetaCall events addressed to it, and those alone
        // are counted.
        if (watched == QCoreApplication::instance() && event->type() == QEvent::MetaCall)
            fCalls++;
        return false;
    }

    int fCalls = 0;
};

// Rows added to a list nobody sees do not wake the display thread row by row; the list asks
// once, and shows them all when it is seen again.
TEST_F(ColumnListViewTest, AnUnseenListAsksTheDisplayOnceForAStreamOfRows)
{
    for (bool headless : {false, true}) {
        SCOPED_TRACE(headless ? "headless" : "minimised");
        fList->MakeEmpty();
        Flush();
        GoUnseen(fArea, headless);
        Flush();
        DisplayCallCounter* counter = nullptr;
        // Made and deleted on the display thread, where the application object lives, as event
        // filters require.
        RunOnDisplay([&] { counter = new DisplayCallCounter; });
        for (int i = 0; i < 10000; i++) {
            AppendFollowing(Row(i));
            // Gives the display thread the time to take each request as it comes.
            if (i % 100 == 0)
                std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        int calls = -1;
        RunOnDisplay([&] {
            QApplication::processEvents();
            // This call itself is one of them.
            calls = counter->fCalls - 1;
            delete counter;
        });
        EXPECT_LE(calls, 1);

        SeeAgain(fArea, headless);
        int maximum = -1;
        RunOnDisplay([&] { maximum = fArea->verticalScrollBar()->maximum(); });
        EXPECT_EQ(maximum, static_cast<int>(Max(fVertical)));
    }
}

TEST_F(ColumnListViewTest, RepaintsWhileSeenAreAtMostOneAFrame)
{
    PaintCounter* counter = nullptr;
    RunOnDisplay([&] { counter = new PaintCounter(fArea->viewport()); });
    // Taken before the first row, so the time measured covers the whole stream of them.
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 10000; i++) {
        AppendFollowing(Row(i));
        // The display thread gets a turn often, as it does between traps.
        if (i % 10 == 0)
            RunOnDisplay([] { QApplication::processEvents(); });
    }
    Flush();
    int paints = 0;
    RunOnDisplay([&] {
        QApplication::processEvents();
        paints = counter->fPaints;
        delete counter;
    });
    // The elapsed time in steps of 16 ms: 800 ms are 50 frames and allow 52 paints. The two extra
    // make room for a paint at either end.
    const double frames =
        std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start)
            .count() /
        16;
    EXPECT_GT(paints, 0);
    EXPECT_LE(paints, frames + 2) << "over " << frames << " frames";
}

class UnshownListTest : public ColumnListViewTest
{
protected:
    // Runs before SetUp, which then skips showing the area; the tests show it themselves when they
    // are ready.
    UnshownListTest() { fShow = false; }
};

// Before the window is on screen the range comes from the list frame below the header.
TEST_F(UnshownListTest, RangeBeforeTheWindowIsShown)
{
    int headerHeight = 0;
    RunOnDisplay([&] { headerHeight = ListArea::HeaderHeightFor(QApplication::font()); });
    // Height() is 166 for a frame of 167 pixel rows, hence the 1. The header's height comes from
    // the font because nothing has been laid out yet.
    float rowArea = kListFrame.Height() + 1 - headerHeight;
    int32 fit = static_cast<int32>(rowArea / fList->ItemHeight());
    // The loop includes `fit`, so one row more than fits is added and the range is above 0.
    for (int32 i = 0; i <= fit; i++)
        fList->AddItem(Row(i));
    EXPECT_EQ(Max(fVertical), (fit + 1) * fList->ItemHeight() - rowArea);

    RunOnDisplay([&] { fArea->show(); });
    // The height measured on screen must equal the one worked out beforehand; otherwise the range
    // would jump as the window opens.
    EXPECT_EQ(RowAreaHeight(), rowArea);
    EXPECT_EQ(Max(fVertical), (fit + 1) * fList->ItemHeight() - rowArea);
}

} // namespace

// Marks that no column shows: a word finds rows with any of its bits, "key:N" rows whose marks
// under its mask count N or more, with the other terms and text together.
TEST_F(ColumnListViewTest, MarksAreFoundByTheirWordsAndLevels)
{
    // The top bit is a yes-or-no mark, and the seven bits below it hold a level from 0 to 127, so
    // one byte carries both without either disturbing the other.
    fList->AddFilterMark("new", 0x80);
    fList->AddFilterLevel("scan", 0x7f);
    fList->AddFilterWord("in", 1, "Inbound");
    const struct
    {
        uint8 marks;
        const char* direction;
    } rows[] = {{0, "Inbound"},
                {0x80, "Outbound"},
                {9, "Inbound"},
                {10 | 0x80, "Inbound"},
                {127, "Outbound"}};
    for (const auto& row : rows) {
        fList->AddItem(
            Row({"3/3 14:05:07", row.direction, "10.0.0.5", "1080", "10.0.0.9", "80 (http)"}),
            row.marks);
    }
    // "scan:10" finds the rows with 10 | 0x80 and 127, as the mask leaves the top bit out;
    // "scan:9" adds the row with 9. "scan:128" is beyond what seven bits hold. "new scan:1" finds
    // one row, because the mark 0x80 alone has level 0. "scan:0", a level that is no number and
    // the longer word "newer" find nothing.
    const struct
    {
        const char* filter;
        int32 shown;
    } cases[] = {
        {"new", 2},          {"NEW", 2},         {"scan:10", 2}, {"scan:9", 3},
        {"scan:128", 0},     {"scan:10 in", 1},  {"new in", 1},  {"new scan:1", 1},
        {"new 10.0.0.5", 2}, {"new nothere", 0}, {"scan:0", 0},  {"scan:x", 0},
        {"scan:", 0},        {"newer", 0},
    };
    for (const auto& test : cases) {
        SCOPED_TRACE(test.filter);
        fList->SetFilter(test.filter);
        ASSERT_TRUE(WaitForFilter(fList));
        EXPECT_EQ(fList->CountShownItems(), test.shown);
    }

    // Each watched filter is tried on every row appended, whatever the list shows.
    fList->SetFilter("nothing like it");
    fList->SetWatchedFilters({"scan:10", "", "new", "in"});
    fList->AddItem(Row({"3/3 14:05:08", "Inbound", "10.0.0.6", "1080", "10.0.0.9", "80 (http)"}),
                   0x80 | 12);
    // Bit i stands for filter i in the order given: "scan:10" is bit 0, "new" bit 2 and "in" bit
    // 3. The empty filter, bit 1, does not count as a match.
    EXPECT_EQ(fList->WatchedFiltersMatched(), 0b1101u);
    fList->AddItem(Row({"3/3 14:05:09", "Outbound", "10.0.0.6", "1080", "10.0.0.9", "22"}));
    // Nothing is carried over from the row before: this one has no marks and is outbound.
    EXPECT_EQ(fList->WatchedFiltersMatched(), 0u);
}

// A tinted row is drawn on a quiet tint of its colour, on a light ground as on a dark one, and
// its text stays in the theme's text colour; rows no tint matches keep the ground.
TEST_F(ColumnListViewTest, RowsATintMatchesAreDrawnOnItsColour)
{
    for (int i = 0; i < 4; i++)
        fList->AddItem(Row(i), i == 1 ? 0x80 : 0);
    fList->AddFilterMark("new", 0x80);
    // The tints are filters like the typed ones: the first goes by the mark on row 1, the second
    // by the source of row 3. They apply to rows that were already in the list.
    fList->SetRowTints({{"new", rgb_color{220, 40, 40, 255}}, {"10.0.0.3", {40, 80, 220, 255}}});
    Flush();
    for (const QColor ground : {QColor(255, 255, 255), QColor(30, 30, 30)}) {
        SCOPED_TRACE(ground.name().toStdString());
        QImage image;
        RunOnDisplay([&] {
            QPalette palette = fArea->palette();
            palette.setColor(QPalette::Base, ground);
            // Both row grounds get the same colour, so that an untinted row can be compared with
            // `ground` whatever its position.
            palette.setColor(QPalette::AlternateBase, ground);
            palette.setColor(QPalette::Text, ground.lightness() > 128 ? Qt::black : Qt::white);
            fArea->setPalette(palette);
            image = fArea->viewport()->grab().toImage();
        });
        const int height = static_cast<int>(fList->ItemHeight());
        // Samples near the right edge and close to the top of the row, to read the ground and not
        // a letter.
        auto at = [&](int row) { return QColor(image.pixel(image.width() - 3, row * height + 2)); };
        EXPECT_EQ(at(0), ground);
        EXPECT_EQ(at(2), ground);
        const QColor red = at(1);
        const QColor blue = at(3);
        EXPECT_GT(red.red(), red.blue() + 20);
        EXPECT_GT(blue.blue(), blue.red() + 20);
        // Quiet: nearer the ground than the colour itself.
        EXPECT_LT(std::abs(red.lightness() - ground.lightness()), 90);
    }
}

// A list in view that follows a stream of rows draws its rows every frame, and its scroll bars
// only when they change: once the knob is at its smallest at the bottom, frame after frame of
// new rows leaves both bars as they were drawn.
TEST_F(ColumnListViewTest, FollowingAStreamLeavesSettledScrollBarsUndrawn)
{
    // Enough rows for the knob to have shrunk to its smallest and to sit at the bottom, so that
    // more rows do not change how it looks.
    for (int i = 0; i < 5000; i++)
        AppendFollowing(Row(i));
    Flush();
    // Adds up both bars, so a repaint of either one changes the total.
    auto paints = [this] {
        uint64_t count = 0;
        RunOnDisplay([&] {
            for (QScrollBar* bar : {fArea->verticalScrollBar(), fArea->horizontalScrollBar()})
                count += static_cast<ThinScrollBar*>(bar)->CountPaints();
        });
        return count;
    };
    const uint64_t before = paints();
    const float maxBefore = Max(fVertical);
    for (int frame = 0; frame < 20; frame++) {
        for (int i = 0; i < 100; i++)
            AppendFollowing(Row(5000 + frame * 100 + i));
        Flush();
        // Handling an event can post another, such as a paint; several rounds let those land
        // within the frame that caused them.
        RunOnDisplay([] {
            for (int i = 0; i < 3; i++)
                QCoreApplication::processEvents();
        });
    }
    // Shows that the 2000 new rows really moved the range, without which unchanged bars would
    // prove nothing.
    EXPECT_GT(Max(fVertical), maxBefore);
    EXPECT_EQ(fVertical->Value(), Max(fVertical));
    EXPECT_EQ(paints(), before);
}
