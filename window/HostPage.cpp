/*
 * Counts the rows of one entry in a single pass and answers from those counts afterwards. Add
 * filters each row by direction and by the entry's key, then updates the direction, peer and port
 * counts and, where the row's time resolves, the first and last time and the counts of its minute.
 * The sorted lists and the chart are built from these maps at each call, so they reflect the rows
 * added up to then.
 */
#include "HostPage.h"

#include <algorithm>

#include "LogColumns.h"
#include "LogTime.h"

HostPage::HostPage(EntryTables::Kind kind, std::string key, time_t now)
    : fKind(kind), fKey(std::move(key)), fNow(now)
{
}

void HostPage::Add(const std::string_view* cells, int32 count)
{
    if (count < kColumnCount)
        return;
    const std::string_view direction = cells[kDirectionColumn];
    const bool inbound = direction == "Inbound";
    if (!inbound && direction != "Outbound")
        return;
    const std::string_view source = cells[kSourceColumn];
    const std::string_view destination = cells[kDestinationColumn];
    const std::string_view service = cells[kDestinationPortColumn];
    if (fKind == EntryTables::kServices) {
        if (service != fKey)
            return;
        fPeers[std::string(source)]++;
        // A row with the same address on both sides counts once for that peer, so a peer never has
        // more rows than the service itself.
        if (destination != source)
            fPeers[std::string(destination)]++;
    } else if (source == fKey || destination == fKey) {
        if (!service.empty())
            fPorts[std::string(service)]++;
        const std::string_view other = source == fKey ? destination : source;
        if (other != fKey)
            fPeers[std::string(other)]++;
    } else {
        return;
    }
    (inbound ? fInbound : fOutbound)++;
    // The row is already in the totals here: one whose time does not resolve still counts as in or
    // out, but is absent from the charts and from first and last seen.
    time_t seconds = 0;
    if (!fTime.Resolve(cells[kTimeColumn], fNow, &seconds))
        return;
    const int64 at = static_cast<int64>(seconds);
    fFirstSeen = fFirstSeen < 0 ? at : std::min(fFirstSeen, at);
    fLastSeen = std::max(fLastSeen, at);
    TrafficStatistics::Minute& minute = fMinutes[LogTime::MinuteOf(at)];
    (inbound ? minute.inbound : minute.outbound)++;
}

std::vector<HostPage::Count> HostPage::Ports() const
{
    return _Sorted(fPorts);
}

std::vector<HostPage::Count> HostPage::Peers() const
{
    return _Sorted(fPeers);
}

TrafficStatistics::Chart HostPage::MakeChart(TrafficStatistics::Range range) const
{
    std::vector<std::pair<int64, TrafficStatistics::Minute>> minutes(fMinutes.begin(),
                                                                     fMinutes.end());
    return TrafficStatistics::MakeChart(range, fNow, minutes);
}

std::string HostPage::FindText() const
{
    if (fKind != EntryTables::kServices)
        return "host:" + fKey;
    // "22 (ssh)" is found as port:22.
    const size_t space = fKey.find(" (");
    return "port:" + (space == std::string::npos ? fKey : fKey.substr(0, space));
}

std::vector<HostPage::Count> HostPage::_Sorted(const std::unordered_map<std::string, int64>& counts)
{
    std::vector<Count> sorted;
    sorted.reserve(counts.size());
    for (const auto& [key, rows] : counts)
        sorted.push_back({key, rows});
    // Equal counts fall back on the key, as the unordered map has no order of its own: b 5, c 7, a
    // 5 becomes c 7, a 5, b 5.
    std::sort(sorted.begin(), sorted.end(), [](const Count& left, const Count& right) {
        return left.rows != right.rows ? left.rows > right.rows : left.key < right.key;
    });
    return sorted;
}
