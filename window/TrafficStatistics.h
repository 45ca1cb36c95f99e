#ifndef TRAFFIC_STATISTICS_H
#define TRAFFIC_STATISTICS_H

#include <ctime>
#include <deque>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <SupportDefs.h>
#include <TextTable.h>

#include "EntryTables.h"
#include "LogTime.h"

// What the rows kept say about the traffic: the outside hosts, the local devices (the private,
// link-local and loopback addresses) and the services (the destination port: the local service
// of an inbound row, the outside one of an outbound row), each with its inbound and outbound
// rows (and the rest that EntryTables counts), and the rows of each minute kept, for charts of
// the last hour, day, week or all the rows kept. It is told of every row the list takes in and
// every row it lets go, each at a cost that does not grow with the rows kept.
//
// Each table counts at most TableLimit distinct entries; the rows of entries beyond it are
// counted apart, as "others", so the memory stays bounded whatever the number of addresses.
// The minutes take 24 bytes each minute that has rows kept.
class TrafficStatistics
{
public:
    static constexpr size_t kTableLimit = EntryTables::kTableLimit;
    static constexpr int kMinutes = 60;

    struct Count
    {
        std::string key;
        int64 inbound = 0;
        int64 outbound = 0;

        bool operator==(const Count&) const = default;
    };

    struct Minute
    {
        int64 inbound = 0;
        int64 outbound = 0;

        bool operator==(const Minute&) const = default;
    };

    struct Table
    {
        // The most rows first; at most the number asked for.
        std::vector<Count> top;
        // Rows of entries the table had no room for.
        Count others;
        size_t distinct = 0;
    };

    // What a chart covers and how finely.
    enum Range : int32
    {
        // The last hour, by the minute.
        kLastHour = 0,
        // The last day, by the quarter of an hour.
        kLastDay,
        // The last week, by the hour.
        kLastWeek,
        // All the rows kept, in bars of a size that fits them.
        kEverything,
    };
    static constexpr int32 kRanges = 4;

    struct Chart
    {
        Range range = kLastHour;
        // The start of the first bar, in seconds since 1970, and the seconds each bar covers;
        // bars start at whole multiples of it in local time.
        int64 start = 0;
        int64 step = 60;
        std::vector<Minute> bars;
    };

    struct Summary
    {
        Table hosts;
        Table devices;
        Table services;
        // The minutes up to the one of `now`, oldest first.
        std::vector<Minute> minutes;
        int64 rows = 0;
        // Every entry of each table (EntryTables::Kind), when asked for.
        EntryTables::Table entries[EntryTables::kKinds];
        bool pairsFull = false;
        Chart chart;
        // Set by the viewer while the rows kept are still being counted.
        bool counting = false;
    };

    // `clock` tells the time a row's time is read against (it has no year); the system's
    // clock when none is given.
    explicit TrafficStatistics(size_t tableLimit = kTableLimit,
                               std::function<time_t()> clock = nullptr);

    // A row's cell texts: time ("1/3 9:05:07"), direction ("Inbound" or "Outbound"),
    // source, its port, destination, its port. Rows of fewer cells or another direction are
    // not counted.
    void Add(const std::string_view* cells, int32 count);
    void Remove(const std::string_view* cells, int32 count);
    void Clear();

    // The `top` largest entries of each table and the minutes of the hour up to `now`; with
    // `everyEntry`, every entry of each table too, and the chart of `range`.
    Summary Summarize(size_t top, time_t now, bool everyEntry = false,
                      Range range = kLastHour) const;
    // The chart of `range` up to `now` over the rows kept.
    Chart MakeChart(Range range, time_t now) const;
    // The bars of `range` up to `now` over `minutes` (minutes since 1970 with their rows, in
    // any order): what MakeChart does for the rows kept, for any rows.
    static Chart MakeChart(Range range, time_t now,
                           const std::vector<std::pair<int64, Minute>>& minutes);

    // Whether an address is of the local side: private, link-local or loopback, IPv4 or IPv6.
    static bool IsLocal(std::string_view address);

private:
    struct Counts
    {
        int64 inbound = 0;
        int64 outbound = 0;
    };
    // The rows of one minute, in the order the rows came.
    struct MinuteRows
    {
        int64 minute = 0;
        Counts counts;
    };
    struct Bucket
    {
        // Minutes since 1970.
        int64 minute = -1;
        Counts counts;
    };

    void _Count(const std::string_view* cells, int32 count, int64 step);
    void _CountMinute(int64 minute, bool inbound, int64 step);
    Table _Top(EntryTables::Kind kind, size_t top) const;
    std::function<time_t()> fClock;
    LogTime fTime;
    EntryTables fEntries;
    Bucket fBuckets[kMinutes];
    std::deque<MinuteRows> fMinuteRows;
    int64 fRows = 0;
};

#endif // TRAFFIC_STATISTICS_H
