#ifndef HOST_PAGE_H
#define HOST_PAGE_H

#include <ctime>
#include <map>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include <SupportDefs.h>

#include "EntryTables.h"
#include "LogTime.h"
#include "TrafficStatistics.h"

// What the rows kept say of one host, device or service: its rows in and out, first and last
// seen, the services and the peers it had with the rows of each, and its rows of each minute
// for its charts. Made by going through the rows once, when the user opens the entry's page.
class HostPage
{
public:
    struct Count
    {
        std::string key;
        int64 rows = 0;

        bool operator==(const Count&) const = default;
    };

    // `kind` tells what `key` is: an address of either side, or a service (the destination
    // port). `now` is what the rows' times are read against (they have no year).
    HostPage(EntryTables::Kind kind, std::string key, time_t now);

    // A row's cells as the list gives them; rows of another entry are passed over.
    void Add(const std::string_view* cells, int32 count);

    EntryTables::Kind Kind() const { return fKind; }
    const std::string& Key() const { return fKey; }
    int64 Inbound() const { return fInbound; }
    int64 Outbound() const { return fOutbound; }
    // Seconds since 1970, -1 when no row had a time.
    int64 FirstSeen() const { return fFirstSeen; }
    int64 LastSeen() const { return fLastSeen; }
    // The most rows first, then by key.
    std::vector<Count> Ports() const;
    std::vector<Count> Peers() const;
    TrafficStatistics::Chart MakeChart(TrafficStatistics::Range range) const;
    // What the main window's find bar holds to show the rows: "host:ADDRESS" or "port:N".
    std::string FindText() const;

private:
    static std::vector<Count> _Sorted(const std::unordered_map<std::string, int64>& counts);

    EntryTables::Kind fKind;
    std::string fKey;
    time_t fNow;
    LogTime fTime;
    int64 fInbound = 0;
    int64 fOutbound = 0;
    int64 fFirstSeen = -1;
    int64 fLastSeen = -1;
    std::unordered_map<std::string, int64> fPorts;
    std::unordered_map<std::string, int64> fPeers;
    std::map<int64, TrafficStatistics::Minute> fMinutes;
};

#endif // HOST_PAGE_H
