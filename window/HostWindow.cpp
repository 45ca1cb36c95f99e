/*
 * Shows one entry's page and turns presses in it into searches sent to the viewer. ShowEntry
 * leaves a request under fLock and posts a message; the window's thread then takes the request in
 * _Count, goes through its rows without the lock, publishes the finished page and fills the views
 * from it. _ShowChart and _ChartPressed work from that page, and fShownChart keeps the bars on
 * display so that a pressed one can be traced back to its time span. fLock guards fPending and
 * fPage only.
 */
#include "HostWindow.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

#include <Button.h>
#include <CLVColumn.h>
#include <CLVContainerView.h>
#include <CLVEasyItem.h>
#include <ChartView.h>
#include <ColumnListView.h>
#include <Message.h>
#include <StringView.h>

#include "StatisticsWindow.h"
#include "TimeSpan.h"

namespace {

constexpr uint32 kMsgCountRows = 'LHCR';
constexpr uint32 kMsgShowRows = 'LHSR';
constexpr uint32 kMsgHostChart = 'LHCH';

// A BRect's width is one less than the pixels it covers, so 799 by 599 gives 800 by 600 pixels;
// the same one is taken off in the size limits and in _Arrange.
constexpr BRect kDefaultFrame(120, 120, 120 + 799, 120 + 599);
constexpr float kMinWidth = 480;
constexpr float kMinHeight = 400;
constexpr float kLargestSize = 32767;
constexpr float kMargin = 8;
constexpr float kNumberWidth = 70;

std::string TimeText(int64 seconds)
{
    // The page's -1 for no time ends up as "never", and so does a time that Format returns null
    // for.
    const char* text = seconds >= 0 ? LogTime::Format(static_cast<time_t>(seconds)) : nullptr;
    return text != nullptr ? text : "never";
}

ColumnListView* MakeTable(BWindow* window, const char* label)
{
    CLVContainerView* container = nullptr;
    auto* list =
        new ColumnListView(BRect(0, 0, 200, 200), &container, label, B_FOLLOW_LEFT | B_FOLLOW_TOP,
                           B_WILL_DRAW | B_FRAME_EVENTS | B_NAVIGABLE, B_SINGLE_SELECTION_LIST,
                           false, false, true, false, B_NO_BORDER);
    list->AddColumn(new CLVColumn(label, 150, CLV_HEADER_TRUNCATE, 40));
    list->AddColumn(new CLVColumn("Rows", kNumberWidth, CLV_HEADER_TRUNCATE, 30));
    window->AddChild(container);
    return list;
}

void Fill(ColumnListView* list, const std::vector<HostPage::Count>& counts)
{
    std::vector<CLVListItem*> rows;
    rows.reserve(counts.size());
    for (const HostPage::Count& count : counts) {
        auto* row = new CLVEasyItem;
        row->SetColumnContent(0, count.key.c_str());
        // Counts are never shortened.
        row->SetColumnContent(1, StatisticsWindow::Grouped(count.rows).c_str(), false, true);
        rows.push_back(row);
    }
    list->ReplaceItems(rows, -1);
}

} // namespace

HostWindow::HostWindow(const BMessenger& viewer)
    : BWindow(kDefaultFrame, "Corvane Log Viewer: Host", B_TITLED_WINDOW, 0, B_CURRENT_WORKSPACE),
      fViewer(viewer)
{
    // The frames given to the views here are placeholders: _Arrange sets the real ones, and
    // following left and top keeps the views from moving by themselves on a resize.
    fSummary = new BStringView(BRect(0, 0, 200, 20), "summary", "", B_FOLLOW_LEFT | B_FOLLOW_TOP);
    AddChild(fSummary);
    fShowRows =
        new BButton(BRect(0, 0, 100, 24), "show rows", "Show Rows", new BMessage(kMsgShowRows));
    AddChild(fShowRows);
    fChart = new BChartView(BRect(0, 0, 200, 200), "chart", B_FOLLOW_LEFT | B_FOLLOW_TOP);
    StatisticsWindow::SetUpChart(fChart, fRange);
    AddChild(fChart);
    BMessage chart(kMsgHostChart);
    fChart->SetChoiceMessage(&chart);
    fPorts = MakeTable(this, "Service");
    fPeers = MakeTable(this, "Peer");
    SetSizeLimits(kMinWidth - 1, kLargestSize, kMinHeight - 1, kLargestSize);
    // Comes last because _Arrange uses the button, the summary, the chart and both tables, which
    // must exist by then.
    _Arrange();
}

