#include "StatisticsWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ChartView.h>
#include <ColumnListView.h>
#include <MenuItem.h>
#include <Message.h>
#include <MessageRunner.h>
#include <PopUpMenu.h>
#include <StringView.h>
#include <TextControl.h>

#include "HostWindow.h"
#include "LogTime.h"
#include "TimeSpan.h"

namespace {

constexpr uint32 kMsgShowSummary = 'LSSU';
constexpr uint32 kMsgRowPressed = 'LSTP';
constexpr uint32 kMsgSortPressed = 'LSSO';
constexpr uint32 kMsgFilterChanged = 'LSFI';
constexpr uint32 kMsgChartChosen = 'LSCH';
constexpr uint32 kMsgRowInvoked = 'LSRI';
constexpr uint32 kMsgRowMenu = 'LSRM';
constexpr uint32 kMsgFindLater = 'LSFL';
// Longer than the desktop's double-click interval (400 ms in Qt unless set otherwise).
constexpr bigtime_t kDoubleClickTime = 450000;

// The tray's tints: red for inbound, green for outbound.
constexpr rgb_color kInboundColor = {255, 0, 0, 255};
constexpr rgb_color kOutboundColor = {0, 252, 0, 255};

const char* kTableLabels[] = {"Outside host", "Local device", "Service"};
// The columns by index: the first three as they always were, the rest after them; shown in
// the order kDisplayOrder gives.
enum : int32
{
    kEntryColumn = 0,
    kInColumn,
    kOutColumn,
    kRowsColumn,
    kPortsColumn,
    kPeersColumn,
    kFirstColumn,
    kLastColumn,
    kColumnCount,
};
const char* kColumnLabels[] = {nullptr, "In",    "Out",        "Rows",
                               "Ports", "Peers", "First seen", "Last seen"};
const EntryTables::Column kSortBy[] = {
    EntryTables::kKey,   EntryTables::kInbound, EntryTables::kOutbound,  EntryTables::kRows,
    EntryTables::kPorts, EntryTables::kPeers,   EntryTables::kFirstSeen, EntryTables::kLastSeen};
constexpr int32 kDisplayOrder[] = {kEntryColumn, kInColumn,    kOutColumn,   kRowsColumn,
                                   kPortsColumn, kPeersColumn, kFirstColumn, kLastColumn};
const char* kRangeLabels[] = {"Last hour", "Last day", "Last week", "All kept"};
constexpr float kTimeWidth = 96;

// Its first frame fits half of a 1920 x 1080 screen, title bar and panel included, and shows
// every row of the three tables above the chart.
constexpr BRect kDefaultFrame(80, 80, 80 + 899, 80 + 639);
// Three tables whose names still show beside the numbers; the tables and the chart keep a few
// rows' height each. A smaller window would show none of them usefully.
constexpr float kMinWidth = 600;
constexpr float kMinHeight = 320;
constexpr float kLargestSize = 32767;
constexpr float kMargin = 8;
constexpr float kNumberWidth = 54;
constexpr float kScrollBarWidth = 14;
// A table's entries keep at least this much where the window is too narrow for them all.
constexpr float kLeastEntryWidth = 40;
// The entries measured for a table's width: the longest by their length in bytes.
constexpr size_t kLongestMeasured = 8;
// Texts measured and kept; past this many they are measured again as they come.
constexpr size_t kMeasuredLimit = 4096;
// The chart's axes, labels and legend need about this much; below it the tables give way.
constexpr float kChartMinHeight = 150;
constexpr float kTableMinRows = 3;
// Of the width left once every table shows its entries whole: an address with its name gains
// more from it than a service.
constexpr float kTableShares[] = {0.38f, 0.38f, 0.24f};
const char* kOthersLabel = "(others)";

// The width the entries get, `room` in all, by what each table needs: each its need and a share
// of what is left where there is room for all, else the tables that need little have it whole
// and the others share the rest equally.
void ShareByNeed(float room, const float needs[3], float widths[3])
{
    const float needed = needs[0] + needs[1] + needs[2];
    if (needed <= room) {
        for (int32 index = 0; index < 3; index++)
            widths[index] = needs[index] + (room - needed) * kTableShares[index];
        return;
    }
    int32 order[3] = {0, 1, 2};
    std::sort(order, order + 3,
              [needs](int32 left, int32 right) { return needs[left] < needs[right]; });
    float left = room;
    for (int32 place = 0; place < 3; place++) {
        const int32 index = order[place];
        widths[index] = std::min(needs[index], left / static_cast<float>(3 - place));
        left -= widths[index];
    }
}

// "22 (ssh)" is found as port:22.
std::string PortOf(const std::string& service)
{
    const size_t space = service.find(" (");
    return space == std::string::npos ? service : service.substr(0, space);
}

} // namespace

