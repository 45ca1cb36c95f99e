/*
 * Puts a list of rows on screen while its owner works from the window's thread. Rows, columns,
 * selection and filter live in one shared ListState: setters change it through Mutate(), getters
 * look at it through Read(), and RequestUpdate() lets the widget catch up on the display thread.
 * Qt objects, and the callbacks for what the user does, are handled inside RunOnDisplay(). Slow or
 * outside work, such as encoding a row, matching it, searching and telling the watcher, is done
 * between the locked blocks, so texts the watcher needs are copied out first. A row is named by a
 * serial in the state and by an index in the calls; the difference is the serial of the first row
 * kept.
 */
#include "ColumnListView.h"

#include <QApplication>
#include <QFont>
#include <QFontDatabase>

#include <algorithm>
#include <atomic>

#include <DisplayThread.h>
#include <Message.h>
#include <Messenger.h>
#include <Window.h>

#include "CLVColumn.h"
#include "CLVContainerView.h"
#include "CLVEasyItem.h"
#include "ListArea.h"
#include "ListFind.h"
#include "ListState.h"
#include "RowFilter.h"
#include "RowRecord.h"

namespace {

constexpr float kScrollBarSize = 14;

// Atomic because lists are made on the threads of their windows. A list reads it once, in its
// constructor, so a later change leaves existing lists alone.
std::atomic<int64> gDefaultMaxItems = 0;

// Only the font's role counts, not its other properties; null is taken as the plain role. It asks
// QApplication and QFontDatabase, so it is called inside RunOnDisplay().
QFont QtFont(const BFont* font)
{
    BFont::Role role = font != nullptr ? font->FontRole() : BFont::kPlain;
    if (role == BFont::kFixed)
        return QFontDatabase::systemFont(QFontDatabase::FixedFont);
    QFont qtFont = QApplication::font();
    if (role == BFont::kBold)
        qtFont.setBold(true);
    return qtFont;
}

} // namespace

ColumnListView::ColumnListView(BRect frame, CLVContainerView** containerView, const char* name,
                               uint32 resizingMode, uint32 flags, list_view_type, bool,
                               bool horizontal, bool vertical, bool, border_style,
                               const BFont* labelFont)
    : BView(BRect(0, 0, frame.Width(), frame.Height()), name, B_FOLLOW_ALL_SIDES, flags),
      fState(std::make_shared<BPrivate::ListState>()), fContainer(nullptr),
      fFind(std::make_unique<BPrivate::ListFind>()),
      fSyntax(std::make_unique<BPrivate::FilterSyntax>()), fWatcher(nullptr), fWatchedMatched(0),
      fItem(std::make_unique<CLVEasyItem>())
{
    fState->Mutate()->fMaxRows = gDefaultMaxItems;
    // The caller's frame is the list itself; the container grows to the right and downwards by the
    // bars asked for, so the rows keep the size the caller gave.
    BRect containerFrame = frame;
    if (vertical)
        containerFrame.right += kScrollBarSize;
    if (horizontal)
        containerFrame.bottom += kScrollBarSize;

    BPrivate::ListArea* widget = nullptr;
    // The lambda writes to local variables by reference, which works because RunOnDisplay()
    // returns only once it has run. The widget must exist before the container, which receives it
    // below.
    BPrivate::RunOnDisplay([&] {
        QFont font = QtFont(labelFont);
        float headerHeight = BPrivate::ListArea::HeaderHeightFor(font);
        {
            auto state = fState->Mutate();
            state->fRowHeight = BPrivate::ListArea::RowHeightFor(font);
            state->fHeaderHeight = headerHeight;
            // Until the widget is laid out on screen, the row area is the frame below the
            // header.
            state->fViewWidth = std::max(0.0f, frame.Width() + 1);
            // A BRect covers one pixel more than its Height(): with a Height() of 299 and a header
            // of 20 pixels, the rows get 299 + 1 - 20 = 280. A frame lower than the header gives 0
            // rather than a negative height.
            state->fViewHeight = std::max(0.0f, frame.Height() + 1 - headerHeight);
            // Run in the same locked block as the sizes, so that the scroll ranges are already
            // right when the constructor returns.
            state->UpdateRanges();
        }
        widget = new BPrivate::ListArea(fState, font, horizontal, vertical);
        widget->resize(static_cast<int>(containerFrame.Width()) + 1,
                       static_cast<int>(containerFrame.Height()) + 1);
    });

    // The list keeps B_NAVIGABLE and the container loses it, so the pair is a single stop for
    // keyboard navigation.
    fContainer = new CLVContainerView(containerFrame, this, resizingMode, flags & ~B_NAVIGABLE,
                                      horizontal, vertical, fState, widget);
    fContainer->AddChild(this);
    if (containerView != nullptr)
        *containerView = fContainer;
}

