#ifndef LIST_STATE_H
#define LIST_STATE_H

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <GraphicsDefs.h>
#include <Message.h>
#include <Messenger.h>
#include <SupportDefs.h>

#include "RowFilter.h"
#include "RowStore.h"

namespace BPrivate {

class ListArea;

struct ColumnState
{
    std::string fLabel;
    float fWidth;
    float fMinWidth;
    uint32 fFlags;
};

struct ScrollState
{
    // Doubles: a float cannot tell the rows apart at ten million rows of pixels.
    double fMin = 0;
    double fMax = 0;
    double fValue = 0;
};

// What a ColumnListView shows. It lives inside a ListState and is reached only through the
// ListState's accessors, so every field and operation here runs with the state's lock held.
struct ListData
{
    using Released = std::vector<std::shared_ptr<const RowStore::Block>>;

    // The rows kept, in the order of arrival.
    RowStore fRows;
    // The most rows kept; 0 for no limit.
    int64 fMaxRows = 0;
    // Rows let go to stay within fMaxRows since the list was made or last emptied.
    uint64 fLetGo = 0;
    // Rows of a serial below this one are drawn in a quieter colour.
    uint64 fEarlierEnd = 0;
    // The column whose texts are counted over the rows kept, -1 for none, and the counts by
    // text: at most kMostCounted texts, rows holding any other are not counted.
    static constexpr size_t kMostCounted = 16;
    int32 fCountedColumn = -1;
    std::vector<std::pair<std::string, uint64>> fCounts;
    std::vector<ColumnState> fColumns;
    // Column indexes from left to right.
    std::vector<int32> fOrder;
    // The serial of the selected row, or -1.
    int64 fSelection = -1;
    // Every selected row by serial, fSelection (the row pressed last) among them.
    std::set<uint64> fSelected;
    float fRowHeight = 0;
    float fHeaderHeight = 0;
    // The row area in pixels.
    float fViewWidth = 0;
    float fViewHeight = 0;
    ScrollState fVertical;
    ScrollState fHorizontal;

    // The filter the rows shown follow, and the serials of those rows in order; without a
    // filter every row kept is shown.
    std::shared_ptr<const RowFilter> fShownFilter;
    std::deque<uint64> fShown;
    // The filter last set (null for none) and its text. While its search runs (fFilterPending)
    // the rows shown follow the filter before it, and rows appended meanwhile that match the
    // new one wait in fPendingMatches.
    std::shared_ptr<const RowFilter> fFilter;
    std::string fFilterText;
    bool fFilterPending = false;
    std::vector<uint64> fPendingMatches;
    // Shown after the texts of the cells they go with; null for none.
    std::shared_ptr<const CellNotes> fNotes;
    // The rows a tint's filter lets through are drawn on its colour, the first that matches.
    struct Tint
    {
        std::shared_ptr<const RowFilter> fFilter;
        rgb_color fColor;
    };
    std::vector<Tint> fTints;
    // Posted, a copy each time, when the rows shown follow a new filter.
    std::unique_ptr<BMessage> fFilterMessage;
    BMessenger fFilterTarget;

    // Set and used on the display thread; null once the widget is gone.
    ListArea* fWidget = nullptr;
    // Display thread: called, without the lock, after the user resized or moved a column.
    std::function<void()> fUserChangedColumns;
    // Display thread: called, without the lock, after a press of the secondary button selected
    // a row, with the column under the pointer and the pointer's place on screen.
    std::function<void(int32 row, int32 column, int x, int y)> fRowMenuRequested;
    // Display thread: called, without the lock, after a press of the primary button selected a
    // row, with the row's index among the rows kept.
    std::function<void(int32 row)> fRowPressed;
    // Display thread: called, without the lock, after a double click on a row or Enter with a
    // row selected, with the row's index among the rows kept.
    std::function<void(int32 row)> fRowInvoked;
    // Display thread: called, without the lock, after a click on a column's header, with the
    // column's index; null leaves the header unclickable.
    std::function<void(int32 column)> fHeaderPressed;
    // The column the header marks as the one the rows are sorted by, -1 for none.
    int32 fSortColumn = -1;
    bool fSortAscending = true;

