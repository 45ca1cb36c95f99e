#ifndef STATISTICS_COUNT_H
#define STATISTICS_COUNT_H

#include <atomic>
#include <functional>
#include <memory>
#include <thread>

#include <ListSnapshot.h>
#include <Messenger.h>

#include "TrafficStatistics.h"

// The first count of the rows kept, when the statistics window first opens, on a thread of its
// own: over millions of rows it takes seconds, which the viewer's thread spends on the rows
// that keep coming instead. Posts `done` to `target` once the statistics are made.
class StatisticsCount
{
public:
    StatisticsCount(ListSnapshot rows, const BMessenger& target, uint32 done);
    // Stops the count if it still runs and waits for its thread.
    ~StatisticsCount();
    StatisticsCount(const StatisticsCount&) = delete;
    StatisticsCount& operator=(const StatisticsCount&) = delete;

    // Once `done` came: the statistics of the rows, for the caller to take.
    std::unique_ptr<TrafficStatistics> Take();

    // A seam for tests: each count calls `hook` on its thread before it begins (null for none).
    static void SetStartHookForTests(std::function<void()> hook);

private:
    void _Count();

    const ListSnapshot fRows;
    BMessenger fTarget;
    uint32 fDone;
    std::unique_ptr<TrafficStatistics> fStatistics;
    std::atomic<bool> fStop = false;
    std::thread fThread;
};

#endif // STATISTICS_COUNT_H
