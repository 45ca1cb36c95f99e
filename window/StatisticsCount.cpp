/*
 * Counts a snapshot of rows into a statistics object on a worker thread. Only the worker touches
 * the object until it is joined, which Take does before handing it over; the destructor raises the
 * stop flag before it joins.
 */
#include "StatisticsCount.h"

#include <pthread.h>

#include <mutex>

namespace {

std::mutex gHookLock;
std::function<void()> gStartHook;

} // namespace

void StatisticsCount::SetStartHookForTests(std::function<void()> hook)
{
    std::lock_guard lock(gHookLock);
    gStartHook = std::move(hook);
}

StatisticsCount::StatisticsCount(ListSnapshot rows, const BMessenger& target, uint32 done)
    : fRows(std::move(rows)), fTarget(target), fDone(done),
      fStatistics(std::make_unique<TrafficStatistics>())
{
    // Started in the body, when every member the thread uses is initialised.
    fThread = std::thread([this] { _Count(); });
}

StatisticsCount::~StatisticsCount()
{
    fStop = true;
    if (fThread.joinable())
        fThread.join();
}

std::unique_ptr<TrafficStatistics> StatisticsCount::Take()
{
    if (fThread.joinable())
        fThread.join();
    return std::move(fStatistics);
}

void StatisticsCount::_Count()
{
    pthread_setname_np(pthread_self(), "statistics");
    std::function<void()> hook;
    {
        std::lock_guard lock(gHookLock);
        // Copied so that the hook runs without the lock held.
        hook = gStartHook;
    }
    if (hook)
        hook();
    TrafficStatistics* statistics = fStatistics.get();
    fRows.ForEach([this, statistics](const std::string_view* cells, int32 count) {
        statistics->Add(cells, count);
        return !fStop.load(std::memory_order_relaxed);
    });
    // A stopped count may be partial, so it posts nothing.
    if (!fStop)
        fTarget.SendMessage(fDone);
}