ColumnListView::~ColumnListView()
{
    // The container deletes its list, so it must forget this one before the rest is torn down.
    if (fContainer != nullptr)
        fContainer->fList = nullptr;

    // The generation is raised before the wait so that a running search can tell it is out of
    // date. Only after Wait() are the rows cleared, and no lock is held while waiting.
    fState->fFilterGeneration++;
    fFind->Wait();
    BPrivate::ListState::Released released;
    fState->Mutate()->Clear(&released);
    BPrivate::RequestUpdate(fState);
    // The watcher is called even here, so it must outlive the list or be taken off first with
    // SetWatcher(nullptr).
    if (fWatcher != nullptr)
        fWatcher->RowsCleared();
    for (CLVColumn* column : fColumns)
        delete column;
}

bool ColumnListView::AddColumn(CLVColumn* column)
{
    // On false nothing was taken over, and the caller still owns the column.
    if (column == nullptr || column->Parent() != nullptr)
        return false;
    // The index is the column's place both in fColumns and in the state's fColumns. The two
    // vectors grow together and nothing here removes a column, so the index stays good for the
    // list's life. On screen the new column starts out rightmost.
    int32 index = static_cast<int32>(fColumns.size());
    {
        auto state = fState->Mutate();
        state->fColumns.push_back(
            {column->GetLabel(), column->Width(), column->MinWidth(), column->Flags()});
        state->fOrder.push_back(index);
        state->UpdateRanges();
    }
    fColumns.push_back(column);
    column->_SetParent(this, index);
    BPrivate::RequestUpdate(fState);
    return true;
}

int32 ColumnListView::CountColumns() const
{
    return static_cast<int32>(fColumns.size());
}

CLVColumn* ColumnListView::ColumnAt(int32 index) const
{
    if (index < 0 || index >= CountColumns())
        return nullptr;
    return fColumns[index];
}

void ColumnListView::SetDisplayOrder(const int32* order)
{
    if (order == nullptr)
        return;
    // Reads as many entries as there are columns, so the array must hold at least CountColumns()
    // of them.
    std::vector<int32> newOrder(order, order + fColumns.size());
    std::vector<int32> sorted = newOrder;
    std::sort(sorted.begin(), sorted.end());
    // Once sorted, a permutation reads 0, 1, 2 and so on. {2, 0, 1} passes; {0, 0, 2} has 0 at
    // place 1 and is dropped, leaving the old order in force.
    for (size_t i = 0; i < sorted.size(); i++) {
        if (sorted[i] != static_cast<int32>(i))
            return;
    }
    fState->Mutate()->fOrder = newOrder;
    BPrivate::RequestUpdate(fState);
}

void ColumnListView::GetDisplayOrder(int32* order) const
{
    if (order == nullptr)
        return;
    // The caller's array needs room for CountColumns() entries, as nothing here limits the copy to
    // its size.
    auto state = fState->Read();
    std::copy(state->fOrder.begin(), state->fOrder.end(), order);
}

void ColumnListView::SetColumnsChangedMessage(const BMessage* message)
{
    std::function<void()> notify;
    // The target window is fixed at this moment. Without a window the callback stays empty, just
    // as for a null message, and a later attachment does not bring it to life.
    if (message != nullptr && Window() != nullptr) {
        const BMessenger target(Window());
        const BMessage copy(*message);
        notify = [target, copy] {
            BMessage posted(copy);
            target.SendMessage(&posted);
        };
    }
    // The callback is replaced on the display thread, where the user's actions on the header are
    // handled.
    BPrivate::RunOnDisplay([&] { fState->Mutate()->fUserChangedColumns = std::move(notify); });
}