StatisticsWindow::StatisticsWindow(const BMessenger& viewer, BRect frame,
                                   const StatisticsView& view)
    : BWindow(kDefaultFrame, "Corvane Log Viewer: Statistics", B_TITLED_WINDOW, 0,
              B_CURRENT_WORKSPACE),
      fViewer(viewer), fFilters{}, fTables{}, fChart(nullptr), fNote(nullptr), fView(view)
{
    // Placed where _Arrange puts them once the window has its size.
    for (int32 index = 0; index < 3; index++) {
        BMessage* changed = new BMessage(kMsgFilterChanged);
        changed->AddInt32("table", index);
        fFilters[index] = new BTextControl(BRect(0, 0, 200, 20), "filter", nullptr, "", nullptr);
        fFilters[index]->SetModificationMessage(changed);
        fFilters[index]->SetPlaceholderText("Filter");
        AddChild(fFilters[index]);

        CLVContainerView* container = nullptr;
        fTables[index] = new ColumnListView(
            BRect(0, 0, 200, 200), &container, kTableLabels[index], B_FOLLOW_LEFT | B_FOLLOW_TOP,
            B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST, false, true, true,
            false, B_NO_BORDER);
        for (int32 column = 0; column < kColumnCount; column++) {
            uint32 flags = CLV_HEADER_TRUNCATE | CLV_SORT_KEYABLE;
            // A service has no ports of its own.
            if (index == 2 && column == kPortsColumn)
                flags |= CLV_HIDDEN;
            const bool time = column == kFirstColumn || column == kLastColumn;
            fTables[index]->AddColumn(
                new CLVColumn(column == kEntryColumn ? kTableLabels[index] : kColumnLabels[column],
                              column == kEntryColumn ? 100
                              : time                 ? kTimeWidth
                                                     : kNumberWidth,
                              flags, column == kEntryColumn ? 40 : 30));
        }
        fTables[index]->SetDisplayOrder(kDisplayOrder);
        AddChild(container);
        BMessage pressed(kMsgRowPressed);
        pressed.AddInt32("table", index);
        fTables[index]->SetRowPressMessage(&pressed);
        // For the tints, an entry by its whole text.
        fTables[index]->AddFilterField("entry", {kEntryColumn});
        BMessage menu(kMsgRowMenu);
        menu.AddInt32("table", index);
        fTables[index]->SetRowMenuMessage(&menu);
        BMessage invoked(kMsgRowInvoked);
        invoked.AddInt32("table", index);
        fTables[index]->SetInvocationMessage(&invoked);
        BMessage sort(kMsgSortPressed);
        sort.AddInt32("table", index);
        fTables[index]->SetSortMessage(&sort);
        const int32 sortColumn = static_cast<int32>(
            std::find(std::begin(kSortBy), std::end(kSortBy), fView.sortColumn[index]) -
            std::begin(kSortBy));
        fTables[index]->SetSortMark(sortColumn < kColumnCount ? sortColumn : -1,
                                    fView.ascending[index]);
        _FindWidest(index, {}, {});
        _Measure(index);
    }

    fChart = new BChartView(BRect(0, 0, 200, 200), "chart", B_FOLLOW_LEFT | B_FOLLOW_TOP);
    SetUpChart(fChart, fView.range);
    AddChild(fChart);
    BMessage chosen(kMsgChartChosen);
    fChart->SetChoiceMessage(&chosen);

    fNote = new BStringView(BRect(0, 0, 200, 20), "note", "", B_FOLLOW_LEFT | B_FOLLOW_TOP);
    AddChild(fNote);

    // The limits count as the frame does, one less than the pixels.
    SetSizeLimits(kMinWidth - 1, kLargestSize, kMinHeight - 1, kLargestSize);
    if (frame.IsValid()) {
        MoveTo(frame.LeftTop());
        ResizeTo(frame.Width(), frame.Height());
    }
    _Arrange();
}

