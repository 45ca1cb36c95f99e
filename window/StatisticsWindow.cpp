#include "StatisticsWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ChartView.h>
#include <ColumnListView.h>
#include <Message.h>
#include <StringView.h>

namespace {

constexpr uint32 kMsgShowSummary = 'LSSU';
constexpr uint32 kMsgRowPressed = 'LSTP';

// The tray's tints: red for inbound, green for outbound.
constexpr rgb_color kInboundColor = {255, 0, 0, 255};
constexpr rgb_color kOutboundColor = {0, 252, 0, 255};

const char* kTableLabels[] = {"Outside host", "Local device", "Service"};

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
constexpr float kLeastNumberWidth = 40;
constexpr float kScrollBarWidth = 14;
// The chart's axes, labels and legend need about this much; below it the tables give way.
constexpr float kChartMinHeight = 150;
constexpr float kTableMinRows = 3;
// Of the width of the three tables: an address with its name needs more than a service.
constexpr float kTableShares[] = {0.38f, 0.38f, 0.24f};
const char* kOthersLabel = "(others)";

std::string Grouped(int64 value)
{
    std::string digits = std::to_string(value);
    for (int at = static_cast<int>(digits.size()) - 3; at > (value < 0 ? 1 : 0); at -= 3)
        digits.insert(static_cast<size_t>(at), ",");
    return digits;
}

// "22 (ssh)" is found as port:22.
std::string PortOf(const std::string& service)
{
    const size_t space = service.find(" (");
    return space == std::string::npos ? service : service.substr(0, space);
}

} // namespace