void ColumnListView::SetRowMenuMessage(const BMessage* message)
{
    std::function<void(int32, int32, int, int)> notify;
    if (message != nullptr && Window() != nullptr) {
        const BMessenger target(Window());
        const BMessage copy(*message);
        notify = [target, copy](int32 row, int32 column, int x, int y) {
            // A fresh copy for each press: adding "row" to the same BMessage again would append a
            // second value under that name instead of replacing the first.
            BMessage posted(copy);
            posted.AddInt32("row", row);
            posted.AddInt32("column", column);
            posted.AddInt32("x", x);
            posted.AddInt32("y", y);
            target.SendMessage(&posted);
        };
    }
    BPrivate::RunOnDisplay([&] { fState->Mutate()->fRowMenuRequested = std::move(notify); });
}

// What posts a copy of `message` to the list's window with `field` (int32) added; nothing for
// no message or no window.
std::function<void(int32)> ColumnListView::_Notifier(const BMessage* message,
                                                     const char* field) const
{
    if (message == nullptr || Window() == nullptr)
        return {};
    const BMessenger target(Window());
    const BMessage copy(*message);
    // The callback outlives this call, so it holds its own copy of the name and not the caller's
    // pointer.
    const std::string name = field;
    return [target, copy, name](int32 value) {
        BMessage posted(copy);
        posted.AddInt32(name.c_str(), value);
        target.SendMessage(&posted);
    };
}

void ColumnListView::SetRowPressMessage(const BMessage* message)
{
    std::function<void(int32)> notify = _Notifier(message, "row");
    BPrivate::RunOnDisplay([&] { fState->Mutate()->fRowPressed = std::move(notify); });
}

void ColumnListView::SetInvocationMessage(const BMessage* message)
{
    std::function<void(int32)> notify = _Notifier(message, "row");
    BPrivate::RunOnDisplay([&] { fState->Mutate()->fRowInvoked = std::move(notify); });
}

void ColumnListView::SetSortMessage(const BMessage* message)
{
    std::function<void(int32)> notify = _Notifier(message, "column");
    BPrivate::RunOnDisplay([&] { fState->Mutate()->fHeaderPressed = std::move(notify); });
    // Whether headers can be clicked depends on this callback, so the header has to be brought up
    // to date too.
    BPrivate::RequestUpdate(fState);
}

void ColumnListView::SetSortMark(int32 column, bool ascending)
{
    {
        auto state = fState->Mutate();
        // An owner may set the same mark after every sort; nothing is redrawn when it has not
        // changed.
        if (state->fSortColumn == column && state->fSortAscending == ascending)
            return;
        state->fSortColumn = column;
        state->fSortAscending = ascending;
    }
    BPrivate::RequestUpdate(fState);
}

void ColumnListView::ReplaceItems(const std::vector<CLVListItem*>& items, int32 selected)
{
    // Read before MakeEmpty(), since emptying and refilling the list can move the scroll position.
    const double scrolled = fState->Read()->fVertical.fValue;
    MakeEmpty();
    for (CLVListItem* item : items)
        AddItem(item);
    {
        auto state = fState->Mutate();
        // If the new rows make a shorter list, the old position may lie past its end: 900 with a
        // new maximum of 400 becomes 400.
        state->fVertical.fValue =
            std::clamp(scrolled, state->fVertical.fMin, state->fVertical.fMax);
        if (selected >= 0 && static_cast<size_t>(selected) < state->fRows.Count()) {
            // The selection is held by serial, so it stays on its row when older rows go and the
            // indexes shift. With a first serial of 500, index 3 is serial 503.
            const uint64 serial = state->fRows.FirstSerial() + static_cast<uint64>(selected);
            state->fSelection = static_cast<int64>(serial);
            state->fSelected = {serial};
        }
    }
    BPrivate::RequestUpdate(fState);
}