StatisticsWindow::~StatisticsWindow()
{
    delete fFindRunner;
}

void StatisticsWindow::FrameMoved(BPoint)
{
    fViewer.SendMessage(kMsgStatisticsFrameChanged);
}

void StatisticsWindow::FrameResized(float, float)
{
    _Arrange();
    fViewer.SendMessage(kMsgStatisticsFrameChanged);
}

void StatisticsWindow::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case kMsgShowSummary:
        _ShowSummary();
        break;
    case kMsgRowPressed:
        _RowPressed(message);
        break;
    case kMsgSortPressed:
        _SortPressed(message);
        break;
    case kMsgRowInvoked:
        _RowInvoked(message);
        break;
    case kMsgRowMenu:
        _RowMenu(message);
        break;
    case kMsgFindLater:
        _FindLater();
        break;
    case kMsgFilterChanged: {
        int32 table = 0;
        if (message->FindInt32("table", &table) == B_OK && table >= 0 && table < 3) {
            _ShowTable(table, fShown.entries[table]);
            if (_Measure(table))
                _Arrange();
        }
        break;
    }
    case kMsgChartChosen:
        _ChoosePressed(message);
        break;
    default:
        break;
    }
}

// Closing only hides the window; the viewer stops sending summaries until it opens again.
bool StatisticsWindow::QuitRequested()
{
    Hide();
    fViewer.SendMessage(kMsgStatisticsClosed);
    return false;
}

void StatisticsWindow::SetSummary(const TrafficStatistics::Summary& summary,
                                  std::vector<std::pair<std::string, std::string>> names,
                                  time_t now)
{
    bool post = false;
    {
        std::lock_guard lock(fLock);
        post = !fHasPending;
        fPending = summary;
        fPendingNames = std::move(names);
        fPendingNow = now;
        fHasPending = true;
    }
    if (post)
        PostMessage(kMsgShowSummary);
}

void StatisticsWindow::SetTints(std::vector<std::pair<std::string, rgb_color>> hosts)
{
    std::lock_guard lock(fLock);
    fPendingTints = std::move(hosts);
}

std::string StatisticsWindow::FindTextFor(int32 table, int32 row) const
{
    std::lock_guard lock(fLock);
    if (table < 0 || table > 2 || row < 0 || static_cast<size_t>(row) >= fKeys[table].size() ||
        fKeys[table][row].empty())
        return "";
    const std::string& key = fKeys[table][row];
    return table == 2 ? "port:" + PortOf(key) : "host:" + key;
}

std::string StatisticsWindow::NoteText() const
{
    return fNote->Text();
}

StatisticsView StatisticsWindow::View() const
{
    std::lock_guard lock(fLock);
    return fView;
}

