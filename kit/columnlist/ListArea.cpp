/*
 * Draws a scrolling list with a header from a ListState, and writes the user's scrolling, clicks,
 * keys and column changes back into that state. A change elsewhere goes through RequestUpdate to
 * the display thread, where ScheduleSync decides when SyncFromState may run; that copies the state
 * to the header and scroll bars and asks for a paint. Painting copies the rows in view under the
 * state's lock and draws them once it is released. Input handlers likewise change the state under
 * the lock and call the program's handlers after it. fSyncing marks changes the list makes to its
 * own header and bars, so that their signals are not taken for the user's.
 */
#include "ListArea.h"

#include <QApplication>
#include <QFontMetrics>
#include <QHeaderView>
#include <QKeyEvent>
#include <QMouseEvent>
#include <QPaintEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionHeader>

#include <algorithm>
#include <climits>
#include <cmath>

#include <DisplayThread.h>
#include <InterfacePrivate.h>

#include "CLVColumn.h"
#include "CLVEasyItem.h"
#include "ListHeader.h"
#include "ListState.h"
#include "RowRecord.h"
#include "ShortenText.h"
#include "ThinScrollBar.h"

namespace BPrivate {

namespace {

// A quiet tint of `color` over the list's ground: light enough behind dark text, dark enough
// behind light text, since a dark theme's ground takes a little more of the colour to show it.
QColor Tinted(const QColor& ground, rgb_color color)
{
    const double share = ground.lightnessF() > 0.5 ? 0.22 : 0.30;
    auto mix = [share](int from, int to) {
        // The result lies between two channel values, so adding 0.5 before the cast rounds to the
        // nearest: from 255 to 0 at a share of 0.22 is 198.9, which gives 199 where the cast alone
        // would give 198.
        return static_cast<int>(from + (to - from) * share + 0.5);
    };
    return QColor(mix(ground.red(), color.red), mix(ground.green(), color.green),
                  mix(ground.blue(), color.blue));
}

// A cell's text, and its note after it when it has one.
QString WithNote(const CellNotes* notes, std::string_view text, int32 column)
{
    // The size is passed along because a string_view need not end in a zero byte.
    QString shown = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
    // Notes are looked up by the cell's own bytes and its column, so this uses `text` and not the
    // converted string. An empty cell gets no note.
    const std::string* note =
        notes != nullptr && !text.empty() ? notes->Find(column, text) : nullptr;
    // A cell "443" with the note "https" reads "443 (https)".
    if (note != nullptr)
        shown += QStringLiteral(" (") + QString::fromStdString(*note) + QLatin1Char(')');
    return shown;
}

// A scroll position as Qt's scroll bars take it: whole pixels within int's range.
int ToPixels(double value)
{
    // std::clamp hands a NaN back unchanged, and casting that to int is undefined.
    if (std::isnan(value))
        return 0;
    // Clamping in double, which holds both int limits exactly, keeps the cast in range. The
    // fraction is dropped: 12.9 becomes 12.
    return static_cast<int>(std::clamp<double>(value, INT_MIN, INT_MAX));
}

// Added to the font's height to make a row: 16 pixels of text give a row of 20, and text centred
// in it has 2 pixels above and 2 below.
constexpr int kRowMargin = 4;
// Room beside a cell text: the row highlight shows at the left, the next column at the right.
constexpr int kCellLeftMargin = 2;
constexpr int kCellRightMargin = 1;
// Rows that stream in are drawn at most 30 times a second, each time with every row that came
// meanwhile: more would cost a window in view a dozen times what the rows themselves cost, for
// motion nobody reads. A row that comes alone is drawn at once, and what the user does (scrolling,
// a click, a key) is drawn as it happens.
constexpr int kFrameMilliseconds = 33;

} // namespace

// Asks the list to show the state's latest contents. The closure holds its own shared_ptr, so the
// state lives until the posted call has run, even if the caller drops it.
void RequestUpdate(const std::shared_ptr<ListState>& state)
{
    // Test and set are one atomic step, so of several threads that ask at once just one posts.
    if (state->fUpdatePending.exchange(true))
        return;
    // The request stays pending until the list has synced (at the next frame, or once an
    // unseen list is seen again), so that a stream of rows posts to the display thread at most
    // once a frame, and not at all while nobody sees the list.
    PostToDisplay([state] {
        // Without an application (the program is ending) this runs at once, on the main thread.
        // The widget is made and goes on this thread, so it outlives the lock here.
        ListArea* widget = state->Read()->fWidget;
        // No sync will follow to clear the flag, so it is cleared here; left set, it would make
        // later requests return at the top.
        if (QCoreApplication::instance() == nullptr || widget == nullptr) {
            state->fUpdatePending = false;
            return;
        }
        // The lock taken by Read() above ended with that statement. ScheduleSync may sync at once,
        // and that reads the state again.
        widget->ScheduleSync();
    });
}

// Builds the bars, the header and the timer first and enters itself in the state last, since a
// sync uses all of them. The first sync then fills in columns, widths and scroll ranges.
ListArea::ListArea(std::shared_ptr<ListState> state, const QFont& font, bool horizontal,
                   bool vertical, QWidget* parent)
    : QAbstractScrollArea(parent), fState(std::move(state)), fHeader(nullptr),
      fHeaderHeight(HeaderHeightFor(font)), fSyncing(false)
{
    setFont(font);
    setFrameShape(QFrame::NoFrame);
    setVerticalScrollBar(new ThinScrollBar(Qt::Vertical));
    setHorizontalScrollBar(new ThinScrollBar(Qt::Horizontal));
    setVerticalScrollBarPolicy(vertical ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(horizontal ? Qt::ScrollBarAlwaysOn : Qt::ScrollBarAlwaysOff);
    // The bars are always shown or never, so a new range has nothing to show or hide; yet the
    // scroll area lays out its children again for it, raising each bar's holder in turn, which
    // draws both bars again at every frame of a list that grows.
    for (QScrollBar* bar : {verticalScrollBar(), horizontalScrollBar()})
        disconnect(bar, SIGNAL(rangeChanged(int, int)), this, SLOT(_q_showOrHideScrollBars()));
    // Keeps a band free above the viewport, where _LayoutHeader puts the header. The viewport then
    // holds rows alone, and its y 0 is the top edge of the rows.
    setViewportMargins(0, fHeaderHeight, 0, 0);
    // Focus comes by Tab and by click; without it keyPressEvent would get no keys.
    setFocusPolicy(Qt::StrongFocus);
    // Named, so that Qt's painting log tells the rows' paints from the header's and the others'.
    viewport()->setObjectName(QStringLiteral("corvane-list-rows"));
    viewport()->setBackgroundRole(QPalette::Base);
    viewport()->setAutoFillBackground(false);
    // Promises Qt that paintEvent covers each exposed pixel, so nothing is cleared beforehand.
    // paintEvent must therefore fill its rectangle before it may return.
    viewport()->setAttribute(Qt::WA_OpaquePaintEvent);

    fHeader = new ListHeader(this);
    fHeader->setFont(font);
    fHeader->setSectionsMovable(true);
    // SyncFromState turns clicks on once the state has a handler for them.
    fHeader->setSectionsClickable(false);
    fHeader->setSortIndicatorShown(false);
    fHeader->setHighlightSections(false);
    fHeader->setStretchLastSection(false);
    fHeader->setCascadingSectionResizes(false);
    fHeader->setMinimumSectionSize(1);
    fHeader->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // Connected before the first sync, whose own resizes and moves raise these signals too; the
    // slots ignore them while fSyncing is set.
    connect(fHeader, &QHeaderView::sectionResized, this, &ListArea::_SectionResized);
    connect(fHeader, &QHeaderView::sectionMoved, this, &ListArea::_SectionMoved);
    connect(fHeader, &QHeaderView::sectionClicked, this, &ListArea::_SectionClicked);

    fSyncTimer.setSingleShot(true);
    connect(&fSyncTimer, &QTimer::timeout, this, &ListArea::SyncFromState);

    // From here on a posted request finds the widget.
    fState->Mutate()->fWidget = this;
    SyncFromState();
}

ListArea::~ListArea()
{
    // A request still waiting on the display thread then finds no widget and just clears its flag.
    fState->Mutate()->fWidget = nullptr;
}

// Asks the style for the size of a header section with a sample label in this font, and takes the
// font's height when the style answers with less, so that labels are not cut.
int ListArea::HeaderHeightFor(const QFont& font)
{
    QStyleOptionHeader option;
    option.fontMetrics = QFontMetrics(font);
    option.text = QStringLiteral("Xg");
    option.orientation = Qt::Horizontal;
    QSize size =
        QApplication::style()->sizeFromContents(QStyle::CT_HeaderSection, &option, QSize());
    return std::max(size.height(), QFontMetrics(font).height());
}

int ListArea::RowHeightFor(const QFont& font)
{
    return QFontMetrics(font).height() + kRowMargin;
}

// The margins added are those paintEvent takes off again: a text 50 pixels wide needs 53.
int ListArea::CellWidthFor(const QFont& font, const QString& text)
{
    return QFontMetrics(font).horizontalAdvance(text) + kCellLeftMargin + kCellRightMargin;
}

// Syncs now, later or not yet. When a whole frame has passed since the last sync it runs at once;
// otherwise the timer waits out the rest, so 10 ms after a sync it is set to 23 ms. Further
// requests in that time share the same sync.
void ListArea::ScheduleSync()
{
    // The request's flag stays set, so RequestUpdate posts nothing more. fStale tells showEvent
    // and eventFilter to catch up.
    if (_Unseen()) {
        fStale = true;
        return;
    }
    // A clock that has not started counts as a full frame gone by.
    const qint64 since = fLastSync.isValid() ? fLastSync.elapsed() : kFrameMilliseconds;
    if (since >= kFrameMilliseconds) {
        SyncFromState();
        return;
    }
    if (!fSyncTimer.isActive())
        fSyncTimer.start(static_cast<int>(kFrameMilliseconds - since));
}

// True from the moment a request sets the flag until a sync clears it, unless the list is out of
// sight.
bool ListArea::SyncPending() const
{
    // An unseen list holds its request until it is seen; nothing is pending on screen.
    return fSyncTimer.isActive() || (fState->fUpdatePending && !fStale);
}

// Brings the header and the scroll bars in line with the state. What they need is copied under the
// lock and applied after it, so other threads do not wait on widget work. Keys, resizes and
// showing the list call this directly, past the frame limit.
void ListArea::SyncFromState()
{
    // Taken before the state is read, so that a change made after this still asks again.
    fState->fUpdatePending.exchange(false);
    // A sync that comes from a key or a resize also does the work of the one the timer was waiting
    // for.
    fSyncTimer.stop();
    // The next frame is counted from this sync, whoever asked for it.
    fLastSync.start();
    fStale = false;

    std::vector<ColumnState> columns;
    std::vector<int32> order;
    ScrollState vertical;
    ScrollState horizontal;
    float rowHeight;
    int32 sortColumn;
    bool sortAscending;
    bool headerClickable;
    {
        auto state = fState->Read();
        sortColumn = state->fSortColumn;
        sortAscending = state->fSortAscending;
        headerClickable = static_cast<bool>(state->fHeaderPressed);
        columns.reserve(state->fColumns.size());
        for (const ColumnState& column : state->fColumns)
            columns.push_back({std::string(), column.fWidth, column.fMinWidth, column.fFlags});
        // fColumnFlags still has the size from the last sync, which is the number of columns the
        // header already has. Labels are copied for the new ones alone: with 5 known and 7 in the
        // state, those of 5 and 6.
        for (size_t i = fColumnFlags.size(); i < columns.size(); i++)
            columns[i].fLabel = state->fColumns[i].fLabel;
        order = state->fOrder;
        vertical = state->fVertical;
        horizontal = state->fHorizontal;
        rowHeight = state->fRowHeight;
    }

    // The old value is put back at the end, not false, so that a sync inside another piece of
    // guarded work leaves the guard up for the outer one.
    bool wasSyncing = fSyncing;
    fSyncing = true;

    // The sections must exist before the loop below asks for their sizes and sets their modes.
    if (columns.size() > fColumnFlags.size()) {
        QStringList labels;
        for (size_t i = fColumnFlags.size(); i < columns.size(); i++)
            labels.append(QString::fromStdString(columns[i].fLabel));
        fHeader->Model().AddLabels(labels);
    }
    const std::vector<uint32> flagsBefore = std::move(fColumnFlags);
    // A moved-from vector holds unspecified contents, so it is emptied before it is filled again.
    fColumnFlags.clear();
    fMinWidths.clear();
    int minimumSize = INT_MAX;
    for (const ColumnState& column : columns) {
        fColumnFlags.push_back(column.fFlags);
        fMinWidths.push_back(column.fMinWidth);
        // The header has one minimum for all its sections, so it gets the smallest;
        // _SectionResized enforces each column's own. With minimums of 20 and 50 the header allows
        // 21, and a drag of the second column to 30 is put back to 51.
        minimumSize = std::min(minimumSize, static_cast<int>(column.fMinWidth) + 1);
    }
    // The header draws itself again for its own changes (labels, widths, order, offset); the
    // flags only it cannot see.
    const bool flagsChanged = fColumnFlags != flagsBefore;
    fHeader->SetFlags(fColumnFlags);
    // Without columns minimumSize is still INT_MAX, which must not reach the header.
    if (!columns.empty() && fHeader->minimumSectionSize() != minimumSize)
        fHeader->setMinimumSectionSize(minimumSize);
    // Values are compared before they are set, so a sync that brings nothing but rows leaves the
    // sections alone.
    for (size_t i = 0; i < columns.size(); i++) {
        int column = static_cast<int>(i);
        // A section is one pixel wider than the column's fWidth: 100 makes 101. Painting and hit
        // testing add the same pixel, and _SectionResized takes it off again.
        int size = static_cast<int>(columns[i].fWidth) + 1;
        if (fHeader->sectionSize(column) != size)
            fHeader->resizeSection(column, size);
        bool hidden = (columns[i].fFlags & CLV_HIDDEN) != 0;
        if (fHeader->isSectionHidden(column) != hidden)
            fHeader->setSectionHidden(column, hidden);
        QHeaderView::ResizeMode mode = (columns[i].fFlags & CLV_NOT_RESIZABLE) != 0
                                           ? QHeaderView::Fixed
                                           : QHeaderView::Interactive;
        if (fHeader->sectionResizeMode(column) != mode)
            fHeader->setSectionResizeMode(column, mode);
    }
    // Runs after new sections were added, since it looks each column up in the header.
    _ApplyOrder(order);
    if (fHeader->sectionsClickable() != headerClickable)
        fHeader->setSectionsClickable(headerClickable);
    fHeader->SetSortMark(sortColumn, sortAscending);

    QScrollBar* bar = verticalScrollBar();
    // The range goes before the value, because a bar forces its value into the range it has.
    // Shrinking the range may itself move the bar, say from 400 to a new maximum of 200; fSyncing
    // keeps scrollContentsBy from storing that step in the state.
    bar->setRange(ToPixels(vertical.fMin), ToPixels(vertical.fMax));
    bar->setSingleStep(std::max(1, static_cast<int>(rowHeight)));
    bar->setPageStep(std::max(1, viewport()->height()));
    bar->setValue(ToPixels(vertical.fValue));

    bar = horizontalScrollBar();
    bar->setRange(ToPixels(horizontal.fMin), ToPixels(horizontal.fMax));
    bar->setSingleStep(10);
    bar->setPageStep(std::max(1, viewport()->width()));
    bar->setValue(ToPixels(horizontal.fValue));
    // Set here as well, since a bar whose value did not change does not call scrollContentsBy.
    fHeader->setOffset(ToPixels(horizontal.fValue));

    fSyncing = wasSyncing;
    // Asked for each time: the rows may have changed while the scroll position stayed.
    viewport()->update();
    if (flagsChanged)
        fHeader->viewport()->update();
}

QHeaderView* ListArea::Header() const
{
    return fHeader;
}

// The text a cell shows, with its note and shortened to the column. `row` counts the rows shown
// and `column` is the column's index in the state, not its place on screen. Outside the list the
// result is empty.
QString ListArea::ShownText(int32 row, int32 column) const
{
    CellText cell{QString(), false, false};
    int width = 0;
    {
        auto state = fState->Read();
        if (row < 0 || static_cast<size_t>(row) >= state->CountShown() || column < 0 ||
            static_cast<size_t>(column) >= state->fColumns.size())
            return QString();
        // A place among the rows shown is turned into the row's serial first, and the serial finds
        // the record.
        RowRecord record = state->fRows.BySerial(state->ShownSerial(static_cast<size_t>(row)));
        char buffer[RowRecord::kBufferSize];
        std::string_view text = record.Text(column, buffer);
        // Copied into a QString while the lock is held, as the view may point into the row or into
        // the local buffer.
        cell.fText = WithNote(state->fNotes.get(), text, column);
        cell.fTruncate = record.Truncates(column);
        cell.fRightJustified = record.RightJustified(column);
        width = static_cast<int>(state->fColumns[column].fWidth) + 1;
    }
    return _CellText(cell, width);
}

QString ListArea::ShownLabel(int32 column) const
{
    return fHeader->ShownLabel(column);
}

// Works in two steps. Under the lock it collects the columns and rows in view, with cell texts,
// selection and tints; then it draws from those copies alone. fCells holds the cells row by row,
// each row with one entry for each column in `shown`, in display order.
void ListArea::paintEvent(QPaintEvent* event)
{
    struct ShownColumn
    {
        // Measured from the viewport's left edge, so negative for a column partly scrolled out.
        int fX;
        int fWidth;
    };
    std::vector<ShownColumn> shown;
    double offset = 0;
    int offsetX = 0;
    int rowHeight = 1;
    int32 firstRow = 0;
    int64 selection = -1;
    std::vector<bool> selectedRows;
    std::vector<bool> earlierRows;
    // The tint of each row, alpha 0 for none.
    std::vector<rgb_color> tints;
    fCells.clear();
    {
        auto state = fState->Read();
        rowHeight = std::max(1, static_cast<int>(state->fRowHeight));
        offset = state->fVertical.fValue;
        offsetX = static_cast<int>(state->fHorizontal.fValue);
        // The selected row's place among the rows shown, or -1 when nothing is selected or the row
        // is not shown.
        selection =
            state->fSelection >= 0 ? state->ShownIndex(static_cast<uint64>(state->fSelection)) : -1;
        selectedRows.clear();

        std::vector<int32> columns;
        int x = 0;
        for (int32 index : state->fOrder) {
            const ColumnState& column = state->fColumns[index];
            if ((column.fFlags & CLV_HIDDEN) != 0)
                continue;
            int width = static_cast<int>(column.fWidth) + 1;
            // Keeps a column when some of it is in view. At an offset of 150 with sections 101
            // wide, the first ends at 101 and is dropped; the second starts at 101 and gets an fX
            // of -49.
            if (x + width > offsetX && x < offsetX + viewport()->width()) {
                shown.push_back({x - offsetX, width});
                columns.push_back(index);
            }
            x += width;
        }

        const double count = static_cast<double>(state->CountShown());
        // Rows cut by an edge count as in view. With rows of 20, an offset of 50 and a height of
        // 100, `first` is 2 and `end` is 8, so rows 2 to 7 are drawn. The clamps keep both within
        // the rows there are, and `end` never below `first`.
        const double first = std::clamp(std::floor(offset / rowHeight), 0.0, count);
        const double end =
            std::clamp(std::ceil((offset + viewport()->height()) / rowHeight), first, count);
        firstRow = static_cast<int32>(first);
        // One set of buffers serves all the rows: the next call of Texts may overwrite them, so
        // cells are copied to QStrings within each turn of the loop.
        char buffers[CLVEasyItem::kMaxColumns * RowRecord::kBufferSize];
        std::string_view texts[CLVEasyItem::kMaxColumns];
        for (int32 row = firstRow; row < static_cast<int32>(end); row++) {
            // The selection is kept by serial, so it stays with its rows when their places in the
            // list change.
            selectedRows.push_back(state->fSelected.count(state->ShownSerial(row)) != 0);
            earlierRows.push_back(state->ShownSerial(row) < state->fEarlierEnd);
            RowRecord record = state->fRows.BySerial(state->ShownSerial(row));
            rgb_color tint{0, 0, 0, 0};
            for (const ListData::Tint& each : state->fTints) {
                // The first filter that matches decides, so the order of fTints is their priority.
                // Alpha is set to 255 whatever the colour had, because 0 stands for no tint.
                if (each.fFilter->Matches(record)) {
                    tint = each.fColor;
                    tint.alpha = 255;
                    break;
                }
            }
            tints.push_back(tint);
            const int32 cells = record.Texts(texts, buffers);
            for (int32 column : columns) {
                // A row with fewer cells than columns gets empty ones, so that it still adds one
                // entry for each shown column; the indexing while drawing depends on that.
                if (column >= cells) {
                    fCells.push_back({QString(), false, false});
                    continue;
                }
                fCells.push_back({WithNote(state->fNotes.get(), texts[column], column),
                                  record.Truncates(column), record.RightJustified(column)});
            }
        }
    }

    QPainter painter(viewport());
    const QPalette& colors = palette();
    // Also covers the space below the last row and beside the last column.
    painter.fillRect(event->rect(), colors.base());
    // Returns before the division by shown.size() below.
    if (shown.empty())
        return;

    // Halfway between the text and the ground: still read, clearly not new.
    const QColor text = colors.text().color();
    const QColor ground = colors.base().color();
    const QColor quiet((text.red() + ground.red()) / 2, (text.green() + ground.green()) / 2,
                       (text.blue() + ground.blue()) / 2);
    size_t rows = fCells.size() / shown.size();
    for (size_t i = 0; i < rows; i++) {
        int32 row = firstRow + static_cast<int32>(i);
        // Multiplied in double, as a row number times the height can exceed int in a long list.
        // Row 2 of height 20 at an offset of 50 lands at -10, partly above the viewport.
        int y = static_cast<int>(static_cast<double>(row) * rowHeight - offset);
        QRect rowRect(0, y, viewport()->width(), rowHeight);
        // The row in fSelection is drawn as selected even when fSelected does not hold it.
        bool selected = row == selection || (i < selectedRows.size() && selectedRows[i]);
        // One background for each row: selection before tint before stripe. The stripe follows the
        // row's number in the list and not its place on screen, so it moves with the row when
        // scrolling.
        if (selected)
            painter.fillRect(rowRect, colors.highlight());
        else if (i < tints.size() && tints[i].alpha != 0)
            painter.fillRect(rowRect, Tinted(ground, tints[i]));
        else if (row % 2 == 1)
            painter.fillRect(rowRect, colors.alternateBase());
        // Selected text keeps its highlight colour even on an earlier row, where the quiet one
        // could be hard to read.
        if (selected)
            painter.setPen(colors.highlightedText().color());
        else if (i < earlierRows.size() && earlierRows[i])
            painter.setPen(quiet);
        else
            painter.setPen(colors.text().color());
        for (size_t c = 0; c < shown.size(); c++) {
            const CellText& cell = fCells[i * shown.size() + c];
            if (cell.fText.isEmpty())
                continue;
            QRect textRect(shown[c].fX + kCellLeftMargin, y,
                           shown[c].fWidth - kCellLeftMargin - kCellRightMargin, rowHeight);
            if (textRect.width() <= 0)
                continue;
            const CellTextCache::Laid& laid =
                fTexts.Cell(cell.fText, textRect.width(), cell.fTruncate, font());
            const QSizeF size = laid.fText.size();
            // QRect::right() is the last pixel inside, hence the + 1. A rectangle at 10 with a
            // width of 98 ends at 108, so a right-justified text of 40 starts at 68.
            const double x =
                cell.fRightJustified ? textRect.right() + 1 - size.width() : textRect.left();
            const double top = textRect.top() + std::floor((rowHeight - size.height()) / 2);
            // The clip holds for this cell alone. Without the restore, the next row's background
            // would be cut to this cell too.
            painter.save();
            painter.setClipRect(textRect);
            painter.drawStaticText(QPointF(x, top), laid.fText);
            painter.restore();
        }
    }
}

// Watches the list's window: one restored from minimised may change its state without a show event
// for the list. The event is passed on, not consumed.
bool ListArea::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == fWatched && event->type() == QEvent::WindowStateChange && fStale && !_Unseen())
        SyncFromState();
    return QAbstractScrollArea::eventFilter(watched, event);
}

