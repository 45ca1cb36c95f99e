#ifndef LIST_STATE_H
#define LIST_STATE_H

#include <SupportDefs.h>

#include <atomic>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class CLVListItem;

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
    float fMin = 0;
    float fMax = 0;
    float fValue = 0;
};

// Everything a ColumnListView shows. The list changes it on its window's thread, the widgets
// read it when they paint and change it when the user scrolls, resizes or drags a column; all
// of it is guarded by fLock, which is only ever held for short, never while waiting.
struct ListState
{
    std::mutex fLock;
    std::deque<CLVListItem*> fRows;
    std::vector<ColumnState> fColumns;
    // Column indexes from left to right.
    std::vector<int32> fOrder;
    int32 fSelection = -1;
    float fRowHeight = 0;
    float fHeaderHeight = 0;
    // The row area in pixels.
    float fViewWidth = 0;
    float fViewHeight = 0;
    ScrollState fVertical;
    ScrollState fHorizontal;

    // Set while an update for the widget is queued on the display thread.
    std::atomic<bool> fUpdatePending = false;
    // Display thread only; null once the widget is gone.
    ListArea* fWidget = nullptr;

    // With fLock held: the pixels that the shown columns cover side by side.
    float TotalColumnWidth() const;
    // With fLock held: both ranges from the row count, the columns and the row area, and the
    // values kept within them. Never walks the rows.
    void UpdateRanges();

    // The column order after the user dropped column `moved` where `after` has it, `before`
    // being the order until then: every locked group (a column with CLV_LOCK_WITH_RIGHT and its
    // right-hand neighbour) stays whole and lands between two groups, and a not movable or
    // locked-at-beginning column keeps its place. `flags` are the columns' flags by index.
    static std::vector<int32> GroupedOrder(const std::vector<uint32>& flags,
                                           const std::vector<int32>& before,
                                           const std::vector<int32>& after, int32 moved);
};

// Has the widget pick up the state on the display thread. Returns at once; calls made before
// the widget gets to it cost one update together.
void RequestUpdate(const std::shared_ptr<ListState>& state);

} // namespace BPrivate

#endif // LIST_STATE_H