// The three tables share the width by what they show, each under its filter box and as tall as
// ten rows when there is room, otherwise less: each count column as wide as its widest count,
// which is never shortened, and the entries what is left, each table's whole where there is
// room, the longest shortened first where there is not. The chart takes the rest of the height
// above the note, never less than it needs for its axes. A table's columns past its entries
// and their rows in and out scroll sideways.
void StatisticsWindow::_Arrange()
{
    const BRect bounds = Bounds();
    const float width = bounds.Width() + 1;
    const float height = bounds.Height() + 1;
    float noteHeight = 0;
    fNote->GetPreferredSize(nullptr, &noteHeight);
    noteHeight = std::ceil(noteHeight) + 2;
    float filterHeight = 0;
    fFilters[0]->GetPreferredSize(nullptr, &filterHeight);
    filterHeight = std::ceil(filterHeight);

    // The header is about one row high, the scroll bar below a little less.
    const float rowHeight = fTables[0]->ItemHeight();
    const float fullTables = (kTop + 2) * rowHeight + kScrollBarWidth + 4;
    const float leastTables = (kTableMinRows + 1) * rowHeight + kScrollBarWidth + 4;
    const float tableHeight =
        std::clamp(height - 4 * kMargin - noteHeight - filterHeight - kChartMinHeight,
                   std::min(leastTables, fullTables), fullTables);
    // What a table shows at once: its entries, its rows in and out, the lines between them and
    // a scroll bar.
    float room = width - 4 * kMargin;
    float needs[3];
    for (int32 index = 0; index < 3; index++) {
        room -= fWidths[index][kInColumn] + fWidths[index][kOutColumn] + 3 + kScrollBarWidth;
        needs[index] = fWidths[index][kEntryColumn];
    }
    float entryWidths[3];
    ShareByNeed(std::max(0.0f, room), needs, entryWidths);
    float left = kMargin;
    for (int32 index = 0; index < 3; index++) {
        const float entryWidth = std::max({std::floor(entryWidths[index]), kLeastEntryWidth,
                                           fTables[index]->ColumnAt(kEntryColumn)->MinWidth()});
        const float tableWidth = entryWidth + fWidths[index][kInColumn] +
                                 fWidths[index][kOutColumn] + 3 + kScrollBarWidth;
        fFilters[index]->MoveTo(BPoint(left, kMargin));
        fFilters[index]->ResizeTo(tableWidth - 1, filterHeight - 1);
        fTables[index]->ContainerView()->MoveTo(BPoint(left, kMargin + filterHeight + kMargin / 2));
        left += tableWidth + kMargin;
        fTables[index]->ContainerView()->ResizeTo(tableWidth - 1, tableHeight - 1);
        fTables[index]->ColumnAt(kEntryColumn)->SetWidth(entryWidth);
        for (int32 column : {kInColumn, kOutColumn, kRowsColumn, kPortsColumn, kPeersColumn})
            fTables[index]->ColumnAt(column)->SetWidth(fWidths[index][column]);
    }

    const float chartTop = kMargin + filterHeight + kMargin / 2 + tableHeight + kMargin;
    const float noteTop = height - noteHeight - kMargin / 2;
    fChart->MoveTo(BPoint(kMargin, chartTop));
    fChart->ResizeTo(width - 2 * kMargin - 1, std::max(0.0f, noteTop - chartTop - kMargin / 2 - 1));
    fNote->MoveTo(BPoint(kMargin, noteTop));
    fNote->ResizeTo(width - 2 * kMargin - 1, noteHeight - 1);
}

void StatisticsWindow::_ShowSummary()
{
    TrafficStatistics::Summary summary;
    std::vector<std::pair<std::string, std::string>> names;
    std::vector<std::pair<std::string, rgb_color>> tints;
    time_t now = 0;
    {
        std::lock_guard lock(fLock);
        if (!fHasPending)
            return;
        summary = std::move(fPending);
        names = std::move(fPendingNames);
        now = fPendingNow;
        fHasPending = false;
        for (auto& [host, color] : fPendingTints)
            tints.emplace_back("entry:" + host, color);
    }
    for (int32 index = 0; index < 2; index++) {
        fTables[index]->SetCellNotes({0}, names);
        fTables[index]->SetRowTints(tints);
    }
    fShown = std::move(summary);
    fShownNames = std::unordered_map<std::string, std::string>(names.begin(), names.end());
    for (int32 index = 0; index < 3; index++)
        _ShowTable(index, fShown.entries[index]);
    ShowChart(fChart, fShown.chart);
    (void)now;

    std::string note = fShown.counting ? "Counting the rows kept\xe2\x80\xa6 "
                                       : "Over the " + Grouped(fShown.rows) + " rows kept. ";
    int64 others = 0;
    for (const EntryTables::Table& table : fShown.entries)
        others += table.others.Rows();
    note += "Each table counts up to " +
            Grouped(static_cast<int64>(TrafficStatistics::kTableLimit)) + " distinct entries";
    if (others > 0)
        note += "; the rows of the rest are counted as " + std::string(kOthersLabel);
    if (fShown.pairsFull)
        note += "; ports and peers are counted in part";
    note += ". A click on an entry or a bar finds its rows.";
    fNote->SetText(note.c_str());

    // Measured once everything shows, which comes at once.
    bool resized = false;
    for (int32 index = 0; index < 3; index++)
        resized = _Measure(index) || resized;
    if (resized)
        _Arrange();
}

