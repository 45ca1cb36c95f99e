/*
 * Checks the list's column ordering and its bounded row store without a widget. The ordering tests
 * build the order a header would show after a drop and pass it to a static function together with
 * the order before it. The row tests share a fixture that encodes each row to record bytes, asks
 * the current filter about it and appends it to one state object. Rows are then read back from
 * shown place to serial to cell text, so trimming, scrolling, selection and filtering are all
 * checked through the same state.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include <CLVColumn.h>
#include <CLVEasyItem.h>
#include <ListState.h>
#include <RowFilter.h>
#include <RowRecord.h>

using BPrivate::ListData;
using BPrivate::ListState;
using BPrivate::RowFilter;
using BPrivate::RowRecord;

namespace {

// The log list's flags: "Source" and "Destination" are each locked to the "Port" after them.
const std::vector<uint32> kLogFlags = {0xC00, 0xC00, 0xC80, 0xC00, 0xC80, 0xC00};

// The order a header shows once the column at visual place `from` was dropped at `to`.
std::vector<int32> Dropped(std::vector<int32> order, size_t from, size_t to)
{
    int32 column = order[from];
    // The column is taken out first, so `to` counts places in the order without it. From 0 to 2 in
    // 0..5 gives 1, 2, 0, 3, 4, 5, and `to` may equal the shortened length, which appends.
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), column);
    return order;
}

// `before` lists column numbers by visual place, and `from` and `to` are places in it, while
// `flags` is indexed by column number. The two differ once the order has changed.
struct OrderCase
{
    const char* name;
    std::vector<uint32> flags;
    std::vector<int32> before;
    size_t from;
    size_t to;
    std::vector<int32> expected;
};

TEST(ListStateTest, GroupedOrder)
{
    const std::vector<uint32> fixedTime = {CLV_NOT_MOVABLE, 0xC00, 0xC80, 0xC00, 0xC80, 0xC00};
    const std::vector<uint32> firstLocked = {CLV_LOCK_AT_BEGINNING, 0, 0};
    const std::vector<int32> start = {0, 1, 2, 3, 4, 5};
    const OrderCase cases[] = {
        {"a single column to the end", kLogFlags, start, 1, 5, {0, 2, 3, 4, 5, 1}},
        {"a single column to the front", kLogFlags, start, 1, 0, {1, 0, 2, 3, 4, 5}},
        {"the left column of a pair takes its partner", kLogFlags, start, 2, 0, {2, 3, 0, 1, 4, 5}},
        {"the right column of a pair takes its partner",
         kLogFlags,
         start,
         3,
         0,
         {2, 3, 0, 1, 4, 5}},
        {"dropped inside a pair from the left lands after it",
         kLogFlags,
         start,
         0,
         2,
         {1, 2, 3, 0, 4, 5}},
        {"dropped inside a pair from the right lands before it",
         kLogFlags,
         start,
         5,
         3,
         {0, 1, 4, 5, 2, 3}},
        {"pair onto pair swaps them", kLogFlags, start, 4, 2, {0, 1, 4, 5, 2, 3}},
        {"a pair onto itself changes nothing", kLogFlags, start, 2, 3, start},
        {"pairs found in an order already changed",
         kLogFlags,
         {4, 5, 0, 1, 2, 3},
         5,
         0,
         {2, 3, 4, 5, 0, 1}},
        {"a not movable column stays", fixedTime, start, 0, 3, start},
        {"nothing may push a not movable column aside", fixedTime, start, 1, 0, start},
        {"a locked-at-beginning column keeps the front", firstLocked, {0, 1, 2}, 2, 0, {0, 1, 2}},
        {"no locks: the drop as made", {0, 0, 0}, {0, 1, 2}, 2, 0, {2, 0, 1}},
    };
    for (const OrderCase& test : cases) {
        SCOPED_TRACE(test.name);
        std::vector<int32> after = Dropped(test.before, test.from, test.to);
        // The moved column is passed by number, not by place. With 4, 5, 0, 1, 2, 3 and `from` 5
        // it is column 3, which has to bring column 2 along.
        int32 moved = test.before[test.from];
        std::vector<int32> order = ListState::GroupedOrder(test.flags, test.before, after, moved);
        EXPECT_EQ(order, test.expected);
    }
}

TEST(ListStateTest, GroupedOrderKeepsOrderItCannotRead)
{
    const std::vector<int32> before = {0, 1, 2, 3, 4, 5};
    // A header that holds a column more than the list knew of: the header's order holds.
    const std::vector<int32> longer = {0, 1, 2, 3, 4, 5, 6};
    // Column 6 has no entry in the six flags, so no grouping can be worked out for it.
    EXPECT_EQ(ListState::GroupedOrder(kLogFlags, before, longer, 6), longer);
    // A moved column the order does not hold: nothing moves.
    EXPECT_EQ(ListState::GroupedOrder(kLogFlags, before, before, 9), before);
}

// A list's data without any widget or other thread: rows of 10 pixels, ten of them in view.
class BoundedStateTest : public testing::Test
{
protected:
    void SetUp() override
    {
        fState.fRowHeight = 10;
        fState.fViewHeight = 100;
        fState.fViewWidth = 100;
    }

    // Appends row `number`, whose only cell is "row <number>", as the list does.
    void Append(int number)
    {
        CLVEasyItem item;
        std::string text = "row " + std::to_string(number);
        item.SetColumnContent(0, text.c_str());
        std::vector<uint8> record;
        RowRecord::Encode(&item, fState.fRows.Labels(), record);
        // Without a filter the row counts as no match. The record is read with the same label
        // table it was encoded with, so encoding has to come first.
        bool matches = fState.fFilter != nullptr &&
                       fState.fFilter->Matches(RowRecord(record.data(), &fState.fRows.Labels()));
        ListState::Released released;
        fState.Append(record.data(), record.size(), matches, &released);
    }

    // The text of the row shown at `index`.
    std::string Shown(size_t index)
    {
        // The buffer is scratch space for the cell's text, so the text is copied into a string
        // before the buffer goes out of scope.
        char buffer[RowRecord::kBufferSize];
        return std::string(fState.fRows.BySerial(fState.ShownSerial(index)).Text(0, buffer));
    }

    // Sets a filter whose result is still awaited: the view stays as it was until ShowFound is
    // given the serials of the matching rows.
    void SetFilter(const char* text)
    {
        fState.fFilter = std::make_shared<RowFilter>(text);
        fState.fFilterPending = true;
    }

    ListData fState;
};

TEST_F(BoundedStateTest, KeepsTheNewestRowsInOrder)
{
    fState.fMaxRows = 1000;
    for (int i = 0; i < 5000; i++)
        Append(i);
    EXPECT_EQ(fState.fRows.Count(), 1000u);
    EXPECT_EQ(fState.fLetGo, 4000u);
    for (size_t i = 0; i < 1000; i++)
        ASSERT_EQ(Shown(i), "row " + std::to_string(4000 + i));
    // The scroll range is the height of the kept rows less the view: 10000 - 100 = 9900 pixels.
    EXPECT_EQ(fState.fVertical.fMax, 1000 * 10 - 100);
}

TEST_F(BoundedStateTest, ViewMovesWithItsRowsAndSelectionGoesWithItsRow)
{
    struct Case
    {
        const char* name;
        double value;
        // The place of the selected row among the first 100 rows, or -1 for none.
        int64 selection;
        double expectedValue;
        // Still counted as before the trim; the 20 rows that go are subtracted when comparing.
        int64 expectedSelection;
    };
    // 100 rows kept, 20 more appended: the first 20 go.
    const Case cases[] = {
        {"scrolled to row 50: still row 70 of all", 500, 60, 300, 60},
        {"scrolled to row 5: its rows are gone, the top stays", 50, 3, 0, -1},
        {"at the top: stays at the top", 0, -1, 0, -1},
        {"at the bottom: moves up with its rows", 900, 99, 700, 99},
    };
    for (const Case& test : cases) {
        SCOPED_TRACE(test.name);
        ListState::Released released;
        fState.Clear(&released);
        fState.fMaxRows = 0;
        for (int i = 0; i < 100; i++)
            Append(i);
        fState.fMaxRows = 100;
        // Position and selection are set after the fill, so only the 20 appends below can move
        // them. Those take 20 * 10 pixels off the position: 500 becomes 300, while 50 would fall
        // below zero and stops at 0.
        fState.fVertical.fValue = test.value;
        // The selection is held as a serial, which stays with its row while places shift. Adding
        // the first serial avoids relying on serials starting at 0 again after Clear.
        fState.fSelection = test.selection >= 0
                                ? static_cast<int64>(fState.fRows.FirstSerial()) + test.selection
                                : -1;
        for (int i = 100; i < 120; i++)
            Append(i);
        EXPECT_EQ(fState.fVertical.fValue, test.expectedValue);
        // Turns the serial back into a place: the row selected at 60 is found at 40 once 20 rows
        // before it are gone.
        int64 selection =
            fState.fSelection >= 0 ? fState.ShownIndex(static_cast<uint64>(fState.fSelection)) : -1;
        int64 expected = test.expectedSelection >= 0 ? test.expectedSelection - 20 : -1;
        EXPECT_EQ(selection, expected < 0 ? -1 : expected);
    }
}

TEST_F(BoundedStateTest, FilteredViewFollowsAppendsAndLetsGoWhatWasTrimmed)
{
    fState.fMaxRows = 50;
    for (int i = 0; i < 40; i++)
        Append(i);
    // "row 3", "row 30" to "row 39": the search found those, rows appended meanwhile wait.
    SetFilter("ROW 3");
    std::vector<uint64> found;
    // Stands in for the search over the rows present when the filter was set. The state is new in
    // this test, so serial n is row n.
    for (uint64 serial = 0; serial < 40; serial++) {
        char buffer[RowRecord::kBufferSize];
        if (fState.fFilter->CellMatches(fState.fRows.BySerial(serial).Text(0, buffer)))
            found.push_back(serial);
    }
    ASSERT_EQ(found.size(), 11u);
    for (int i = 40; i < 45; i++)
        Append(i);
    EXPECT_EQ(fState.CountShown(), 45u) << "until the result is in, the view is as before";
    // From here on an appended row joins the view only if it matches: "row 300" does, "row 7" does
    // not.
    fState.ShowFound(found);
    EXPECT_EQ(fState.CountShown(), 11u);

    Append(300);
    Append(7);
    ASSERT_EQ(fState.CountShown(), 12u);
    EXPECT_EQ(Shown(11), "row 300");
    // Ten more rows: rows 0 to 6 go, "row 3" with them; the rows kept never change.
    for (int i = 0; i < 10; i++)
        Append(1000 + i);
    // 40 + 5 + 2 + 10 = 57 rows were appended and 50 are kept, so seven went.
    EXPECT_EQ(fState.fRows.Count(), 50u);
    EXPECT_EQ(fState.CountShown(), 11u);
    EXPECT_EQ(Shown(0), "row 30");
}

} // namespace