// Encodes and matches the row without the lock, appends it under the lock, then tells the watcher
// with the lock released again. The item is deleted on return, so the caller must not touch it
// afterwards; a null item changes nothing.
bool ColumnListView::AddItem(CLVListItem* item, uint8 marks)
{
    if (item == nullptr)
        return false;
    // One buffer serves every row, so appending seldom has to allocate. What it holds is good only
    // until the next AddItem().
    fRecord.clear();
    BPrivate::LabelTable* labels;
    std::shared_ptr<const BPrivate::RowFilter> filter;
    {
        auto state = fState->Mutate();
        labels = &state->fRows.Labels();
        filter = state->fFilter;
    }
    // The labels are written only on this thread.
    BPrivate::RowRecord::Encode(item, *labels, fRecord, marks);
    // Kept until a watcher has its texts, which the record gives back exactly as they were.
    const std::unique_ptr<CLVListItem> encoded(item);
    const BPrivate::RowRecord record(fRecord.data(), labels);
    // Tried against the filter set now, not the one whose rows are shown, so a row that arrives
    // during a search is judged by the new filter.
    const bool matches = filter != nullptr && filter->Matches(record);
    fWatchedMatched = 0;
    // Bit i stands for filter i, and the limit of 32 keeps the shift within the mask. If filters 0
    // and 2 match, the result is 5.
    for (size_t index = 0; index < fWatched.size() && index < 32; index++) {
        if (fWatched[index] != nullptr && fWatched[index]->Matches(record))
            fWatchedMatched |= 1u << index;
    }

    // Declared outside the locked block so that the memory of the rows let go is freed after the
    // lock is released.
    BPrivate::ListState::Released released;
    size_t going = 0;
    {
        auto state = fState->Mutate();
        // Append() lets the oldest rows go, so their texts are copied just before it, in the same
        // locked block. With a limit of 100 and 100 rows kept, 100 + 1 - 100 = 1 row is copied.
        // Without a watcher the copy is skipped.
        if (fWatcher != nullptr && state->fMaxRows > 0 &&
            state->fRows.Count() >= static_cast<size_t>(state->fMaxRows))
            going = _CopyOldest(*state, state->fRows.Count() + 1 - state->fMaxRows);
        state->Append(fRecord.data(), fRecord.size(), matches, &released);
    }
    BPrivate::RequestUpdate(fState);
    if (fWatcher != nullptr) {
        std::string_view cells[CLVEasyItem::kMaxColumns];
        // A row of another kind has no texts to report, so the watcher hears of it with a count of
        // 0.
        const auto* easy = dynamic_cast<const CLVEasyItem*>(item);
        const int32 count =
            easy != nullptr ? BPrivate::RowRecord(fRecord.data(), labels).CountColumns() : 0;
        for (int32 column = 0; column < count; column++) {
            const char* text = easy->GetColumnContentText(column);
            cells[column] = text != nullptr ? std::string_view(text) : std::string_view();
        }
        // The new row is reported before the rows it pushed out. The cells point into the item,
        // which lives until this method returns.
        fWatcher->RowAdded(cells, count);
        _TellLetGo(going);
    }
    return true;
}

void ColumnListView::SetWatcher(Watcher* watcher)
{
    // Rows already in the list are not reported to a new watcher; it hears only of later changes.
    fWatcher = watcher;
}

// With the lock held: the texts of the oldest `rows` rows into fGoing, kMaxColumns places a
// row (the strings keep their memory from row to row); returns how many rows.
size_t ColumnListView::_CopyOldest(const BPrivate::ListData& state, size_t rows)
{
    rows = std::min(rows, state.fRows.Count());
    // The buffers grow but never shrink. Row r, column c sits at r * kMaxColumns + c, so with 16
    // columns row 2, column 3 is entry 35.
    if (fGoing.size() < rows * CLVEasyItem::kMaxColumns) {
        fGoing.resize(rows * CLVEasyItem::kMaxColumns);
        fGoingCells.resize(rows);
    }
    char buffers[CLVEasyItem::kMaxColumns * BPrivate::RowRecord::kBufferSize];
    std::string_view cells[CLVEasyItem::kMaxColumns];
    for (size_t row = 0; row < rows; row++) {
        // The views in `cells` may point into `buffers`, which the next row overwrites, so each
        // text is copied into fGoing before the loop goes on.
        fGoingCells[row] = state.fRows.At(row).Texts(cells, buffers);
        for (int32 column = 0; column < fGoingCells[row]; column++)
            fGoing[row * CLVEasyItem::kMaxColumns + column].assign(cells[column]);
    }
    return rows;
}

