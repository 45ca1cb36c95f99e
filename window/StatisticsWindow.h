#ifndef STATISTICS_WINDOW_H
#define STATISTICS_WINDOW_H

#include <ctime>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include <Messenger.h>
#include <Window.h>

#include "TrafficStatistics.h"

class BChartView;
class BStringView;
class ColumnListView;

// Posted by the statistics window to the viewer: the find bar is to hold "text" (string).
constexpr uint32 kMsgFindField = 'LFFD';
// Posted by the statistics window to the viewer when the user closed it.
constexpr uint32 kMsgStatisticsClosed = 'LSCL';
// Posted by the statistics window to the viewer after the user moved or resized it.
constexpr uint32 kMsgStatisticsFrameChanged = 'LSFC';

// Who the network talks to, over the rows kept: the top outside hosts, local devices and
// services with their inbound and outbound rows, and a chart of the rows of each minute of the
// last hour. The viewer hands it a summary now and then; a click on an entry of a table asks
// the viewer to find that entry's rows. It waits for nobody but the display.
class StatisticsWindow : public BWindow
{
public:
    static constexpr size_t kTop = 10;

    // Opens at `frame` when it is valid, else where it opens the first time.
    StatisticsWindow(const BMessenger& viewer, BRect frame);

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

private:
    void _Arrange();
    void _ShowSummary();
    void _ShowTable(int32 index, const TrafficStatistics::Table& table);
    void _RowPressed(BMessage* message);

    BMessenger fViewer;
    ColumnListView* fTables[3];
    BChartView* fChart;
    BStringView* fNote;

    // Handed over by SetSummary.
    mutable std::mutex fLock;
    TrafficStatistics::Summary fPending;
    std::vector<std::pair<std::string, std::string>> fPendingNames;
    time_t fPendingNow = 0;
    bool fHasPending = false;
    // What the tables show, by row: the key of each entry ("" for the others).
    std::vector<std::string> fKeys[3];
};

#endif // STATISTICS_WINDOW_H
