#ifndef COLUMN_LIST_VIEW_H
#define COLUMN_LIST_VIEW_H

#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <Font.h>
#include <GraphicsDefs.h>
#include <ListSnapshot.h>
#include <View.h>

class BMessage;
class BMessenger;
class CLVColumn;
class CLVContainerView;
class CLVEasyItem;
class CLVListItem;

namespace BPrivate {
struct CellNotes;
struct FilterSyntax;
class ListFind;
struct ListData;
class ListState;
class RowFilter;
} // namespace BPrivate

// A list of rows in columns, under a header whose columns the user can resize and move, in a
// scrolling container. Call it from the thread of the window that holds it: every call returns
// with its result in place (the scroll range right after AddItem), while the screen follows
// on the display thread.
class ColumnListView : public BView
{
public:
    // Told on the list's thread of every row the list takes in and every row it lets go, with
    // the row's cell texts, which stay valid for the call only.
    class Watcher
    {
    public:
        virtual ~Watcher() = default;
        virtual void RowAdded(const std::string_view* cells, int32 count) = 0;
        // A row let go to stay within MaxItems(), oldest first.
        virtual void RowLetGo(const std::string_view* cells, int32 count) = 0;
        // MakeEmpty took every row out.
        virtual void RowsCleared() = 0;
    };

    // Makes the container around the list and hands it back through containerView; add the
    // container, not the list, to a window. The list frame is the header and the rows; the
    // container adds the scroll bars, 14 pixels each, to its right and below it.
    ColumnListView(BRect frame, CLVContainerView** containerView, const char* name = nullptr,
                   uint32 resizingMode = B_FOLLOW_LEFT | B_FOLLOW_TOP,
                   uint32 flags = B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE,
                   list_view_type type = B_SINGLE_SELECTION_LIST, bool hierarchical = false,
                   bool horizontal = true, bool vertical = true, bool scrollViewCorner = true,
                   border_style border = B_NO_BORDER, const BFont* labelFont = be_plain_font);
    // Deletes the columns and the rows.
    ~ColumnListView() override;

    // The list owns the column from now on; false for null or a column of a list already.
    bool AddColumn(CLVColumn* column);
    int32 CountColumns() const;
    CLVColumn* ColumnAt(int32 index) const;
    // Column indexes from left to right, CountColumns() of them; an order that is not a
    // permutation of the columns is ignored.
    void SetDisplayOrder(const int32* order);
    void GetDisplayOrder(int32* order) const;
    // A copy of the message is posted to the list's window each time the user has resized or
    // moved a column; null stops it. Call it once the list is in its window.
    void SetColumnsChangedMessage(const BMessage* message);
    // A copy of the message is posted to the list's window each time a press of the secondary
    // button has selected a row or pressed one of the selection, with "row" (int32: the row
    // under the pointer, its index among the rows kept), "column" (the column index under the
    // pointer, -1 for none), "x" and "y" (int32: the pointer on screen). Null stops it. Call it
    // once the list is in its window.
    void SetRowMenuMessage(const BMessage* message);
    // A copy of the message is posted to the list's window each time a press of the primary
    // button has selected a row, with "row" (int32: its index among the rows kept). Null stops
    // it. Call it once the list is in its window.
    void SetRowPressMessage(const BMessage* message);
    // A copy of the message is posted to the list's window each time the user double-clicks a
    // row or presses Enter or Return with a row selected, with "row" (int32: its index among
    // the rows kept). Null stops it. Call it once the list is in its window.
    void SetInvocationMessage(const BMessage* message);
    // A copy of the message is posted to the list's window each time the user clicks the
    // header of a column that has CLV_SORT_KEYABLE, with "column" (int32: its index). The list
    // does not sort itself: its owner puts the rows in order. Null stops it and makes the
    // header unclickable. Call it once the list is in its window.
    void SetSortMessage(const BMessage* message);
    // The header marks `column` (-1 for none) as the one the rows are sorted by, ascending or
    // descending.
    void SetSortMark(int32 column, bool ascending);

    // Appends the row and deletes it: the list keeps what a CLVEasyItem holds (its texts and
    // their flags) in a compact form of its own, and a row of another kind as a blank row. When
    // the list then holds more than MaxItems() rows, the oldest go. False for null. `marks` are
    // bits kept with the row that no column shows; a filter may ask for them (AddFilterMark).
    bool AddItem(CLVListItem* item, uint8 marks = 0);
    // Takes every row out.
    void MakeEmpty();
    // Takes every row out and appends `items` (deleting them, as AddItem does), keeping the
    // view where it was scrolled to; the row at `selected` (-1 for none) is selected.
    void ReplaceItems(const std::vector<CLVListItem*>& items, int32 selected);
    // The list tells `watcher` (null for none; not owned) of the rows from now on.
    void SetWatcher(Watcher* watcher);
    // The rows kept, whatever the filter shows.
    int32 CountItems() const;
    // The row kept at `index`, rebuilt from what the list keeps: a CLVEasyItem that stays the
    // list's and is valid until the next ItemAt. Null outside the list.
    CLVListItem* ItemAt(int32 index) const;
    // The index among the rows kept of the selected row `index` places from the first selected
    // (Shift and Ctrl with a press, and Shift with the keys that move the selection, select
    // several), or -1 past the last.
    int32 CurrentSelection(int32 index = 0) const;