void ListArea::showEvent(QShowEvent* event)
{
    QAbstractScrollArea::showEvent(event);
    // The list may have been moved to another window since it was last shown, so the filter
    // follows it.
    if (fWatched != window()) {
        if (fWatched != nullptr)
            fWatched->removeEventFilter(this);
        fWatched = window();
        fWatched->installEventFilter(this);
    }
    // Catches up on what changed while the list was out of sight.
    if (fStale && !_Unseen())
        SyncFromState();
}

void ListArea::resizeEvent(QResizeEvent* event)
{
    QAbstractScrollArea::resizeEvent(event);
    _LayoutHeader();
    {
        // A list that shows its newest rows goes on showing them when it grows or shrinks (the
        // find bar opening above it, the window resized), and so goes on following them.
        auto state = fState->Mutate();
        // Must be read before UpdateRanges changes fMax. When the view shrinks by 100 and fMax
        // goes from 400 to 500, a list at 400 was at the bottom and is moved to 500.
        const bool atBottom = state->fVertical.fValue >= state->fVertical.fMax;
        state->fViewWidth = viewport()->width();
        state->fViewHeight = viewport()->height();
        state->UpdateRanges();
        if (atBottom)
            state->fVertical.fValue = state->fVertical.fMax;
    }
    // Runs after the lock is released, since it reads the state itself.
    SyncFromState();
}