// Reports from the copies made by _CopyOldest(), since the rows themselves have left the list by
// now. It runs without the lock and needs a watcher; nothing may refill fGoing between the two
// calls.
void ColumnListView::_TellLetGo(size_t rows)
{
    std::string_view cells[CLVEasyItem::kMaxColumns];
    for (size_t row = 0; row < rows; row++) {
        for (int32 column = 0; column < fGoingCells[row]; column++)
            cells[column] = fGoing[row * CLVEasyItem::kMaxColumns + column];
        fWatcher->RowLetGo(cells, fGoingCells[row]);
    }
}

void ColumnListView::MakeEmpty()
{
    BPrivate::ListState::Released released;
    fState->Mutate()->Clear(&released);
    BPrivate::RequestUpdate(fState);
    if (fWatcher != nullptr)
        fWatcher->RowsCleared();
    // The rows' blocks go back to the system as `released` goes, outside the lock, unless a
    // search still reads them.
}

int32 ColumnListView::CountItems() const
{
    return static_cast<int32>(fState->Read()->fRows.Count());
}

CLVListItem* ColumnListView::ItemAt(int32 index) const
{
    auto state = fState->Read();
    if (index < 0 || static_cast<size_t>(index) >= state->fRows.Count())
        return nullptr;
    BPrivate::RowRecord row = state->fRows.At(static_cast<size_t>(index));
    // The same item is reused for every call, so without this a row with fewer columns would still
    // show cells of the row asked for before it.
    fItem->_ClearColumns();
    char buffer[BPrivate::RowRecord::kBufferSize];
    for (int32 column = 0; column < row.CountColumns(); column++) {
        // The record gives a view that need not end in a NUL byte, while SetColumnContent() takes
        // a C string; hence the copy.
        std::string text(row.Text(column, buffer));
        fItem->SetColumnContent(column, text.c_str(), row.Truncates(column),
                                row.RightJustified(column));
    }
    return fItem.get();
}

int32 ColumnListView::CurrentSelection(int32 index) const
{
    auto state = fState->Read();
    if (index < 0 || static_cast<size_t>(index) >= state->fSelected.size())
        return -1;
    auto selected = state->fSelected.begin();
    std::advance(selected, index);
    // Turns the serial back into an index: serial 503 with a first serial of 500 is row 3.
    return static_cast<int32>(*selected - state->fRows.FirstSerial());
}

void ColumnListView::SetMaxItems(int64 count)
{
    // A negative count becomes 0, which means no limit.
    count = std::max<int64>(0, count);
    // A watcher is told of the rows let go a bounded number at a time.
    for (;;) {
        BPrivate::ListState::Released released;
        size_t going = 0;
        {
            auto state = fState->Mutate();
            const size_t kept = state->fRows.Count();
            if (fWatcher != nullptr && count > 0 && kept > static_cast<size_t>(count)) {
                // Lowers the limit in steps, so that neither the copy nor the time under the lock
                // grows with the number of rows. From 5,000 rows to 2,000, the rounds let go
                // 1,024, 1,024 and 952 rows, with limits of 3,976, 2,952 and 2,000. A last round
                // finds nothing to copy, sets the limit itself and ends the loop.
                going = _CopyOldest(*state, std::min<size_t>(1024, kept - count));
                state->fMaxRows = static_cast<int64>(kept - going);
            } else {
                state->fMaxRows = count;
            }
            state->Trim(&released);
            state->UpdateRanges();
        }
        if (going == 0)
            break;
        // Told between two rounds, with the lock released, and before the next round overwrites
        // fGoing.
        _TellLetGo(going);
    }
    BPrivate::RequestUpdate(fState);
}

int64 ColumnListView::MaxItems() const
{
    return fState->Read()->fMaxRows;
}

void ColumnListView::MarkEarlierRows()
{
    {
        auto state = fState->Mutate();
        // Stores the serial that follows the last row, so rows below it count as earlier and rows
        // appended later do not. A second call moves the boundary up to the rows kept then.
        state->fEarlierEnd = state->fRows.EndSerial();
    }
    BPrivate::RequestUpdate(fState);
}

int32 ColumnListView::CountEarlierRows() const
{
    auto state = fState->Read();
    const uint64 first = state->fRows.FirstSerial();
    // Serials are unsigned, so they are compared before subtracting. With the boundary at 120 and
    // a first serial of 100, 20 rows are earlier; once the first serial is 150, none are.
    return static_cast<int32>(
        state->fEarlierEnd > first
            ? std::min<uint64>(state->fEarlierEnd - first, state->fRows.Count())
            : 0);
}