    // The most rows the list keeps, 0 for no limit. Past it the oldest rows go, one for each
    // row appended: a view scrolled up keeps showing its rows (or stays at the top when they
    // are gone); a view at the bottom stays there.
    void SetMaxItems(int64 count);
    int64 MaxItems() const;
    // MaxItems() of the lists made from now on; 0 (no limit) unless set.
    static void SetDefaultMaxItems(int64 count);
    // The rows let go to stay within MaxItems() since the list was made or last emptied.
    int64 CountItemsLetGo() const;
    // Counts the rows kept by the text they hold in `column`, -1 for none: from now on a row
    // counts for its text there (an empty cell too) for as long as the list keeps it. Up to 16
    // different texts are counted, the first ones met.
    void SetCountedColumn(int32 column);
    // The rows kept whose counted column holds exactly `text`.
    int64 CountItemsWith(const char* text) const;
    // Draws the rows kept now in a quieter colour than the rows appended after: rows from
    // before, such as those read back from a file, stand apart from the new ones.
    void MarkEarlierRows();
    // How many of the rows kept, counted from the first, are drawn that way.
    int32 CountEarlierRows() const;
    // The rows shown now (those the filter lets through, or every row kept), to be read on any
    // thread; taking it copies no row.
    ListSnapshot ShownRows() const;
    // Every row kept, whatever the filter shows; taking it copies no row.
    ListSnapshot KeptRows() const;

    // Shows only the rows that hold `text` in one of their cells, letters compared without
    // case; null or "" shows every row. Returns at once: the rows are searched on threads of
    // the list's own, and until the search is done the list shows what it showed before.
    // Rows appended from now on are shown when they hold the text. The rows kept never change.
    void SetFilter(const char* text);
    // Words of the filter's text that match one field exactly, all of them and the rest of the
    // text together: "key:VALUE" lets through the rows where one of `columns` holds VALUE as its
    // whole text, as the number before its label ("80" of "80 (http)") or as that label, or has
    // it as its note; letters compared without case. Filters set from now on follow them.
    void AddFilterField(const char* key, const std::vector<int32>& columns);
    // The word alone lets through the rows whose `column` holds exactly `text`.
    void AddFilterWord(const char* word, int32 column, const char* text);
    // The word alone lets through the rows that have any of `mask`'s bits among their marks
    // (AddItem).
    void AddFilterMark(const char* word, uint8 mask);
    // "key:N" lets through the rows whose marks under `mask`, read as a number, are N or more.
    void AddFilterLevel(const char* key, uint8 mask);
    // "key:VALUE" lets through the rows whose `column` holds a number in the span that `read`
    // makes of VALUE, from its start up to its end: `number` reads the cell (false for none).
    // A VALUE that `read` refuses is text to find. Both are called on the search's threads.
    void AddFilterSpan(const char* key, int32 column,
                       std::function<bool(std::string_view value, int64* from, int64* to)> read,
                       std::function<bool(std::string_view cell, int64* number)> number);
    // Filters (texts as SetFilter takes them) that every row appended from now on is tried
    // against, whatever the list shows; "" never matches.
    void SetWatchedFilters(const std::vector<std::string>& texts);
    // A bit for each watched filter, in their order (the first 32), that the row last appended
    // matched.
    uint32 WatchedFiltersMatched() const;
    // The rows that one of these filters lets through are drawn on a quiet tint of its colour,
    // the first filter that matches giving it; "" matches no row. Filters set from now on
    // follow the syntax and notes as they are then.
    void SetRowTints(const std::vector<std::pair<std::string, rgb_color>>& tints);
    // Notes shown after the texts of the cells in `columns` ("192.0.2.7 (host.example)"), by
    // a cell's full text; filters set from now on find them too. What ItemAt gives stays
    // without them. No notes remove those shown.
    void SetCellNotes(const std::vector<int32>& columns,
                      const std::vector<std::pair<std::string, std::string>>& notes);
    // The text last given to SetFilter; "" for none.
    const char* Filter() const;
    // True from SetFilter until the rows shown follow it.
    bool IsFilterPending() const;
    // The rows shown: those that the filter lets through, or every row kept without one.
    int32 CountShownItems() const;
    // Posts a copy of `message` to `target` each time the rows shown have come to follow the
    // filter set (a null message posts nothing). The list owns the message.
    void SetFilterMessage(BMessage* message, const BMessenger& target);
    // The height of every row in pixels.
    float ItemHeight() const;
    // The narrowest column width (as CLVColumn::Width counts it) at which a cell of this list
    // shows the text whole, in the list's font and margins.
    float ColumnWidthFor(const char* text) const;

    CLVContainerView* ContainerView() const;

private:
    friend class CLVColumn;
    friend class CLVContainerView;

    std::function<void(int32)> _Notifier(const BMessage* message, const char* field) const;
    size_t _CopyOldest(const BPrivate::ListData& state, size_t rows);
    void _TellLetGo(size_t rows);
    float _ColumnWidth(int32 index) const;
    void _SetColumnWidth(int32 index, float width);

    std::shared_ptr<BPrivate::ListState> fState;
    std::vector<CLVColumn*> fColumns;
    CLVContainerView* fContainer;
    // The list's thread only: the rows' compact form is made here, and the search for the
    // filter runs from here.
    std::vector<uint8> fRecord;
    std::unique_ptr<BPrivate::ListFind> fFind;
    std::string fFilterText;
    std::unique_ptr<BPrivate::FilterSyntax> fSyntax;
    Watcher* fWatcher;
    // The texts of the rows about to be let go, copied out while the lock is held.
    std::vector<std::string> fGoing;
    std::vector<int32> fGoingCells;
    std::shared_ptr<const BPrivate::CellNotes> fNotes;
    std::vector<std::shared_ptr<const BPrivate::RowFilter>> fWatched;
    uint32 fWatchedMatched;
    std::vector<std::pair<std::string, rgb_color>> fTintTexts;
    // What ItemAt gives.
    mutable std::unique_ptr<CLVEasyItem> fItem;
};

#endif // COLUMN_LIST_VIEW_H
