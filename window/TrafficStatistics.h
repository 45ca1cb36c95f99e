#ifndef TRAFFIC_STATISTICS_H
#define TRAFFIC_STATISTICS_H

#include <ctime>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <SupportDefs.h>
#include <TextTable.h>

#include "LogTime.h"

// What the rows kept say about the traffic: the outside hosts, the local devices (the private,
// link-local and loopback addresses) and the services (the destination port: the local service
// of an inbound row, the outside one of an outbound row), each with its inbound and outbound
// rows, and the rows of each of the last 60 minutes. It is told of every row the list takes in
// and every row it lets go, each at a cost that does not grow with the rows kept.
//
// Each table counts at most TableLimit distinct entries; the rows of entries beyond it are
// counted apart, as "others", so the memory stays bounded whatever the number of addresses.
class TrafficStatistics
{
public:
    static constexpr size_t kTableLimit = 4096;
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

    struct Summary
    {
        Table hosts;
        Table devices;
        Table services;
        // The minutes up to the one of `now`, oldest first.
        std::vector<Minute> minutes;
        int64 rows = 0;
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

    // The `top` largest entries of each table and the minutes of the hour up to `now`.
    Summary Summarize(size_t top, time_t now) const;

    // Whether an address is of the local side: private, link-local or loopback, IPv4 or IPv6.
    static bool IsLocal(std::string_view address);

private:
    struct Counts
    {
        int64 inbound = 0;
        int64 outbound = 0;
    };
    struct CountTable
    {
        TextTable<Counts> entries;
        Counts others;
    };
    struct Bucket
    {
        // Minutes since 1970.
        int64 minute = -1;
        Counts counts;
    };

    void _Count(const std::string_view* cells, int32 count, int64 step);
    void _Count(CountTable& table, std::string_view key, bool inbound, int64 step);
    static Table _Top(const CountTable& table, size_t top);
    size_t fTableLimit;
    std::function<time_t()> fClock;
    LogTime fTime;
    CountTable fHosts;
    CountTable fDevices;
    CountTable fServices;
    Bucket fBuckets[kMinutes];
    int64 fRows = 0;
};

#endif // TRAFFIC_STATISTICS_H