ListSnapshot ColumnListView::ShownRows() const
{
    auto state = fState->Read();
    std::vector<uint64> serials;
    // Asks for the filter whose result is on screen, not the one last set, so during a search this
    // still gives the rows the user sees. Without such a filter the serials stay empty and `all`
    // stands for every row.
    const bool all = state->fShownFilter == nullptr;
    if (!all)
        serials.assign(state->fShown.begin(), state->fShown.end());
    return ListSnapshot(fState, state->fRows.Take(), std::move(serials), all);
}

ListSnapshot ColumnListView::KeptRows() const
{
    return ListSnapshot(fState, fState->Read()->fRows.Take(), {}, true);
}

void ColumnListView::SetDefaultMaxItems(int64 count)
{
    gDefaultMaxItems = std::max<int64>(0, count);
}

int64 ColumnListView::CountItemsLetGo() const
{
    return static_cast<int64>(fState->Read()->fLetGo);
}

void ColumnListView::SetCountedColumn(int32 column)
{
    fState->Mutate()->SetCountedColumn(column);
}

int64 ColumnListView::CountItemsWith(const char* text) const
{
    return static_cast<int64>(fState->Read()->CountWith(text != nullptr ? text : ""));
}

// Clearing the filter takes effect before this returns; a new filter only starts a search, and its
// rows are shown later. Both paths first end the search for the previous filter.
void ColumnListView::SetFilter(const char* text)
{
    fFilterText = text != nullptr ? text : "";
    std::shared_ptr<const BPrivate::RowFilter> filter;
    if (!fFilterText.empty())
        filter = std::make_shared<BPrivate::RowFilter>(fFilterText, *fSyntax, fNotes);

    // Raised before the wait, so that the old search can notice it has been replaced. The new
    // search carries this number, and the wait happens without the lock.
    const uint64 generation = ++fState->fFilterGeneration;
    fFind->Wait();
    BPrivate::RowStore::Snapshot snapshot;
    std::unique_ptr<BMessage> message;
    BMessenger target;
    {
        auto state = fState->Mutate();
        state->fFilter = filter;
        state->fFilterText = fFilterText;
        state->fPendingMatches.clear();
        if (filter != nullptr) {
            state->fFilterPending = true;
            // Taken in the same locked block that sets fFilter: a row is either in the snapshot
            // and searched, or appended later and matched by AddItem(), so none is missed.
            snapshot = state->fRows.Take();
        } else {
            state->ShowFound({});
            // No search runs on this path, so the message is posted from here. It is copied under
            // the lock and sent after it, because SetFilterMessage() may replace the original.
            if (state->fFilterMessage != nullptr)
                message = std::make_unique<BMessage>(*state->fFilterMessage);
            target = state->fFilterTarget;
        }
    }
    if (filter != nullptr) {
        fFind->Start(fState, filter, std::move(snapshot), generation);
        return;
    }
    BPrivate::RequestUpdate(fState);
    if (message != nullptr)
        target.SendMessage(message.get(), static_cast<BHandler*>(nullptr), 0);
}

void ColumnListView::AddFilterField(const char* key, const std::vector<int32>& columns)
{
    // This and the other AddFilter calls only extend the syntax; they do not rebuild filters,
    // tints or watched filters that already exist.
    if (key != nullptr)
        fSyntax->fFields.push_back({key, columns});
}

void ColumnListView::AddFilterWord(const char* word, int32 column, const char* text)
{
    if (word != nullptr && text != nullptr)
        fSyntax->fWords.push_back({word, column, text});
}

void ColumnListView::AddFilterMark(const char* word, uint8 mask)
{
    if (word != nullptr)
        fSyntax->fMarks.push_back({word, mask});
}

void ColumnListView::AddFilterLevel(const char* key, uint8 mask)
{
    if (key != nullptr)
        fSyntax->fLevels.push_back({key, mask});
}

void ColumnListView::AddFilterSpan(
    const char* key, int32 column,
    std::function<bool(std::string_view value, int64* from, int64* to)> read,
    std::function<bool(std::string_view cell, int64* number)> number)
{
    // Both functions are required, because calling an empty std::function throws.
    if (key != nullptr && read && number)
        fSyntax->fSpans.push_back({key, column, std::move(read), std::move(number)});
}