void ListArea::scrollContentsBy(int dx, int dy)
{
    if (!fSyncing) {
        auto state = fState->Mutate();
        if (dy != 0)
            state->fVertical.fValue = verticalScrollBar()->value();
        if (dx != 0)
            state->fHorizontal.fValue = horizontalScrollBar()->value();
    }
    fHeader->setOffset(horizontalScrollBar()->value());
    viewport()->update();
}

// Selects rows by a left or right press, then tells the program. Three values work together, all
// by serial: fSelected holds the selected rows, fSelection the row a range starts from, and
// fSelectionEnd its moving end, from which the keys go on.
void ListArea::mousePressEvent(QMouseEvent* event)
{
    const bool menu = event->button() == Qt::RightButton;
    if (event->button() != Qt::LeftButton && !menu) {
        QAbstractScrollArea::mousePressEvent(event);
        return;
    }
    int32 column = -1;
    bool onRow = false;
    std::function<void()> rowMenuRequested;
    std::function<void()> rowPressed;
    {
        auto state = fState->Mutate();
        double y = event->position().y() + state->fVertical.fValue;
        // At y 35, scrolled by 50 with rows of 20, this is 85 / 20, so row 4. The lower limit of 1
        // prevents a division by zero.
        double row = std::floor(y / std::max(1.0f, state->fRowHeight));
        // Checked while still a double, before the cast to an index. A press below the last row
        // gives -1 for `pressed`.
        const bool inList = row >= 0 && row < static_cast<double>(state->CountShown());
        const int64 pressed =
            inList ? static_cast<int64>(state->ShownSerial(static_cast<size_t>(row))) : -1;
        const Qt::KeyboardModifiers modifiers = event->modifiers();
        // Becomes -1 when the row the range started from is no longer shown; Shift then acts as if
        // it were not held.
        const int64 anchor =
            state->fSelection >= 0 ? state->ShownIndex(static_cast<uint64>(state->fSelection)) : -1;
        if (pressed < 0) {
            state->fSelected.clear();
        } else if (menu) {
            // The menu acts on the selection when the row is in it, else on the row alone.
            if (state->fSelected.count(static_cast<uint64>(pressed)) == 0)
                state->fSelected = {static_cast<uint64>(pressed)};
        } else if ((modifiers & Qt::ShiftModifier) != 0 && anchor >= 0) {
            // From the row pressed last to this one, among the rows shown.
            const int64 from = std::min<int64>(anchor, static_cast<int64>(row));
            // The range runs either way: from anchor 7, a press on row 3 selects rows 3 to 7.
            const int64 to = std::max<int64>(anchor, static_cast<int64>(row));
            state->fSelected.clear();
            for (int64 index = from; index <= to; index++)
                state->fSelected.insert(state->ShownSerial(static_cast<size_t>(index)));
        } else if ((modifiers & Qt::ControlModifier) != 0) {
            // erase() returns how many it removed, so 0 means the row was not selected and is now
            // added: Ctrl toggles.
            if (state->fSelected.erase(static_cast<uint64>(pressed)) == 0)
                state->fSelected.insert(static_cast<uint64>(pressed));
        } else {
            state->fSelected = {static_cast<uint64>(pressed)};
        }
        // Shift keeps the row the range started from; the keys go on from the row pressed.
        if ((modifiers & Qt::ShiftModifier) == 0 || anchor < 0 || pressed < 0 || menu) {
            // A Ctrl press that deselects its row cannot leave fSelection there, so it goes to a
            // row still selected, or to -1 when none is left.
            if (pressed >= 0 && state->fSelected.count(static_cast<uint64>(pressed)) != 0)
                state->fSelection = pressed;
            else
                state->fSelection =
                    state->fSelected.empty() ? -1 : static_cast<int64>(*state->fSelected.begin());
            fSelectionEnd = state->fSelection;
        } else {
            fSelectionEnd = pressed;
        }
        onRow = pressed >= 0;
        double x = event->position().x() + state->fHorizontal.fValue;
        // Walks the visible columns in display order and takes off their widths until x falls
        // inside one. With widths 100 and 50, x 120 becomes 19 after the first and negative in the
        // second. Right of the last column it stays -1.
        for (int32 index : state->fOrder) {
            const ColumnState& shown = state->fColumns[index];
            if ((shown.fFlags & CLV_HIDDEN) != 0)
                continue;
            x -= shown.fWidth + 1;
            if (x < 0) {
                column = index;
                break;
            }
        }
        if (menu && onRow && state->fRowMenuRequested) {
            // Handlers get the row's index counted from the first serial in fRows, not its place
            // among the rows shown: serial 1005 with a first serial of 1000 is 5.
            const int32 index = static_cast<int32>(pressed - state->fRows.FirstSerial());
            const QPoint where = event->globalPosition().toPoint();
            // The handler is copied with its arguments and called once the lock is gone, so that
            // it can use the list's state itself.
            rowMenuRequested = [notify = state->fRowMenuRequested, index, column, where] {
                notify(index, column, where.x(), where.y());
            };
        }
        if (!menu && onRow && state->fRowPressed) {
            const int32 index = static_cast<int32>(pressed - state->fRows.FirstSerial());
            rowPressed = [notify = state->fRowPressed, index] { notify(index); };
        }
    }
    viewport()->update();
    if (rowPressed)
        rowPressed();
    if (rowMenuRequested)
        rowMenuRequested();
}

