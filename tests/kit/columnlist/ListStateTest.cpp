#include <ListState.h>

#include <gtest/gtest.h>

#include <vector>

#include <CLVColumn.h>

using BPrivate::ListState;

namespace {

// The log list's flags: "Source" and "Destination" are each locked to the "Port" after them.
const std::vector<uint32> kLogFlags = {0xC00, 0xC00, 0xC80, 0xC00, 0xC80, 0xC00};

// The order a header shows once the column at visual place `from` was dropped at `to`.
std::vector<int32> Dropped(std::vector<int32> order, size_t from, size_t to)
{
    int32 column = order[from];
    order.erase(order.begin() + static_cast<std::ptrdiff_t>(from));
    order.insert(order.begin() + static_cast<std::ptrdiff_t>(to), column);
    return order;
}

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
    EXPECT_EQ(ListState::GroupedOrder(kLogFlags, before, longer, 6), longer);
    // A moved column the order does not hold: nothing moves.
    EXPECT_EQ(ListState::GroupedOrder(kLogFlags, before, before, 9), before);
}

} // namespace
