#ifndef ENTRY_TABLES_H
#define ENTRY_TABLES_H

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include <SupportDefs.h>
#include <TextTable.h>

// Every outside host, local device (private, link-local and loopback addresses) and service
// (the destination port) of the rows kept, each with its rows, inbound and outbound, the
// distinct ports and peers it had, and the time of its first and last row kept. It is told of
// every row the list takes in and every row it lets go, each at a cost that does not grow with
// the rows kept.
//
// A host's or device's ports are the services of its rows and its peers the addresses on the
// other side; a service's peers are the addresses of either side of its rows.
//
// Bounds: each table holds at most TableLimit entries, the rows of the rest counted apart as
// "others". The distinct ports and peers are counted from a table of the pairs seen (an
// address with an address, an address with a service), by a 64-bit hash of the pair, at most
// PairLimit pairs of each kind: past it a new pair is not counted and the counts are a floor
// (PairsFull says so). An entry's first seen is kept exactly as rows go, oldest first: each
// entry keeps the count of its rows of each second, so their memory is at most 8 bytes per
// row kept and entry, and far less when an entry has several rows a second.
class EntryTables
{
public:
    static constexpr size_t kTableLimit = 65536;
    static constexpr size_t kPairLimit = 1 << 20;

    enum Kind : int32
    {
        kHosts = 0,
        kDevices = 1,
        kServices = 2,
    };
    static constexpr int32 kKinds = 3;

    // The columns a table sorts by.
    enum Column : int32
    {
        kKey = 0,
        kRows,
        kInbound,
        kOutbound,
        kPorts,
        kPeers,
        kFirstSeen,
        kLastSeen,
        kName,
    };

    struct Entry
    {
        std::string key;
        int64 inbound = 0;
        int64 outbound = 0;
        int64 ports = 0;
        int64 peers = 0;
        // Seconds since the epoch, -1 when no row of it had a time.
        int64 firstSeen = -1;
        int64 lastSeen = -1;

        int64 Rows() const { return inbound + outbound; }
        bool operator==(const Entry&) const = default;
    };

    struct Table
    {
        // In no particular order.
        std::vector<Entry> entries;
        // The rows of the entries the table had no room for (key "").
        Entry others;
    };

    explicit EntryTables(size_t tableLimit = kTableLimit, size_t pairLimit = kPairLimit);

    // A row's cell texts: time, direction ("Inbound" or "Outbound"), source, its port,
    // destination, its port; `when` is its time in seconds since the epoch, or -1. Rows of
    // fewer cells or another direction are not counted.
    void Add(const std::string_view* cells, int32 count, int64 when);
    // A row let go, with the same cells and time it came with.
    void Remove(const std::string_view* cells, int32 count, int64 when);
    void Clear();

    // Every entry of one table and its others; copies them.
    Table Entries(Kind kind) const;
    size_t CountEntries(Kind kind) const;
    // Whether a pair could not be counted for want of room, so that ports and peers are a floor.
    bool PairsFull() const;
    size_t TableLimit() const { return fTableLimit; }

    // Sorts by `column`, then by key; `name` gives the name shown for a key (for kName).
    static void Sort(std::vector<Entry>& entries, Column column, bool ascending,
                     const std::function<std::string(const std::string&)>& name = {});

private:
    // The rows of one second: eight bytes, the second since 1970 as 32 bits (to 2106).
    struct Run
    {
        uint32 second = 0;
        uint32 rows = 0;
    };
    struct Tally
    {
        int64 inbound = 0;
        int64 outbound = 0;
        int64 ports = 0;
        int64 peers = 0;
        int64 lastSeen = -1;
        // The rows of each second, in the order they came; the first `head` are gone.
        std::vector<Run> runs;
        size_t head = 0;
    };
    struct CountTable
    {
        TextTable<Tally> entries;
        Tally others;
    };

    void _CountRow(const std::string_view* cells, int32 count, int64 step, int64 when);
    Tally* _Count(CountTable& table, std::string_view key, bool inbound, int64 step, int64 when);
    // Counts the pair of `first` and `second` in `pairs`; true when it was the first row of the
    // pair or its last one went.
    bool _Pair(TextTable<int64>& pairs, std::string_view first, std::string_view second,
               int64 step);
    static void _Distinct(Tally* tally, int64 Tally::*field, int64 step);
    // A row's time as a run holds it, and back; rows without a time share a value of their own.
    static uint32 _Packed(int64 when);
    static int64 _Unpacked(uint32 second);
    static void _AddRun(Tally& tally, int64 when);
    static void _RemoveRun(Tally& tally, int64 when);
    static Entry _Entry(std::string_view key, const Tally& tally);

    size_t fTableLimit;
    size_t fPairLimit;
    CountTable fTables[kKinds];
    // Address with address (either order), and address with service.
    TextTable<int64> fAddressPairs;
    TextTable<int64> fServicePairs;
    bool fPairsFull = false;
};

#endif // ENTRY_TABLES_H