void HostWindow::MessageReceived(BMessage* message)
{
    switch (message->what) {
    case kMsgCountRows:
        _Count();
        break;
    case kMsgShowRows: {
        std::shared_ptr<const HostPage> page = Page();
        if (page == nullptr)
            break;
        BMessage find(kMsgFindField);
        // The find text comes from the published page, not from a request still waiting, so the
        // search matches the entry last counted.
        find.AddString("text", page->FindText().c_str());
        fViewer.SendMessage(&find);
        break;
    }
    case kMsgHostChart:
        _ChartPressed(message);
        break;
    default:
        break;
    }
}

bool HostWindow::QuitRequested()
{
    Hide();
    // Returning false keeps BWindow from quitting, which would delete the window; a later
    // ShowEntry can use it again.
    return false;
}

void HostWindow::FrameResized(float, float)
{
    _Arrange();
}

void HostWindow::ShowEntry(EntryTables::Kind kind, const std::string& key, const std::string& name,
                           ListSnapshot rows, time_t now)
{
    bool post = false;
    {
        std::lock_guard lock(fLock);
        // A request still waiting already has a message on its way, so the new one just takes its
        // place. Three quick calls for A, B and C before the window gets to run post one message,
        // and only C is counted.
        post = !fPending.has_value();
        fPending = Pending{kind, key, name, std::move(rows), now};
    }
    if (post)
        PostMessage(kMsgCountRows);
}

std::shared_ptr<const HostPage> HostWindow::Page() const
{
    // The lock covers just the copy of the pointer; the caller's share keeps its page alive even
    // when _Count publishes another.
    std::lock_guard lock(fLock);
    return fPage;
}

std::string HostWindow::SummaryText() const
{
    return fSummary->Text();
}

// The summary line and the button along the top, the chart under them, and the services and
// the peers side by side below it.
void HostWindow::_Arrange()
{
    const BRect bounds = Bounds();
    const float width = bounds.Width() + 1;
    const float height = bounds.Height() + 1;
    float buttonWidth = 0;
    float buttonHeight = 0;
    fShowRows->GetPreferredSize(&buttonWidth, &buttonHeight);
    // Turns the preferred size into whole pixels, rounding up so that the label is not cut: a
    // width of 74.3 gives 76.
    buttonWidth = std::ceil(buttonWidth) + 1;
    buttonHeight = std::ceil(buttonHeight) + 1;
    fShowRows->MoveTo(BPoint(width - kMargin - buttonWidth, kMargin));
    fShowRows->ResizeTo(buttonWidth - 1, buttonHeight - 1);
    fSummary->MoveTo(BPoint(kMargin, kMargin));
    fSummary->ResizeTo(std::max(10.0f, width - 3 * kMargin - buttonWidth) - 1, buttonHeight - 1);

    const float top = kMargin + buttonHeight + kMargin;
    // The chart gets 55 percent of the height left under the button once the two lower margins are
    // taken off. With a height of 600 and a button of 25, top is 41, the chart is 298 high, and
    // the tables start at 347 and are 245 high.
    const float chartHeight = std::floor((height - top - 2 * kMargin) * 0.55f);
    fChart->MoveTo(BPoint(kMargin, top));
    fChart->ResizeTo(width - 2 * kMargin - 1, chartHeight - 1);
    const float tablesTop = top + chartHeight + kMargin;
    const float tableWidth = std::floor((width - 3 * kMargin) / 2);
    const float tableHeight = std::max(40.0f, height - tablesTop - kMargin);
    float left = kMargin;
    for (ColumnListView* table : {fPorts, fPeers}) {
        table->ContainerView()->MoveTo(BPoint(left, tablesTop));
        table->ContainerView()->ResizeTo(tableWidth - 1, tableHeight - 1);
        // The key column takes what the fixed number column leaves, less 17 pixels. In a window
        // 800 wide each table is 388 and this column 301; the floor of 40 keeps the width positive
        // in a narrow table.
        table->ColumnAt(0)->SetWidth(std::max(40.0f, tableWidth - 14 - kNumberWidth - 3));
        table->ColumnAt(1)->SetWidth(kNumberWidth);
        left += tableWidth + kMargin;
    }
}

