#include "ListState.h"

#include <algorithm>

#include "CLVColumn.h"

namespace BPrivate {

float ListState::TotalColumnWidth() const
{
    float total = 0;
    for (const ColumnState& column : fColumns) {
        if ((column.fFlags & CLV_HIDDEN) == 0)
            total += column.fWidth + 1;
    }
    return total;
}

void ListState::UpdateRanges()
{
    double rowsHeight = static_cast<double>(fRows.size()) * fRowHeight;
    fVertical.fMin = 0;
    fVertical.fMax = static_cast<float>(std::max(0.0, rowsHeight - fViewHeight));
    fVertical.fValue = std::clamp(fVertical.fValue, fVertical.fMin, fVertical.fMax);

    fHorizontal.fMin = 0;
    fHorizontal.fMax = std::max(0.0f, TotalColumnWidth() - fViewWidth);
    fHorizontal.fValue = std::clamp(fHorizontal.fValue, fHorizontal.fMin, fHorizontal.fMax);
}

std::vector<int32> ListState::GroupedOrder(const std::vector<uint32>& columnFlags,
                                           const std::vector<int32>& before,
                                           const std::vector<int32>& after, int32 moved)
{
    auto flags = [&columnFlags](int32 column) {
        return column >= 0 && static_cast<size_t>(column) < columnFlags.size() ? columnFlags[column]
                                                                               : 0u;
    };
    const uint32 kFixed = CLV_NOT_MOVABLE | CLV_LOCK_AT_BEGINNING;
    if (before.size() != after.size())
        return after;

    // Groups from left to right: a column locked with its right-hand neighbour takes it along.
    std::vector<std::vector<int32>> groups;
    for (size_t i = 0; i < before.size(); i++) {
        if (i == 0 || (flags(before[i - 1]) & CLV_LOCK_WITH_RIGHT) == 0)
            groups.emplace_back();
        groups.back().push_back(before[i]);
    }
    auto movedGroup = std::find_if(groups.begin(), groups.end(), [moved](const auto& group) {
        return std::find(group.begin(), group.end(), moved) != group.end();
    });
    if (movedGroup == groups.end())
        return before;
    std::vector<int32> group = *movedGroup;
    for (int32 column : group) {
        if ((flags(column) & kFixed) != 0)
            return before;
    }
    groups.erase(movedGroup);

    // Where the dragged column was dropped, counted in columns of the other groups; a drop
    // inside a group lands beside it, on the side the drag came from.
    auto inGroup = [&group](int32 column) {
        return std::find(group.begin(), group.end(), column) != group.end();
    };
    size_t dropped = 0;
    for (int32 column : after) {
        if (column == moved)
            break;
        if (!inGroup(column))
            dropped++;
    }
    size_t oldPlace = std::find(before.begin(), before.end(), moved) - before.begin();
    size_t newPlace = std::find(after.begin(), after.end(), moved) - after.begin();
    bool rightwards = newPlace > oldPlace;

    size_t insertAt = groups.size();
    size_t start = 0;
    for (size_t i = 0; i < groups.size(); i++) {
        size_t end = start + groups[i].size();
        if (dropped == start || (dropped > start && dropped < end)) {
            insertAt = dropped == start || !rightwards ? i : i + 1;
            break;
        }
        start = end;
    }
    groups.insert(groups.begin() + static_cast<std::ptrdiff_t>(insertAt), group);

    std::vector<int32> order;
    for (const std::vector<int32>& each : groups)
        order.insert(order.end(), each.begin(), each.end());
    for (size_t i = 0; i < order.size(); i++) {
        if ((flags(before[i]) & kFixed) != 0 && order[i] != before[i])
            return before;
    }
    return order;
}

} // namespace BPrivate