void ListArea::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton) {
        QAbstractScrollArea::mouseDoubleClickEvent(event);
        return;
    }
    // The press before it selected the row under the pointer.
    _InvokeSelection();
}

// Calls the program's handler for the row in fSelection and returns whether it did. A selected row
// that is not shown is not invoked.
bool ListArea::_InvokeSelection()
{
    std::function<void()> invoked;
    {
        auto state = fState->Read();
        if (!state->fRowInvoked || state->fSelection < 0 ||
            state->ShownIndex(static_cast<uint64>(state->fSelection)) < 0)
            return false;
        const int32 index =
            static_cast<int32>(static_cast<uint64>(state->fSelection) - state->fRows.FirstSerial());
        invoked = [notify = state->fRowInvoked, index] { notify(index); };
    }
    invoked();
    return true;
}

// Tells the program of a click on a column that exists and has CLV_SORT_KEYABLE. Sorting itself is
// left to the handler.
void ListArea::_SectionClicked(int column)
{
    std::function<void(int32)> pressed;
    {
        auto state = fState->Read();
        if (column < 0 || static_cast<size_t>(column) >= state->fColumns.size() ||
            (state->fColumns[column].fFlags & CLV_SORT_KEYABLE) == 0)
            return;
        pressed = state->fHeaderPressed;
    }
    if (pressed)
        pressed(column);
}