StatisticsWindow::StatisticsWindow(const BMessenger& viewer, BRect frame)
    : BWindow(kDefaultFrame, "Corvane Log Viewer: Statistics", B_TITLED_WINDOW, 0,
              B_CURRENT_WORKSPACE),
      fViewer(viewer), fTables{}, fChart(nullptr), fNote(nullptr)
{
    // Placed where _Arrange puts them once the window has its size.
    for (int32 index = 0; index < 3; index++) {
        CLVContainerView* container = nullptr;
        fTables[index] = new ColumnListView(
            BRect(0, 0, 200, 200), &container, kTableLabels[index], B_FOLLOW_LEFT | B_FOLLOW_TOP,
            B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST, false, false, true,
            false, B_NO_BORDER);
        fTables[index]->AddColumn(new CLVColumn(kTableLabels[index], 100, 0x400, 40));
        fTables[index]->AddColumn(new CLVColumn("In", kNumberWidth, 0x400, 30));
        fTables[index]->AddColumn(new CLVColumn("Out", kNumberWidth, 0x400, 30));
        AddChild(container);
        BMessage pressed(kMsgRowPressed);
        pressed.AddInt32("table", index);
        fTables[index]->SetRowPressMessage(&pressed);
    }

    fChart = new BChartView(BRect(0, 0, 200, 200), "chart", B_FOLLOW_LEFT | B_FOLLOW_TOP);
    fChart->SetSeries("Inbound", kInboundColor, "Outbound", kOutboundColor);
    fChart->SetAxisLabels("Minute of the last hour (local time)", "Entries per minute");
    AddChild(fChart);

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

// The three tables share the width, the services' narrower, each as tall as its rows when there is
// room, otherwise scrolling; the chart takes the rest of the height above the note, never less than
// it needs for its axes.
void StatisticsWindow::_Arrange()
{
    const BRect bounds = Bounds();
    const float width = bounds.Width() + 1;
    const float height = bounds.Height() + 1;
    float noteHeight = 0;
    fNote->GetPreferredSize(nullptr, &noteHeight);
    noteHeight = std::ceil(noteHeight) + 2;

    // The header is about one row high; one row more for "(others)".
    const float rowHeight = fTables[0]->ItemHeight();
    const float fullTables = (kTop + 2) * rowHeight + 4;
    const float leastTables = (kTableMinRows + 1) * rowHeight + 4;
    const float tableHeight = std::clamp(height - 3 * kMargin - noteHeight - kChartMinHeight,
                                         std::min(leastTables, fullTables), fullTables);
    float left = kMargin;
    for (int32 index = 0; index < 3; index++) {
        const float tableWidth = std::floor((width - 4 * kMargin) * kTableShares[index]);
        fTables[index]->ContainerView()->MoveTo(BPoint(left, kMargin));
        left += tableWidth + kMargin;
        fTables[index]->ContainerView()->ResizeTo(tableWidth - 1, tableHeight - 1);
        // The numbers give up some of their width in a narrow table before the names do.
        const float numberWidth = std::clamp(std::floor((tableWidth - kScrollBarWidth) / 5),
                                             kLeastNumberWidth, kNumberWidth);
        const float nameWidth = tableWidth - kScrollBarWidth - 2 * numberWidth - 3;
        fTables[index]->ColumnAt(0)->SetWidth(
            std::max(nameWidth, fTables[index]->ColumnAt(0)->MinWidth()));
        fTables[index]->ColumnAt(1)->SetWidth(numberWidth);
        fTables[index]->ColumnAt(2)->SetWidth(numberWidth);
    }

    const float chartTop = kMargin + tableHeight + kMargin;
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
    time_t now = 0;
    {
        std::lock_guard lock(fLock);
        if (!fHasPending)
            return;
        summary = std::move(fPending);
        names = std::move(fPendingNames);
        now = fPendingNow;
        fHasPending = false;
    }
    for (int32 index = 0; index < 2; index++)
        fTables[index]->SetCellNotes({0}, names);
    _ShowTable(0, summary.hosts);
    _ShowTable(1, summary.devices);
    _ShowTable(2, summary.services);

    std::vector<std::pair<int64, int64>> values;
    for (const TrafficStatistics::Minute& minute : summary.minutes)
        values.emplace_back(minute.inbound, minute.outbound);
    // A label every ten minutes, at the minutes that end in 0.
    std::vector<std::pair<int32, std::string>> ticks;
    const int32 count = static_cast<int32>(values.size());
    for (int32 index = 0; index < count; index++) {
        const time_t at = now - static_cast<time_t>(count - 1 - index) * 60;
        tm local{};
        localtime_r(&at, &local);
        if (local.tm_min % 10 != 0)
            continue;
        char text[8];
        snprintf(text, sizeof(text), "%02d:%02d", local.tm_hour, local.tm_min);
        ticks.emplace_back(index, text);
    }
    fChart->SetValues(values, ticks);

    std::string note = "Over the " + Grouped(summary.rows) + " rows kept. ";
    const int64 others = summary.hosts.others.inbound + summary.hosts.others.outbound +
                         summary.devices.others.inbound + summary.devices.others.outbound +
                         summary.services.others.inbound + summary.services.others.outbound;
    note += "Each table counts up to " +
            Grouped(static_cast<int64>(TrafficStatistics::kTableLimit)) + " distinct entries";
    if (others > 0)
        note += "; the rows of the rest are counted as " + std::string(kOthersLabel);
    note += ". A click on an entry finds its rows.";
    fNote->SetText(note.c_str());
}

void StatisticsWindow::_ShowTable(int32 index, const TrafficStatistics::Table& table)
{
    std::vector<std::string> keys;
    ColumnListView* list = fTables[index];
    list->MakeEmpty();
    const auto addRow = [list](const std::string& label, int64 inbound, int64 outbound) {
        CLVEasyItem* row = new CLVEasyItem;
        row->SetColumnContent(0, label.c_str());
        row->SetColumnContent(1, Grouped(inbound).c_str(), true, true);
        row->SetColumnContent(2, Grouped(outbound).c_str(), true, true);
        list->AddItem(row);
    };
    for (const TrafficStatistics::Count& count : table.top) {
        addRow(count.key, count.inbound, count.outbound);
        keys.push_back(count.key);
    }
    if (table.others.inbound + table.others.outbound > 0) {
        addRow(kOthersLabel, table.others.inbound, table.others.outbound);
        keys.emplace_back();
    }
    std::lock_guard lock(fLock);
    fKeys[index] = std::move(keys);
}

void StatisticsWindow::_RowPressed(BMessage* message)
{
    int32 table = -1;
    int32 row = -1;
    message->FindInt32("table", &table);
    message->FindInt32("row", &row);
    const std::string text = FindTextFor(table, row);
    if (text.empty())
        return;
    BMessage find(kMsgFindField);
    find.AddString("text", text.c_str());
    fViewer.SendMessage(&find);
}