void StatisticsWindow::_ShowTable(int32 index, const EntryTables::Table& table)
{
    ColumnListView* list = fTables[index];
    // The filter's words must all be in the entry or its name, letters compared without case.
    std::vector<std::string> words;
    {
        std::string filter = fFilters[index]->Text();
        std::transform(filter.begin(), filter.end(), filter.begin(),
                       [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
        size_t at = 0;
        while (at < filter.size()) {
            const size_t end = std::min(filter.find(' ', at), filter.size());
            if (end > at)
                words.push_back(filter.substr(at, end - at));
            at = end + 1;
        }
    }
    const auto nameOf = [&](const std::string& key) -> std::string {
        const auto found = index == 2 ? fShownNames.end() : fShownNames.find(key);
        return found != fShownNames.end() ? found->second : "";
    };
    std::vector<EntryTables::Entry> entries;
    entries.reserve(table.entries.size());
    for (const EntryTables::Entry& entry : table.entries) {
        if (!words.empty()) {
            std::string text = entry.key + " " + nameOf(entry.key);
            std::transform(text.begin(), text.end(), text.begin(),
                           [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
            if (!std::all_of(words.begin(), words.end(), [&text](const std::string& word) {
                    return text.find(word) != std::string::npos;
                }))
                continue;
        }
        entries.push_back(entry);
    }
    StatisticsView view = View();
    EntryTables::Sort(entries, static_cast<EntryTables::Column>(view.sortColumn[index]),
                      view.ascending[index]);

    std::string selectedKey;
    {
        std::lock_guard lock(fLock);
        const int32 selected = list->CurrentSelection();
        if (selected >= 0 && static_cast<size_t>(selected) < fKeys[index].size())
            selectedKey = fKeys[index][selected];
    }
    std::vector<std::string> keys;
    std::vector<CLVListItem*> rows;
    int32 select = -1;
    const auto time = [](int64 seconds) -> std::string {
        const char* text = seconds >= 0 ? LogTime::Format(static_cast<time_t>(seconds)) : nullptr;
        return text != nullptr ? text : "";
    };
    // An entry may be shortened to fit; a count never is, since "22,5..." reads as 22.5.
    std::vector<std::string> labels;
    const auto addRow = [&](const std::string& label, const EntryTables::Entry& entry,
                            const std::string& first, const std::string& last) {
        CLVEasyItem* row = new CLVEasyItem;
        row->SetColumnContent(kEntryColumn, label.c_str());
        row->SetColumnContent(kInColumn, Grouped(entry.inbound).c_str(), false, true);
        row->SetColumnContent(kOutColumn, Grouped(entry.outbound).c_str(), false, true);
        row->SetColumnContent(kRowsColumn, Grouped(entry.Rows()).c_str(), false, true);
        row->SetColumnContent(kPortsColumn, Grouped(entry.ports).c_str(), false, true);
        row->SetColumnContent(kPeersColumn, Grouped(entry.peers).c_str(), false, true);
        // The entry as the table shows it, with the name after an address.
        const std::string name = nameOf(label);
        labels.push_back(name.empty() ? label : label + " (" + name + ")");
        row->SetColumnContent(kFirstColumn, first.c_str(), true, true);
        row->SetColumnContent(kLastColumn, last.c_str(), true, true);
        rows.push_back(row);
    };
    for (const EntryTables::Entry& entry : entries) {
        if (entry.key == selectedKey)
            select = static_cast<int32>(keys.size());
        addRow(entry.key, entry, time(entry.firstSeen), time(entry.lastSeen));
        keys.push_back(entry.key);
    }
    if (table.others.Rows() > 0 && words.empty()) {
        EntryTables::Entry others = table.others;
        others.ports = 0;
        others.peers = 0;
        addRow(kOthersLabel, others, "", "");
        keys.emplace_back();
    }
    _FindWidest(index, labels, rows);
    list->ReplaceItems(rows, select);
    std::lock_guard lock(fLock);
    fKeys[index] = std::move(keys);
}

// The texts that need the most width in each column of the table: its header, its longest
// entries by their length in bytes, its widest counts.
void StatisticsWindow::_FindWidest(int32 index, const std::vector<std::string>& labels,
                                   const std::vector<CLVListItem*>& rows)
{
    std::vector<std::vector<std::string>> widest(kColumnCount);
    std::vector<const std::string*> longest;
    for (const std::string& label : labels)
        longest.push_back(&label);
    const size_t measured = std::min(longest.size(), kLongestMeasured);
    std::partial_sort(longest.begin(), longest.begin() + static_cast<std::ptrdiff_t>(measured),
                      longest.end(), [](const std::string* left, const std::string* right) {
                          return left->size() > right->size();
                      });
    widest[kEntryColumn].push_back(kTableLabels[index]);
    for (size_t place = 0; place < measured; place++)
        widest[kEntryColumn].push_back(*longest[place]);
    for (int32 column : {kInColumn, kOutColumn, kRowsColumn, kPortsColumn, kPeersColumn}) {
        std::string count;
        for (CLVListItem* row : rows) {
            const char* text = static_cast<CLVEasyItem*>(row)->GetColumnContentText(column);
            if (text != nullptr && strlen(text) > count.size())
                count = text;
        }
        widest[column] = {kColumnLabels[column], count};
    }
    fWidest[index] = std::move(widest);
}

// The widths that show the table's widest texts whole; whether they changed.
bool StatisticsWindow::_Measure(int32 index)
{
    std::vector<float> widths(kColumnCount);
    for (int32 column = 0; column < kColumnCount; column++) {
        widths[column] = fTables[index]->ColumnAt(column)->Width();
        if (fWidest[index][column].empty())
            continue;
        // A column is never narrower than its least width, whatever its texts need: the
        // width the tables are given counts it so.
        widths[column] = fTables[index]->ColumnAt(column)->MinWidth();
        for (const std::string& text : fWidest[index][column])
            widths[column] = std::max(widths[column], _TextWidth(text));
    }
    if (widths == fWidths[index])
        return false;
    fWidths[index] = std::move(widths);
    return true;
}

float StatisticsWindow::_TextWidth(const std::string& text)
{
    if (const auto found = fMeasured.find(text); found != fMeasured.end())
        return found->second;
    if (fMeasured.size() >= kMeasuredLimit)
        fMeasured.clear();
    const float width = std::ceil(fTables[0]->ColumnWidthFor(text.c_str()));
    fMeasured.emplace(text, width);
    return width;
}

// Bars of the range chosen, labelled below at round times in local time: the hours, or the
// days where the bars are longer.
void StatisticsWindow::ShowChart(BChartView* view, const TrafficStatistics::Chart& chart)
{
    static const char* kAxis[] = {
        "Minute of the last hour (local time)", "Quarter hour of the last day (local time)",
        "Hour of the last week (local time)", "All the rows kept (local time)"};
    static const char* kPer[] = {"Entries per minute", "Entries per 15 minutes", "Entries per hour",
                                 "Entries per bar"};
    view->SetAxisLabels(kAxis[chart.range], kPer[chart.range]);
    std::vector<std::pair<int64, int64>> values;
    std::vector<std::string> tips;
    for (size_t index = 0; index < chart.bars.size(); index++) {
        const TrafficStatistics::Minute& bar = chart.bars[index];
        values.emplace_back(bar.inbound, bar.outbound);
        const time_t from =
            static_cast<time_t>(chart.start + static_cast<int64>(index) * chart.step);
        const char* start = LogTime::Format(from);
        std::string tip = start != nullptr ? start : "";
        const char* end = LogTime::Format(from + static_cast<time_t>(chart.step) - 1);
        tip += std::string(" to ") + (end != nullptr ? end : "") + ": " + Grouped(bar.inbound) +
               " inbound, " + Grouped(bar.outbound) + " outbound";
        tips.push_back(tip);
    }
    // A label where the bar starts a round span: every ten minutes, three hours, a day, or
    // as many bars as keep the labels apart.
    std::vector<std::pair<int32, std::string>> ticks;
    const int32 count = static_cast<int32>(values.size());
    const int64 every = chart.range == TrafficStatistics::kLastHour  ? 600
                        : chart.range == TrafficStatistics::kLastDay ? 3 * 3600
                                                                     : 86400;
    const int64 spacing = std::max<int64>(every, chart.step * std::max<int32>(1, count / 8));
    for (int32 index = 0; index < count; index++) {
        const time_t at = static_cast<time_t>(chart.start + static_cast<int64>(index) * chart.step);
        tm local{};
        localtime_r(&at, &local);
        const int64 localSeconds = static_cast<int64>(at) + local.tm_gmtoff;
        if (localSeconds % spacing != 0 && !(chart.range == TrafficStatistics::kEverything &&
                                             index % std::max<int32>(1, count / 6) == 0))
            continue;
        char text[32];
        if (chart.step < 3600 || chart.range == TrafficStatistics::kLastDay)
            snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour, local.tm_min);
        else if (chart.step < 86400)
            snprintf(text, sizeof(text), "%d/%d %02d:00", local.tm_mon + 1, local.tm_mday,
                     local.tm_hour);
        else
            snprintf(text, sizeof(text), "%d/%d", local.tm_mon + 1, local.tm_mday);
        if (chart.range == TrafficStatistics::kLastDay && local.tm_hour == 0 && local.tm_min == 0)
            snprintf(text, sizeof(text), "%d/%d", local.tm_mon + 1, local.tm_mday);
        ticks.emplace_back(index, text);
    }
    view->SetValues(values, ticks, tips);
}

std::string StatisticsWindow::Grouped(int64 value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > (value < 0 ? 1 : 0); at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

void StatisticsWindow::SetUpChart(BChartView* chart, int32 range)
{
    chart->SetSeries("Inbound", kInboundColor, "Outbound", kOutboundColor);
    chart->SetChoices({std::begin(kRangeLabels), std::end(kRangeLabels)}, range);
}

ListSnapshot StatisticsWindow::TableRows(int32 table) const
{
    return table >= 0 && table < 3 ? fTables[table]->ShownRows() : ListSnapshot();
}

std::vector<std::string> StatisticsWindow::TableLabels(int32 table) const
{
    std::vector<std::string> labels;
    if (table < 0 || table > 2)
        return labels;
    for (int32 column = 0; column < kColumnCount; column++)
        labels.push_back(column == kEntryColumn ? kTableLabels[table] : kColumnLabels[column]);
    return labels;
}

// The secondary button on an entry: its page, its rows, or the whole table saved.
void StatisticsWindow::_RowMenu(BMessage* message)
{
    constexpr uint32 kOpen = 'open';
    constexpr uint32 kFind = 'find';
    constexpr uint32 kSave = 'save';
    int32 table = -1;
    int32 x = 0;
    int32 y = 0;
    message->FindInt32("table", &table);
    message->FindInt32("x", &x);
    message->FindInt32("y", &y);
    if (table < 0 || table > 2)
        return;
    const int32 row = fTables[table]->CurrentSelection();
    BPopUpMenu menu("Entry", false, false);
    menu.AddItem(new BMenuItem("Open Page", new BMessage(kOpen)));
    menu.AddItem(new BMenuItem("Find Rows", new BMessage(kFind)));
    menu.AddSeparatorItem();
    menu.AddItem(new BMenuItem("Save Table As\xe2\x80\xa6", new BMessage(kSave)));
    BMenuItem* chosen = menu.Go(BPoint(x, y));
    if (chosen == nullptr)
        return;
    switch (chosen->Command()) {
    case kOpen: {
        BMessage invoked(kMsgRowInvoked);
        invoked.AddInt32("table", table);
        invoked.AddInt32("row", row);
        _RowInvoked(&invoked);
        break;
    }
    case kFind: {
        fPendingFind = FindTextFor(table, row);
        _FindLater();
        break;
    }
    case kSave: {
        BMessage save(kMsgSaveTable);
        save.AddInt32("table", table);
        fViewer.SendMessage(&save);
        break;
    }
    default:
        break;
    }
}

// A double click or Enter on an entry opens its page.
void StatisticsWindow::_RowInvoked(BMessage* message)
{
    int32 table = -1;
    int32 row = -1;
    message->FindInt32("table", &table);
    message->FindInt32("row", &row);
    std::string key;
    {
        std::lock_guard lock(fLock);
        if (table < 0 || table > 2 || row < 0 || static_cast<size_t>(row) >= fKeys[table].size())
            return;
        key = fKeys[table][row];
    }
    if (key.empty())
        return;
    // The click before the double click finds nothing.
    fPendingFind.clear();
    delete fFindRunner;
    fFindRunner = nullptr;
    BMessage show(kMsgShowHostPage);
    show.AddInt32("table", table);
    show.AddString("key", key.c_str());
    fViewer.SendMessage(&show);
}

void StatisticsWindow::_SortPressed(BMessage* message)
{
    int32 table = -1;
    int32 column = -1;
    if (message->FindInt32("table", &table) != B_OK || table < 0 || table > 2 ||
        message->FindInt32("column", &column) != B_OK || column < 0 || column >= kColumnCount)
        return;
    {
        std::lock_guard lock(fLock);
        const int32 sortBy = kSortBy[column];
        // The same column again turns the order round; another starts with the most rows, the
        // latest times and the first entries.
        if (fView.sortColumn[table] == sortBy)
            fView.ascending[table] = !fView.ascending[table];
        else
            fView.ascending[table] = sortBy == EntryTables::kKey;
        fView.sortColumn[table] = sortBy;
    }
    fTables[table]->SetSortMark(column, fView.ascending[table]);
    _ShowTable(table, fShown.entries[table]);
    if (_Measure(table))
        _Arrange();
    fViewer.SendMessage(kMsgStatisticsViewChanged);
}

// A click on a choice above the chart shows that range; one on a bar finds the rows of its span.
void StatisticsWindow::_ChoosePressed(BMessage* message)
{
    int32 slot = -1;
    if (message->FindInt32("slot", &slot) == B_OK) {
        const TrafficStatistics::Chart& chart = fShown.chart;
        if (slot < 0 || static_cast<size_t>(slot) >= chart.bars.size())
            return;
        const int64 from = chart.start + static_cast<int64>(slot) * chart.step;
        BMessage find(kMsgFindField);
        find.AddString("text", TimeSpanTerm(from, from + chart.step).c_str());
        fViewer.SendMessage(&find);
        return;
    }
    int32 choice = -1;
    if (message->FindInt32("choice", &choice) != B_OK || choice < 0 ||
        choice >= TrafficStatistics::kRanges)
        return;
    {
        std::lock_guard lock(fLock);
        fView.range = choice;
    }
    SetUpChart(fChart, choice);
    // The viewer sends a summary with the chart of the range chosen at once.
    fViewer.SendMessage(kMsgStatisticsViewChanged);
}

// A click finds the entry's rows once it is plain that no second click follows it: the find
// brings the main window forward, which would take the second click of a double click, the
// one that opens the entry's page.
void StatisticsWindow::_RowPressed(BMessage* message)
{
    int32 table = -1;
    int32 row = -1;
    message->FindInt32("table", &table);
    message->FindInt32("row", &row);
    fPendingFind = FindTextFor(table, row);
    delete fFindRunner;
    fFindRunner = nullptr;
    if (fPendingFind.empty())
        return;
    const BMessage find(kMsgFindLater);
    fFindRunner = new BMessageRunner(BMessenger(this), &find, kDoubleClickTime, 1);
}

void StatisticsWindow::_FindLater()
{
    delete fFindRunner;
    fFindRunner = nullptr;
    if (fPendingFind.empty())
        return;
    BMessage find(kMsgFindField);
    find.AddString("text", fPendingFind.c_str());
    fPendingFind.clear();
    fViewer.SendMessage(&find);
}