void ListArea::keyPressEvent(QKeyEvent* event)
{
    const int key = event->key();
    // With nothing to invoke, the key falls through to the base class below.
    if ((key == Qt::Key_Return || key == Qt::Key_Enter) && _InvokeSelection())
        return;
    if (key != Qt::Key_Up && key != Qt::Key_Down && key != Qt::Key_PageUp &&
        key != Qt::Key_PageDown && key != Qt::Key_Home && key != Qt::Key_End) {
        QAbstractScrollArea::keyPressEvent(event);
        return;
    }
    {
        auto state = fState->Mutate();
        const int64 count = static_cast<int64>(state->CountShown());
        // Also protects the clamp below, which needs an upper limit of at least 0.
        if (count == 0)
            return;
        const double rowHeight = std::max(1.0f, state->fRowHeight);
        // The rows that fit whole: a view of 110 with rows of 20 pages by 5, and a very low view
        // still by 1.
        const int64 page = std::max<int64>(1, static_cast<int64>(state->fViewHeight / rowHeight));
        const int64 anchor =
            state->fSelection >= 0 ? state->ShownIndex(static_cast<uint64>(state->fSelection)) : -1;
        // Keys move on from the end of the range while that row is selected and shown, else from
        // the row it started at.
        int64 current = anchor;
        if (anchor >= 0 && fSelectionEnd >= 0 &&
            state->fSelected.count(static_cast<uint64>(fSelectionEnd)) != 0) {
            const int64 end = state->ShownIndex(static_cast<uint64>(fSelectionEnd));
            if (end >= 0)
                current = end;
        }
        int64 target = current;
        switch (key) {
        case Qt::Key_Up:
            target = current < 0 ? 0 : current - 1;
            break;
        case Qt::Key_Down:
            // With no current row, -1 + 1 selects the first.
            target = current + 1;
            break;
        case Qt::Key_PageUp:
            target = current < 0 ? 0 : current - page;
            break;
        case Qt::Key_PageDown:
            // Without a current row this goes to the last row of the first page.
            target = current < 0 ? page - 1 : current + page;
            break;
        case Qt::Key_Home:
            target = 0;
            break;
        default:
            target = count - 1;
            break;
        }
        target = std::clamp<int64>(target, 0, count - 1);
        const uint64 serial = state->ShownSerial(static_cast<size_t>(target));
        // fSelection stays as the start of the range, so Shift can grow and shrink it: with a
        // start at 5 and an end at 7, Shift+Up selects 5 to 6.
        if ((event->modifiers() & Qt::ShiftModifier) != 0 && anchor >= 0) {
            // From the row the range started from to this one, among the rows shown.
            state->fSelected.clear();
            for (int64 index = std::min(anchor, target); index <= std::max(anchor, target); index++)
                state->fSelected.insert(state->ShownSerial(static_cast<size_t>(index)));
        } else {
            state->fSelection = static_cast<int64>(serial);
            state->fSelected = {serial};
        }
        fSelectionEnd = static_cast<int64>(serial);

        // Scrolls just far enough to show the row. In a view of 100 at 50 with rows of 20, row 8
        // ends at 180, so the value becomes 80; row 1 starts at 20, so it becomes 20.
        ScrollState& vertical = state->fVertical;
        const double top = static_cast<double>(target) * rowHeight;
        // Exactly the maximum, which resizeEvent takes as being at the bottom.
        if (key == Qt::Key_End)
            vertical.fValue = vertical.fMax;
        else if (top < vertical.fValue)
            vertical.fValue = static_cast<float>(top);
        else if (top + rowHeight > vertical.fValue + state->fViewHeight)
            vertical.fValue = static_cast<float>(top + rowHeight - state->fViewHeight);
        vertical.fValue = std::clamp(vertical.fValue, vertical.fMin, vertical.fMax);
    }
    SyncFromState();
}