void HostWindow::_Count()
{
    std::optional<Pending> pending;
    {
        std::lock_guard lock(fLock);
        // Emptying fPending under the lock is what makes the next ShowEntry post again; a request
        // that arrives during the count below gets a message of its own.
        pending.swap(fPending);
    }
    if (!pending.has_value())
        return;
    // Counted into a page no other thread can see yet and without the lock, so that callers of
    // ShowEntry and Page do not wait for a long pass over the rows.
    auto page = std::make_shared<HostPage>(pending->kind, pending->key, pending->now);
    pending->rows.ForEach([&page](const std::string_view* cells, int32 count) {
        page->Add(cells, count);
        return true;
    });
    {
        std::lock_guard lock(fLock);
        // From here on the page is shared as const and must not change; the next request makes a
        // new one. It is published before the views are filled, as _ShowChart fetches it through
        // Page.
        fPage = page;
    }

    const char* kinds[] = {"outside host", "local device", "service"};
    std::string title = "Corvane Log Viewer: " + page->Key();
    if (!pending->name.empty())
        title += " (" + pending->name + ")";
    SetTitle(title.c_str());
    std::string summary = page->Key();
    if (!pending->name.empty())
        summary += " (" + pending->name + ")";
    summary += ", " + std::string(kinds[page->Kind()]) + ": " +
               StatisticsWindow::Grouped(page->Inbound() + page->Outbound()) + " rows (" +
               StatisticsWindow::Grouped(page->Inbound()) + " in, " +
               StatisticsWindow::Grouped(page->Outbound()) + " out), first seen " +
               TimeText(page->FirstSeen()) + ", last seen " + TimeText(page->LastSeen());
    fSummary->SetText(summary.c_str());
    Fill(fPorts, page->Ports());
    Fill(fPeers, page->Peers());
    // A service has peers only.
    if (page->Kind() == EntryTables::kServices)
        fPorts->ContainerView()->Hide();
    else if (fPorts->ContainerView()->IsHidden())
        fPorts->ContainerView()->Show();
    _ShowChart();
}

void HostWindow::_ShowChart()
{
    std::shared_ptr<const HostPage> page = Page();
    if (page == nullptr)
        return;
    // Kept as a member because _ChartPressed needs the start and step of the very bars that are
    // drawn.
    fShownChart = page->MakeChart(static_cast<TrafficStatistics::Range>(fRange));
    StatisticsWindow::ShowChart(fChart, fShownChart);
}

void HostWindow::_ChartPressed(BMessage* message)
{
    // The same message reports two things: "slot" is a pressed bar, "choice" a newly picked range.
    // The slot is looked for first and, when present, ends the handling even if it is out of
    // range.
    int32 slot = -1;
    if (message->FindInt32("slot", &slot) == B_OK) {
        std::shared_ptr<const HostPage> page = Page();
        if (page == nullptr || slot < 0 || static_cast<size_t>(slot) >= fShownChart.bars.size())
            return;
        // Slot 2 of a chart with start 1000 and step 60 runs from 1120 to 1180; the search joins
        // that span to the entry's own term.
        const int64 from = fShownChart.start + static_cast<int64>(slot) * fShownChart.step;
        BMessage find(kMsgFindField);
        find.AddString(
            "text", (page->FindText() + " " + TimeSpanTerm(from, from + fShownChart.step)).c_str());
        fViewer.SendMessage(&find);
        return;
    }
    int32 choice = -1;
    if (message->FindInt32("choice", &choice) != B_OK || choice < 0 ||
        choice >= TrafficStatistics::kRanges)
        return;
    // The range stays for entries opened later too; with no page yet, _ShowChart does nothing and
    // _Count draws with this range once there is one.
    fRange = choice;
    StatisticsWindow::SetUpChart(fChart, choice);
    _ShowChart();
}
