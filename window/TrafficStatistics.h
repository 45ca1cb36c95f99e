#ifndef TRAFFIC_STATISTICS_H
#define TRAFFIC_STATISTICS_H

#include <ctime>
#include <string>
#include <string_view>
#include <vector>

#include <SupportDefs.h>
#include <TextTable.h>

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

    explicit TrafficStatistics(size_t tableLimit = kTableLimit);

    // A row's cell texts: time ("12/22 14:05:07"), direction ("Inbound" or "Outbound"),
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
        int64 minute = -1;
        Counts counts;
    };

    void _Count(const std::string_view* cells, int32 count, int64 step);
    void _Count(CountTable& table, std::string_view key, bool inbound, int64 step);
    static Table _Top(const CountTable& table, size_t top);
    // The minute of the year of a time cell, or -1; from the first of January on, with room
    // for the 29th of February every year.
    static int64 _MinuteOfYear(std::string_view time);
    // The minute on the same count as the rows' minutes, those of the year before negative.
    int64 _Place(int64 minuteOfYear) const;

    size_t fTableLimit;
    CountTable fHosts;
    CountTable fDevices;
    CountTable fServices;
    Bucket fBuckets[kMinutes];
    // The latest minute seen, which tells the year a row belongs to.
    int64 fLatest = -1;
    int64 fRows = 0;
};

#endif // TRAFFIC_STATISTICS_H