    // The pixels that the shown columns cover side by side.
    float TotalColumnWidth() const;
    // Both ranges from the number of rows shown, the columns and the row area, and the values
    // kept within them. Never walks the rows.
    void UpdateRanges();

    // The rows shown: all rows kept, or those that the filter shown lets through.
    size_t CountShown() const;
    // The serial of the shown row at `index` < CountShown().
    uint64 ShownSerial(size_t index) const;
    // Where the row of that serial is among the rows shown; -1 when it is not shown.
    int64 ShownIndex(uint64 serial) const;

    // Appends an encoded row; `matches` says whether fFilter lets it through. Rows beyond
    // fMaxRows go, oldest first: the view keeps showing the rows it showed (or stays at the
    // top when they are gone), and a selected row that goes takes the selection with it. The
    // blocks given back go to `released`, to be freed without the lock.
    void Append(const uint8* record, size_t size, bool matches, Released* released);
    // Lets rows go until at most fMaxRows are kept, as Append does.
    void Trim(Released* released);
    // Takes every row out; the filter stays.
    void Clear(Released* released);
    // Counts the texts of `column` (-1 for none) over the rows kept from now on.
    void SetCountedColumn(int32 column);
    // The rows kept whose counted column holds exactly `text`.
    uint64 CountWith(std::string_view text) const;
    // Shows the rows of a finished search for fFilter: `matches` are the serials it found up to
    // where it looked, in order. The view stays at the bottom when it was there; otherwise it
    // shows the selected row when that is among them, or the top.
    void ShowFound(std::vector<uint64> matches);

private:
    // The rows shown lost their first `count`: the view moves up with the rows it shows.
    void _ShownRowsGone(size_t count);
    // Adds the row to the counts, or takes it out of them.
    void _Count(const RowRecord& row, bool kept);
};

// The state of a ColumnListView that its window's thread, the display thread and a find's
// threads share. The list changes it on its window's thread, the widgets read it when they
// paint and change it when the user scrolls, resizes or drags a column, and a find hands its
// result over to it from a thread of its own. Its data is reached only through an accessor,
// which holds the lock for as long as it lives: keep one only for a few steps, never while
// waiting for anything or calling out.
class ListState
{
public:
    using Released = ListData::Released;

    class ConstAccessor
    {
    public:
        explicit ConstAccessor(const ListState& state);
        ConstAccessor(const ConstAccessor&) = delete;
        ConstAccessor& operator=(const ConstAccessor&) = delete;

        const ListData* operator->() const { return &fData; }
        const ListData& operator*() const { return fData; }

    private:
        std::lock_guard<std::mutex> fLock;
        const ListData& fData;
    };

    class MutateAccessor
    {
    public:
        explicit MutateAccessor(ListState& state);
        MutateAccessor(const MutateAccessor&) = delete;
        MutateAccessor& operator=(const MutateAccessor&) = delete;

        ListData* operator->() const { return &fData; }
        ListData& operator*() const { return fData; }

    private:
        std::lock_guard<std::mutex> fLock;
        ListData& fData;
    };

    // Each waits for the lock and holds it until the accessor goes.
    ConstAccessor Read() const { return ConstAccessor(*this); }
    MutateAccessor Mutate() { return MutateAccessor(*this); }

    // The column order after the user dropped column `moved` where `after` has it, `before`
    // being the order until then: every locked group (a column with CLV_LOCK_WITH_RIGHT and its
    // right-hand neighbour) stays whole and lands between two groups, and a not movable or
    // locked-at-beginning column keeps its place. `flags` are the columns' flags by index.
    static std::vector<int32> GroupedOrder(const std::vector<uint32>& flags,
                                           const std::vector<int32>& before,
                                           const std::vector<int32>& after, int32 moved);

    // Read without the lock. Counts the filters set; a search whose number is no longer this
    // one stops and is dropped.
    std::atomic<uint64> fFilterGeneration = 0;
    // Read without the lock. Set while an update for the widget is queued on the display
    // thread.
    std::atomic<bool> fUpdatePending = false;

private:
    mutable std::mutex fLock;
    ListData fData;
};

// Has the widget pick up the state on the display thread. Returns at once; calls made before
// the widget gets to it cost one update together.
void RequestUpdate(const std::shared_ptr<ListState>& state);

} // namespace BPrivate

#endif // LIST_STATE_H
