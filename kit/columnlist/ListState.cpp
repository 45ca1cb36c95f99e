/*
 * Keeps a list's rows, filter result, selection, counts and scroll position in step with each
 * other under one lock. Append adds a row, files it under the pending or the shown matches, then
 * trims the oldest rows and updates the scroll ranges. ShowFound swaps in a finished search
 * together with the matches that arrived meanwhile. Serials tie these steps together: fShown and
 * fPendingMatches hold them in ascending order, so rows let go are cut from the front.
 * GroupedOrder stands apart and works out a column order from its arguments alone.
 */
#include "ListState.h"

#include <algorithm>

#include "CLVColumn.h"

namespace BPrivate {

// The mutex is not recursive: a thread that already holds an accessor of this state would block
// itself by making another.
ListState::ConstAccessor::ConstAccessor(const ListState& state)
    : fLock(state.fLock), fData(state.fData)
{
}

ListState::MutateAccessor::MutateAccessor(ListState& state) : fLock(state.fLock), fData(state.fData)
{
}

float ListData::TotalColumnWidth() const
{
    float total = 0;
    for (const ColumnState& column : fColumns) {
        if ((column.fFlags & CLV_HIDDEN) == 0)
            total += column.fWidth + 1;
    }
    return total;
}

void ListData::UpdateRanges()
{
    double rowsHeight = static_cast<double>(CountShown()) * fRowHeight;
    fVertical.fMin = 0;
    // A view of 150 pixels over 10 rows of 20 leaves a maximum of 50, and a value of 80 comes down
    // to it. Rows that all fit give 0.
    fVertical.fMax = std::max(0.0, rowsHeight - fViewHeight);
    fVertical.fValue = std::clamp(fVertical.fValue, fVertical.fMin, fVertical.fMax);

    fHorizontal.fMin = 0;
    fHorizontal.fMax = std::max(0.0, static_cast<double>(TotalColumnWidth()) - fViewWidth);
    fHorizontal.fValue = std::clamp(fHorizontal.fValue, fHorizontal.fMin, fHorizontal.fMax);
}

size_t ListData::CountShown() const
{
    return fShownFilter != nullptr ? fShown.size() : fRows.Count();
}

uint64 ListData::ShownSerial(size_t index) const
{
    return fShownFilter != nullptr ? fShown[index] : fRows.FirstSerial() + index;
}

int64 ListData::ShownIndex(uint64 serial) const
{
    if (serial < fRows.FirstSerial() || serial >= fRows.EndSerial())
        return -1;
    if (fShownFilter == nullptr)
        return static_cast<int64>(serial - fRows.FirstSerial());
    // fShown ascends: in 5, 8, 12 serial 8 gives index 1, while 9 lands on 12 and gives -1.
    auto found = std::lower_bound(fShown.begin(), fShown.end(), serial);
    if (found == fShown.end() || *found != serial)
        return -1;
    return found - fShown.begin();
}

void ListData::Append(const uint8* record, size_t size, bool matches, Released* released)
{
    const uint64 serial = fRows.EndSerial();
    fRows.Append(record, size);
    if (fCountedColumn >= 0)
        _Count(RowRecord(record, &fRows.Labels()), true);
    // Without a filter shown or pending nothing is noted, since every kept row counts as shown.
    if (matches) {
        if (fFilterPending)
            fPendingMatches.push_back(serial);
        else if (fShownFilter != nullptr)
            fShown.push_back(serial);
    }
    Trim(released);
    UpdateRanges();
}

void ListData::Trim(Released* released)
{
    if (fMaxRows <= 0 || fRows.Count() <= static_cast<uint64>(fMaxRows))
        return;
    const size_t count = fRows.Count() - static_cast<size_t>(fMaxRows);
    // The counts are reduced first, while the rows about to be dropped can still be read.
    if (fCountedColumn >= 0) {
        for (uint64 serial = fRows.FirstSerial(); serial < fRows.FirstSerial() + count; serial++)
            _Count(fRows.BySerial(serial), false);
    }
    fRows.DropFirst(count, released);
    fLetGo += count;
    const uint64 first = fRows.FirstSerial();
    if (fSelection >= 0 && static_cast<uint64>(fSelection) < first)
        fSelection = -1;
    fSelected.erase(fSelected.begin(), fSelected.lower_bound(first));
    auto kept = std::lower_bound(fPendingMatches.begin(), fPendingMatches.end(), first);
    fPendingMatches.erase(fPendingMatches.begin(), kept);
    if (fShownFilter == nullptr) {
        _ShownRowsGone(count);
        return;
    }
    size_t gone = 0;
    while (!fShown.empty() && fShown.front() < first) {
        fShown.pop_front();
        gone++;
    }
    _ShownRowsGone(gone);
}

void ListData::Clear(Released* released)
{
    fRows.Clear(released);
    fShown.clear();
    fPendingMatches.clear();
    fSelection = -1;
    fSelected.clear();
    fLetGo = 0;
    for (auto& [text, count] : fCounts)
        count = 0;
    fVertical.fValue = 0;
    UpdateRanges();
}

void ListData::SetCountedColumn(int32 column)
{
    fCountedColumn = column;
    fCounts.clear();
    if (column < 0)
        return;
    for (uint64 serial = fRows.FirstSerial(); serial < fRows.EndSerial(); serial++)
        _Count(fRows.BySerial(serial), true);
}

uint64 ListData::CountWith(std::string_view text) const
{
    for (const auto& [counted, count] : fCounts) {
        if (counted == text)
            return count;
    }
    return 0;
}

void ListData::ShowFound(std::vector<uint64> matches)
{
    // Read before the rows change, since UpdateRanges replaces fMax.
    const bool atBottom = fVertical.fValue >= fVertical.fMax;
    const uint64 first = fRows.FirstSerial();
    fShown.clear();
    // Rows may have been let go since the snapshot was taken, so their serials are left out.
    for (uint64 serial : matches) {
        if (serial >= first)
            fShown.push_back(serial);
    }
    // These rows arrived after the snapshot, so adding them last keeps fShown ascending.
    for (uint64 serial : fPendingMatches)
        fShown.push_back(serial);
    fPendingMatches.clear();
    // UpdateRanges and ShownIndex below go by fShownFilter, so it has to change before them.
    fShownFilter = fFilter;
    fFilterPending = false;

    UpdateRanges();
    const int64 selected = fSelection >= 0 ? ShownIndex(static_cast<uint64>(fSelection)) : -1;
    // A selected row is centred: index 50 with rows of 20 in a view of 200 gives 1000 - 90 = 910.
    // Near either end the clamp below pulls the value back into range.
    if (atBottom)
        fVertical.fValue = fVertical.fMax;
    else if (selected >= 0)
        fVertical.fValue =
            static_cast<double>(selected) * fRowHeight - (fViewHeight - fRowHeight) / 2;
    else
        fVertical.fValue = 0;
    fVertical.fValue = std::clamp(fVertical.fValue, fVertical.fMin, fVertical.fMax);
}

void ListData::_Count(const RowRecord& row, bool kept)
{
    char buffer[RowRecord::kBufferSize];
    const std::string_view text = row.Text(fCountedColumn, buffer);
    for (auto& [counted, count] : fCounts) {
        if (counted == text) {
            count = kept ? count + 1 : count - 1;
            return;
        }
    }
    // A text never gives its place up here, so one turned away when the places were full stays
    // out, and a leaving row lowers a count only if it had raised it.
    if (kept && fCounts.size() < kMostCounted)
        fCounts.emplace_back(std::string(text), 1);
}

void ListData::_ShownRowsGone(size_t count)
{
    // A value of 500 with 3 rows of 20 gone becomes 440; the view stops at 0 when its rows are
    // gone.
    fVertical.fValue = std::max(0.0, fVertical.fValue - static_cast<double>(count) * fRowHeight);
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
        // With 1 locked to its right, the order 0, 1, 2, 3 gives the groups {0}, {1, 2}, {3}.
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
        // In that order, column 3 dropped between 1 and 2 has two columns before it, which is
        // inside the group spanning 1 to 3. It came from the right, so it goes in front: 0, 3, 1,
        // 2.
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
    // Moving a group can shift columns that must stay put; one fixed column off its old place
    // undoes the whole move.
    for (size_t i = 0; i < order.size(); i++) {
        if ((flags(before[i]) & kFixed) != 0 && order[i] != before[i])
            return before;
    }
    return order;
}

} // namespace BPrivate