void ColumnListView::SetWatchedFilters(const std::vector<std::string>& texts)
{
    fWatched.clear();
    for (const std::string& text : texts)
        fWatched.push_back(text.empty() ? nullptr
                                        : std::make_shared<BPrivate::RowFilter>(text, *fSyntax));
}

uint32 ColumnListView::WatchedFiltersMatched() const
{
    return fWatchedMatched;
}

void ColumnListView::SetRowTints(const std::vector<std::pair<std::string, rgb_color>>& tints)
{
    // The texts are kept because the filters made from them hold the notes of that moment;
    // SetCellNotes() makes them again from here.
    fTintTexts = tints;
    std::vector<BPrivate::ListData::Tint> made;
    for (const auto& [text, color] : tints) {
        if (!text.empty())
            made.push_back({std::make_shared<BPrivate::RowFilter>(text, *fSyntax, fNotes), color});
    }
    fState->Mutate()->fTints = std::move(made);
    BPrivate::RequestUpdate(fState);
}

void ColumnListView::SetCellNotes(const std::vector<int32>& columns,
                                  const std::vector<std::pair<std::string, std::string>>& notes)
{
    std::shared_ptr<BPrivate::CellNotes> made;
    if (!notes.empty()) {
        made = std::make_shared<BPrivate::CellNotes>();
        for (int32 column : columns) {
            // The columns become bits of a 32-bit mask, so others are left out: columns 1 and 3
            // give 2 + 8 = 10.
            if (column >= 0 && column < 32)
                made->fColumns |= 1u << column;
        }
        made->fNotes.insert(notes.begin(), notes.end());
    }
    // Set before SetRowTints() runs below, which builds its filters with fNotes.
    fNotes = made;
    fState->Mutate()->fNotes = std::move(made);
    // Remakes the tints so that they find the new notes. A copy is passed because SetRowTints()
    // assigns its argument to fTintTexts. The filter set with SetFilter() is not remade.
    if (!fTintTexts.empty())
        SetRowTints(std::vector<std::pair<std::string, rgb_color>>(fTintTexts));
    BPrivate::RequestUpdate(fState);
}

const char* ColumnListView::Filter() const
{
    // The pointer is good until the next SetFilter() or the end of the list. The text changes at
    // once, even while the rows shown still follow the previous filter.
    return fFilterText.c_str();
}

bool ColumnListView::IsFilterPending() const
{
    return fState->Read()->fFilterPending;
}

int32 ColumnListView::CountShownItems() const
{
    return static_cast<int32>(fState->Read()->CountShown());
}

void ColumnListView::SetFilterMessage(BMessage* message, const BMessenger& target)
{
    auto state = fState->Mutate();
    // Deletes the message set before. Message and target change under one lock, so a reader never
    // gets the new one with the old other.
    state->fFilterMessage.reset(message);
    state->fFilterTarget = target;
}

float ColumnListView::ItemHeight() const
{
    return fState->Read()->fRowHeight;
}

float ColumnListView::ColumnWidthFor(const char* text) const
{
    int width = 0;
    BPrivate::RunOnDisplay([&] {
        QWidget* widget = fContainer != nullptr ? fContainer->_NativeWidget() : nullptr;
        const QFont font = widget != nullptr ? widget->font() : QApplication::font();
        width =
            BPrivate::ListArea::CellWidthFor(font, QString::fromUtf8(text != nullptr ? text : ""));
    });
    // A column covers one pixel more than its width says, so a cell that needs 61 pixels fits a
    // width of 60.
    return static_cast<float>(width - 1);
}

CLVContainerView* ColumnListView::ContainerView() const
{
    return fContainer;
}

float ColumnListView::_ColumnWidth(int32 index) const
{
    // The index is not checked; it must be one that AddColumn() handed to the column.
    return fState->Read()->fColumns[index].fWidth;
}

void ColumnListView::_SetColumnWidth(int32 index, float width)
{
    {
        auto state = fState->Mutate();
        state->fColumns[index].fWidth = width;
        // The total width of the columns has changed, so the scroll ranges are worked out again
        // under the same lock. The width is stored as given; no minimum is applied here.
        state->UpdateRanges();
    }
    BPrivate::RequestUpdate(fState);
}
