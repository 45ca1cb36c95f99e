#ifndef STATISTICS_WINDOW_H
#define STATISTICS_WINDOW_H

#include <ctime>
#include <mutex>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <GraphicsDefs.h>
#include <ListSnapshot.h>
#include <Messenger.h>
#include <Window.h>

#include "TrafficStatistics.h"
#include "WindowLayout.h"

class BChartView;
class BMessageRunner;
class BStringView;
class BTextControl;
class CLVListItem;
class ColumnListView;

// Posted by the statistics window to the viewer: the find bar is to hold "text" (string).
constexpr uint32 kMsgFindField = 'LFFD';
// Posted by the statistics window to the viewer when the user closed it.
constexpr uint32 kMsgStatisticsClosed = 'LSCL';
// Posted by the statistics window to the viewer after the user moved or resized it.
constexpr uint32 kMsgStatisticsFrameChanged = 'LSFC';
// Posted by the statistics window to the viewer: the user asked to save the table "table"
// (int32) as shown, as CSV.
constexpr uint32 kMsgSaveTable = 'LSST';
// Posted by the statistics window to the viewer after the user sorted a table or chose the
// chart's range: the layout file keeps it, and the next summary follows it.
constexpr uint32 kMsgStatisticsViewChanged = 'LSVC';

// Who the network talks to, over the rows kept: every outside host, local device and service
// with its rows, inbound and outbound, distinct ports and peers and first and last seen, each
// table sorted by the column the user chose and cut down by its filter box, and a chart of the
// rows over the last hour, day or week or all the rows kept. The viewer hands it a summary now
// and then; a click on an entry of a table asks the viewer to find that entry's rows. It waits
// for nobody but the display.
class StatisticsWindow : public BWindow
{
public:
    static constexpr size_t kTop = 10;

    // Opens at `frame` when it is valid, else where it opens the first time, as `view` says.
    StatisticsWindow(const BMessenger& viewer, BRect frame, const StatisticsView& view = {});
    ~StatisticsWindow() override;

    void MessageReceived(BMessage* message) override;
    bool QuitRequested() override;
    void FrameMoved(BPoint origin) override;
    void FrameResized(float width, float height) override;

    // Any thread, without waiting: the window shows the summary, with the names known of its
    // addresses, taken at `now`, on its own thread.
    void SetSummary(const TrafficStatistics::Summary& summary,
                    std::vector<std::pair<std::string, std::string>> names, time_t now);
    // What the find bar is to hold for the entry at `row` of table `table` (0 hosts, 1 devices,
    // 2 services) as shown now; "" for none.
    std::string FindTextFor(int32 table, int32 row) const;
    // What the window says under the tables.
    std::string NoteText() const;
    // Any thread, without waiting: the hosts and devices whose rows the tables draw on a tint of
    // that colour, from the next summary on.
    void SetTints(std::vector<std::pair<std::string, rgb_color>> hosts);
    // Any thread: how the tables are sorted and the chart's range now.
    StatisticsView View() const;
    // Any thread: the rows the table `table` shows now, and its column labels, for a save.
    ListSnapshot TableRows(int32 table) const;
    std::vector<std::string> TableLabels(int32 table) const;
    // A count as the tables show it: "22,512".
    static std::string Grouped(int64 value);
    // The series in the tray's colours and the ranges offered above `chart`, `range` chosen.
    static void SetUpChart(BChartView* chart, int32 range);
    // Shows `chart` in `view`: its bars, labelled below in local dates and times, with a tip
    // of each bar's span and counts.
    static void ShowChart(BChartView* view, const TrafficStatistics::Chart& chart);

private:
    void _Arrange();
    void _ShowSummary();
    void _ShowTable(int32 index, const EntryTables::Table& table);
    void _FindWidest(int32 index, const std::vector<std::string>& labels,
                     const std::vector<CLVListItem*>& rows);
    bool _Measure(int32 index);
    float _TextWidth(const std::string& text);
    void _RowPressed(BMessage* message);
    void _SortPressed(BMessage* message);
    void _RowInvoked(BMessage* message);
    void _RowMenu(BMessage* message);
    void _FindLater();
    void _ChoosePressed(BMessage* message);

    BMessenger fViewer;
    BTextControl* fFilters[3];
    ColumnListView* fTables[3];
    BChartView* fChart;
    BStringView* fNote;

    // Handed over by SetSummary.
    mutable std::mutex fLock;
    TrafficStatistics::Summary fPending;
    std::vector<std::pair<std::string, std::string>> fPendingNames;
    time_t fPendingNow = 0;
    bool fHasPending = false;
    std::vector<std::pair<std::string, rgb_color>> fPendingTints;
    // What the tables show, by row: the key of each entry ("" for the others).
    std::vector<std::string> fKeys[3];
    StatisticsView fView;
    // What a click on an entry is to find, once no second click came.
    std::string fPendingFind;
    BMessageRunner* fFindRunner = nullptr;
    // The last summary shown, for a new order or filter.
    TrafficStatistics::Summary fShown;
    std::unordered_map<std::string, std::string> fShownNames;
    // The texts of each table's columns that need the most width (its header, its longest
    // entries, its widest counts), the width of each column that shows them whole, which share
    // out the window's width, and the widths of texts measured before.
    std::vector<std::vector<std::string>> fWidest[3];
    std::vector<float> fWidths[3];
    std::unordered_map<std::string, float> fMeasured;
};

#endif // STATISTICS_WINDOW_H
