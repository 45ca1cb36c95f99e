#ifndef HOST_WINDOW_H
#define HOST_WINDOW_H

#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <ListSnapshot.h>
#include <Messenger.h>
#include <Window.h>

#include "HostPage.h"

class BButton;
class BChartView;
class BStringView;
class ColumnListView;

// Posted by the statistics window to the viewer: the page of an entry is to open, "table"
// (int32: EntryTables::Kind) and "key" (string).
constexpr uint32 kMsgShowHostPage = 'LSHP';

// The page of one outside host, local device or service, over the rows kept when it opened:
// its rows in and out, first and last seen, its name, a chart of its rows over the range
// chosen, the services and peers it had with their rows, and "Show Rows", which sets the main
// window's find bar to it. The viewer keeps one and shows each entry asked for in it; closing
// it only hides it. The rows are gone through on the window's own thread.
class HostWindow : public BWindow
{
public:
    explicit HostWindow(const BMessenger& viewer);

    void MessageReceived(BMessage* message) override;
    bool QuitRequested() override;
    void FrameResized(float width, float height) override;

    // Any thread, without waiting: the window shows the entry `key` of `kind` (with `name`,
    // "" for none) over `rows`, read at `now`.
    void ShowEntry(EntryTables::Kind kind, const std::string& key, const std::string& name,
                   ListSnapshot rows, time_t now);
    // The page shown now, once its rows were counted; null before.
    std::shared_ptr<const HostPage> Page() const;
    std::string SummaryText() const;

private:
    struct Pending
    {
        EntryTables::Kind kind;
        std::string key;
        std::string name;
        ListSnapshot rows;
        time_t now;
    };

    void _Arrange();
    void _Count();
    void _ShowChart();
    void _ChartPressed(BMessage* message);

    BMessenger fViewer;
    BStringView* fSummary;
    BChartView* fChart;
    ColumnListView* fPorts;
    ColumnListView* fPeers;
    BButton* fShowRows;

    mutable std::mutex fLock;
    std::optional<Pending> fPending;
    std::shared_ptr<const HostPage> fPage;
    int32 fRange = TrafficStatistics::kLastWeek;
    TrafficStatistics::Chart fShownChart;
};

#endif // HOST_WINDOW_H