// Stores a width the user dragged. The list's own resizes arrive here too and are ignored through
// fSyncing.
void ListArea::_SectionResized(int column, int, int newSize)
{
    if (fSyncing || column < 0 || static_cast<size_t>(column) >= fMinWidths.size())
        return;
    // Resizing to the minimum raises this signal again, and that inner call stores the width and
    // tells the program; so this one just returns.
    int minimum = static_cast<int>(fMinWidths[column]) + 1;
    if (newSize < minimum) {
        fHeader->resizeSection(column, minimum);
        return;
    }
    std::function<void()> userChangedColumns;
    {
        auto state = fState->Mutate();
        state->fColumns[column].fWidth = static_cast<float>(newSize - 1);
        // The total width has changed, and the scroll range with it.
        state->UpdateRanges();
        userChangedColumns = state->fUserChangedColumns;
    }
    SyncFromState();
    if (userChangedColumns)
        userChangedColumns();
}

// Handles a column the user dropped elsewhere. The header has already moved it, so the new order
// is read back from the header, passed through GroupedOrder, and the result applied to header and
// state.
void ListArea::_SectionMoved(int column, int, int)
{
    if (fSyncing)
        return;
    std::vector<int32> current;
    for (int visual = 0; visual < fHeader->count(); visual++)
        current.push_back(fHeader->logicalIndex(visual));
    // fOrder is still the order before the drag here; _ApplyOrder replaces it.
    std::vector<int32> order = ListState::GroupedOrder(fColumnFlags, fOrder, current, column);
    _ApplyOrder(order);
    std::function<void()> userChangedColumns;
    {
        auto state = fState->Mutate();
        state->fOrder = order;
        userChangedColumns = state->fUserChangedColumns;
    }
    viewport()->update();
    if (userChangedColumns)
        userChangedColumns();
}

void ListArea::_LayoutHeader()
{
    QRect area = viewport()->geometry();
    // The viewport's geometry is in the scroll area's coordinates, so the header lies in the
    // margin directly above the rows and is as wide as they are.
    fHeader->setGeometry(area.left(), area.top() - fHeaderHeight, area.width(), fHeaderHeight);
}

// Fills the places from left to right. A move shifts just the sections between the two places, so
// those already set stay: for 0 1 2 and the order 2 0 1, moving 2 to the front is enough. The
// moves raise sectionMoved, which fSyncing makes _SectionMoved ignore.
void ListArea::_ApplyOrder(const std::vector<int32>& order)
{
    bool wasSyncing = fSyncing;
    fSyncing = true;
    for (size_t visual = 0; visual < order.size(); visual++) {
        int from = fHeader->visualIndex(order[visual]);
        // A column the header does not know gives -1 and is passed over.
        if (from >= 0 && from != static_cast<int>(visual))
            fHeader->moveSection(from, static_cast<int>(visual));
    }
    fOrder = order;
    fSyncing = wasSyncing;
}

// Minimised is asked for separately, since Qt counts a widget in a minimised window as visible.
bool ListArea::_Unseen() const
{
    return IsHeadless() || !isVisible() || window()->isMinimized();
}

// `columnWidth` is the whole section's width; the margins come off here, as they do in painting. A
// cell that does not truncate returns its full text, though painting clips it at the cell's edge.
QString ListArea::_CellText(const CellText& cell, int columnWidth) const
{
    if (!cell.fTruncate)
        return cell.fText;
    return ShortenText(cell.fText, fontMetrics(), columnWidth - kCellLeftMargin - kCellRightMargin);
}

} // namespace BPrivate
